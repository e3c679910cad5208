/*
 * Covers what the connectors share. Pure helpers for DOIs, Retry-After, status texts, path
 * encoding, base overrides and result JSON are run over tables of inputs. Request handling,
 * meaning retries, size limits and refused addresses, is then watched from outside by calling
 * commands against the fake and looking at arrival times, request counts and error texts. A test
 * with its own configuration has to pass it to start() before call(), which otherwise starts the
 * app with the default one.
 */
#include "connectors/common.h"

#include <gtest/gtest.h>

#include <thread>

#include "fixture.h"

namespace tavlin::connectors::test {
namespace {

TEST(NormalizeDoi, StripsOneOfEachPrefixInOrder) {
  struct Case {
    const char* input;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"  HTTPS://DX.DOI.ORG/10.1000/ABC  ", "10.1000/abc"},
      {"https://doi.org/10.1000/abc", "10.1000/abc"},
      {"doi:10.1/x", "10.1/x"},
      {"http://doi:10.5/y", "10.5/y"},
      {"10.", std::nullopt},
      {"10.1", "10.1"},
      {"https://www.doi.org/10.1/x", std::nullopt},
      {"doi:https://doi.org/10.1/x", std::nullopt},
      {"2101.00001", std::nullopt},
      {"\u00a010.1/\u00c9x\u2003", "10.1/\u00c9x"},  // Unicode blanks trimmed, non-ASCII case kept
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_doi(c.input), c.expected) << c.input;
}

TEST(RetryAfter, ReadsOnlyPlainUnsignedSeconds) {
  struct Case {
    std::string value;
    std::optional<std::uint64_t> expected;
  };
  // Blanks around the number and one leading plus are allowed. 18446744073709551615 is 2^64 - 1,
  // the largest value that fits; one more gives nullopt instead of wrapping round to 0. The last
  // row ends in a UTF-8 no-break space, which is not trimmed here, though normalize_doi does trim
  // it.
  const Case cases[] = {
      {"120", 120},
      {"+5", 5},
      {"0", 0},
      {"5 ", 5},
      {"\t7", 7},
      {"-5", std::nullopt},
      {"5s", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"5\xC2\xA0", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(retry_after_seconds({{"Retry-After", c.value}}), c.expected) << c.value;
  }
  // Header names match in either case, and the first match in the list wins: 3, not 9.
  EXPECT_EQ(retry_after_seconds({{"retry-after", "3"}, {"Retry-After", "9"}}), 3u);
  EXPECT_EQ(retry_after_seconds({}), std::nullopt);
}

TEST(StatusText, NamesTheLabelCodeAndPhrase) {
  EXPECT_EQ(status_text("OpenAlex", 503), "OpenAlex HTTP 503 Service Unavailable");
  EXPECT_EQ(status_text("Crossref", 429), "Crossref HTTP 429 Too Many Requests");
  // 599 has no standard phrase, so a fixed text takes its place.
  EXPECT_EQ(status_text("arXiv", 599), "arXiv HTTP 599 <unknown status code>");
}

// By default a slash is encoded like other reserved characters. With true it separates segments,
// each encoded on its own. Dots are escaped only where they make up the whole segment: "10.1"
// keeps its dot and ".." becomes %2E%2E.
TEST(PathValues, StayInsideTheirSegment) {
  EXPECT_EQ(encode_path_value("W123"), "W123");
  EXPECT_EQ(encode_path_value("a/b?c#d"), "a%2Fb%3Fc%23d");
  EXPECT_EQ(encode_path_value(".."), "%2E%2E");
  EXPECT_EQ(encode_path_value("10.1000/abc", true), "10.1000/abc");
  EXPECT_EQ(encode_path_value("10.1/../../x?y=1#z", true), "10.1/%2E%2E/%2E%2E/x%3Fy%3D1%23z");
  EXPECT_EQ(encode_path_value("10.1/a b%", true), "10.1/a%20b%25");
}

TEST(BaseOverrides, AcceptHttpsAndLoopbackHttpOnly) {
  struct Case {
    const char* value;
    bool accepted;
    const char* url;
  };
  // The closing slash is dropped, so a path that begins with one can be appended without doubling
  // it.
  const Case cases[] = {
      {"http://127.0.0.1:8080/", true, "http://127.0.0.1:8080"},
      {"http://localhost:9", true, "http://localhost:9"},
      {"http://[::1]:9", true, "http://[::1]:9"},
      {"https://mirror.example.org/api", true, "https://mirror.example.org/api"},
      {"http://mirror.example.org", false, ""},
      {"ftp://127.0.0.1", false, ""},
      {"not a url", false, ""},
  };
  for (const auto& c : cases) {
    auto b = resolve_base_override("TAVLIN_ARXIV_BASE_URL", c.value, "https://export.arxiv.org");
    // An empty error is what marks a base as usable; a refused one is not checked for its url.
    EXPECT_EQ(b.error.empty(), c.accepted) << c.value;
    if (c.accepted) EXPECT_EQ(b.url, c.url);
  }
  // A blank override counts as not set and gives the default.
  EXPECT_EQ(resolve_base_override("X", "  ", "https://fixed").url, "https://fixed");
}

// Unset optional fields are written as null rather than left out, so a reader finds the same keys
// in each result. The order check relies on Json keeping insertion order.
TEST(DiscoveryResultJson, WritesAllThirteenKeysInOrderWithNulls) {
  DiscoveryResult r;
  r.provider = "arxiv";
  r.external_id = "1";
  Json j = to_json(r);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"provider", "externalId", "title", "authors", "year", "venue", "doi", "url",
                                            "abstractText", "pdfUrl", "oaUrl", "citedByCount", "categories"}));
  EXPECT_TRUE(j["year"].is_null());
  EXPECT_TRUE(j["doi"].is_null());
  EXPECT_TRUE(j["abstractText"].is_null());
}

// The back-off is observed through openalex_search, whose requests all go through it.
class Backoff : public ConnectorTest {
 protected:
  // Guarded by mutex_, because the handler may append from a thread of the fake while the test
  // reads.
  std::vector<std::chrono::steady_clock::time_point> arrivals_;
  std::mutex mutex_;

  // Answers 429 (with the given Retry-After values) and then 200.
  void serve_429s(std::vector<std::optional<std::string>> retry_after) {
    // An atomic cannot be copied, so the counter sits behind a shared_ptr and copies of the
    // handler go on with one count. Request i gets entry i of the list; once the list is used up,
    // the answer is 200.
    serve([this, retry_after, n = std::make_shared<std::atomic<std::size_t>>(0)](const FakeRequest&) {
      {
        std::lock_guard lock(mutex_);
        arrivals_.push_back(std::chrono::steady_clock::now());
      }
      std::size_t i = (*n)++;
      if (i < retry_after.size()) {
        std::vector<std::pair<std::string, std::string>> h;
        // nullopt means a 429 without the header, which differs from a header saying "0".
        if (retry_after[i]) h.emplace_back("Retry-After", *retry_after[i]);
        return reply(429, "slow down", h);
      }
      return json_reply(200, R"({"results":[]})");
    });
  }
  // Times between neighbouring arrivals, so n requests give n - 1 gaps.
  std::vector<std::chrono::milliseconds> gaps() {
    std::lock_guard lock(mutex_);
    std::vector<std::chrono::milliseconds> out;
    for (std::size_t i = 1; i < arrivals_.size(); ++i)
      out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(arrivals_[i] - arrivals_[i - 1]));
    return out;
  }
};

TEST_F(Backoff, ThreeRefusalsAreWaitedOutWithOneTwoFourSeconds) {
  serve_429s({std::nullopt, std::nullopt, std::nullopt});
  auto r = call("openalex_search", {{"query", "x"}});
  ASSERT_TRUE(r.ok()) << r.error();
  auto g = gaps();
  ASSERT_EQ(g.size(), 3u);
  // One unit is 10 ms in fake_config(), which makes 1, 2 and 4 units 10, 20 and 40 ms. Only lower
  // bounds are checked, since a busy machine can stretch a gap.
  EXPECT_GE(g[0], 10ms);
  EXPECT_GE(g[1], 20ms);
  EXPECT_GE(g[2], 40ms);
}

TEST_F(Backoff, AFourthRefusalIsTheStatusError) {
  // The first request and three retries make four in all. "0" removes the waits, and only the
  // final failure is logged, not each retry.
  serve_429s({"0", "0", "0", "0"});
  auto r = call("openalex_search", {{"query", "x"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "network error: OpenAlex HTTP 429 Too Many Requests");
  EXPECT_EQ(requests().size(), 4u);
  EXPECT_EQ(warnings(), std::vector<std::string>{"[connectors] network error: OpenAlex HTTP 429 Too Many Requests"});
}

TEST_F(Backoff, RetryAfterIsHonouredAndCutToThirtySeconds) {
  auto config = fake_config();
  config.wait_second = 5ms;
  start(config);
  // 120 -> 30 units (150 ms); +5 -> 5 units; a date falls back to 2^attempt (4 units).
  serve_429s({"120", "+5", "Wed, 21 Oct 2015 07:28:00 GMT"});
  auto r = call("openalex_search", {{"query", "x"}});
  ASSERT_TRUE(r.ok()) << r.error();
  auto g = gaps();
  ASSERT_EQ(g.size(), 3u);
  EXPECT_GE(g[0], 150ms);
  EXPECT_LT(g[0], 590ms);  // far below the uncut 120 units (600 ms)
  EXPECT_GE(g[1], 25ms);
  // Refusals with a usable Retry-After still advance the exponent: this third one is attempt 2
  // counting from 0, so 2^2 units of 5 ms give 20 ms.
  EXPECT_GE(g[2], 20ms);
}

TEST_F(Backoff, OtherStatusesAndTransportFailuresAreNotRetried) {
  serve([](const FakeRequest&) { return reply(503, "down"); });
  auto r = call("openalex_search", {{"query", "x"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "network error: OpenAlex HTTP 503 Service Unavailable");
  EXPECT_EQ(requests().size(), 1u);

  auto config = fake_config();
  // Nothing listens on this port, so the connection itself fails and no HTTP status exists to
  // report.
  config.openalex = {"http://127.0.0.1:" + std::to_string(tavlin::testing::unused_loopback_port()), {}};
  start(config);
  auto refused = call("openalex_search", {{"query", "x"}});
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().starts_with("network error: ")) << refused.error();
}

TEST_F(Backoff, ARefusedOverrideIsReportedWithoutSending) {
  auto config = fake_config();
  // The refusal travels inside the configuration: start() succeeds, and the error appears only
  // when a command needs this service.
  config.crossref = resolve_base_override("TAVLIN_CROSSREF_BASE_URL", "http://crossref.example.org", "");
  start(config);
  auto r = call("crossref_resolve", {{"doi", "10.1/x"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "network error: TAVLIN_CROSSREF_BASE_URL is not usable: give an https address, or http on a "
                       "loopback host");
  EXPECT_EQ(requests().size(), 0u);
}

TEST_F(Backoff, OversizedBodiesAreRefused) {
  auto config = fake_config();
  config.max_api_body_bytes = 1024;
  start(config);
  // The padding is legal JSON whitespace, so the body would parse. It is 4110 bytes long against a
  // limit of 1024, and size is the one reason to refuse it.
  serve([](const FakeRequest&) { return json_reply(200, R"({"results":[)" + std::string(4096, ' ') + "]}"); });
  auto r = call("openalex_search", {{"query", "x"}});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("network error: ")) << r.error();
  EXPECT_NE(r.error().find("1024"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace tavlin::connectors::test
