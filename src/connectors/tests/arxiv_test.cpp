/*
 * Checks the arXiv connector at two levels. The ArxivFeed tests hand XML straight to the parser
 * and compare the mapped fields, without a server. The ArxivCommands tests run whole commands
 * against a fake server whose handler is set by serve, then look at the result, the recorded
 * requests and the logged warnings. The last test starts the command-line program as a separate
 * process against that same server.
 */
#include "connectors/arxiv.h"

#include <cstdlib>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "fixture.h"

namespace tavlin::connectors::test {
namespace {

// The wrapper carries an id and a title of its own, so a parser that let feed-level text leak into
// an entry would show up in the tests built on it.
std::string feed(const std::string& entries) {
  return R"(<?xml version="1.0" encoding="UTF-8"?><feed xmlns="http://www.w3.org/2005/Atom" )"
         R"(xmlns:arxiv="http://arxiv.org/schemas/atom"><id>feed-id</id><title>feed title</title>)" +
         entries + "</feed>";
}

// Parses a feed that must hold exactly one entry. ASSERT macros need a void function, so failures
// are recorded with EXPECT and an empty result is returned, which keeps front() from being called
// on an empty list.
DiscoveryResult only(const std::string& entries) {
  auto r = arxiv::parse_feed(feed(entries));
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
  EXPECT_EQ(r.ok() ? r->size() : 0u, 1u);
  return r.ok() && !r->empty() ? r->front() : DiscoveryResult{};
}

TEST(ArxivFeed, MapsARecordedSearchAnswer) {
  auto results = arxiv::parse_feed(fixture("arxiv_search.xml"));
  ASSERT_TRUE(results.ok()) << results.error().text();
  ASSERT_EQ(results->size(), 3u);

  // Comparing the whole object also pins the keys that are null and shows that a repeated
  // category, here cs.LG, is kept in its place.
  Json first = to_json((*results)[0]);
  EXPECT_EQ(first, Json::parse(R"json({
    "provider": "arxiv", "externalId": "2101.00001",
    "title": "Graph Neural Networks for Message & Passing",
    "authors": ["Ada Lovelace", "Alan Turing"], "year": 2021,
    "venue": "Journal of Graphs 12 (2021)", "doi": "10.1000/gnn.2021",
    "url": "http://arxiv.org/abs/2101.00001v3",
    "abstractText": "We study graph neural networks. We show they pass messages.",
    "pdfUrl": "http://arxiv.org/pdf/2101.00001v3", "oaUrl": null, "citedByCount": null,
    "categories": ["cs.LG", "stat.ML", "cs.LG"]})json"));

  const auto& second = (*results)[1];
  EXPECT_EQ(second.external_id, "hep-th/9901001");
  EXPECT_EQ(second.url, "https://arxiv.org/abs/hep-th/9901001");
  EXPECT_EQ(second.pdf_url, "https://arxiv.org/pdf/hep-th/9901001");
  EXPECT_EQ(second.doi, "10.5555/strings");  // the arxiv:doi does not normalise, the link does
  EXPECT_EQ(second.abstract_text, std::nullopt);  // CDATA only

  const auto& third = (*results)[2];
  EXPECT_EQ(third.url, "https://arxiv.org/abs/2402.09999");  // first matching link has an empty href
  EXPECT_EQ(third.year, std::nullopt);
  EXPECT_EQ(third.abstract_text, std::nullopt);
  EXPECT_EQ(third.venue, std::nullopt);
  EXPECT_TRUE(third.authors.empty());
}

TEST(ArxivFeed, IdentifiersDropOnlyAVersionSuffix) {
  struct Case {
    const char* id;
    const char* expected;
  };
  // A suffix goes only when "v" is followed by digits: "v3" is cut, a bare "v" and "vx" stay. The
  // slash of an old-style identifier is kept, and an id without "/abs/" passes through whole.
  const Case cases[] = {
      {"http://arxiv.org/abs/2101.00001v3", "2101.00001"},
      {"http://arxiv.org/abs/hep-th/9901001v1", "hep-th/9901001"},
      {"http://arxiv.org/abs/2101.00001", "2101.00001"},
      {"http://arxiv.org/abs/solv-int/9901001vx", "solv-int/9901001vx"},
      {"http://arxiv.org/abs/2101.00001v", "2101.00001v"},
      {"plain-id", "plain-id"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(only(std::string("<entry><id>") + c.id + "</id></entry>").external_id, c.expected) << c.id;
}

TEST(ArxivFeed, YearComesFromTheFirstFourCharacters) {
  struct Case {
    const char* published;
    std::optional<std::int32_t> year;
  };
  // The four characters are read as a signed number, so "+202-1" gives 202. "202" is too short,
  // and the last case has four bytes but only three characters; neither gives a year.
  const Case cases[] = {{"2021-05-04T00:00:00Z", 2021}, {"", std::nullopt}, {"202", std::nullopt},
                        {"+202-1", 202},                {"abcd", std::nullopt}, {"20\xC3\xA9", std::nullopt}};
  for (const auto& c : cases)
    EXPECT_EQ(only(std::string("<entry><id>1</id><published>") + c.published + "</published></entry>").year, c.year)
        << c.published;
}

TEST(ArxivFeed, ReadsNamesAsWrittenAndKeepsFeedLevelFieldsOut) {
  // The feed's own id and title are outside any entry; an unprefixed doi element is not the
  // arxiv:doi.
  auto closed = arxiv::parse_feed(feed("<entry><id>x/abs/1v1</id><doi>10.1/unprefixed</doi>"
                                       "<summary>a <b>bold</b> tail</summary></entry>"));
  ASSERT_TRUE(closed.ok());
  ASSERT_EQ(closed->size(), 1u);
  EXPECT_EQ((*closed)[0].external_id, "1");
  EXPECT_EQ((*closed)[0].doi, std::nullopt);
  // A missing title is an empty string, whereas a missing doi is none.
  EXPECT_EQ((*closed)[0].title, "");
  // Text after a nested element's end belongs to no field.
  EXPECT_EQ((*closed)[0].abstract_text, "a bold");
}

TEST(ArxivFeed, MalformedXmlIsAParseError) {
  // The title end tag does not match the open id element, so the document is not well formed.
  auto r = arxiv::parse_feed(feed("<entry><id>1</title></entry>"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ConnectorError::Kind::Parse);
  EXPECT_TRUE(r.error().text().starts_with("parse error: arXiv Atom: ")) << r.error().text();
}

// Declares one entity with inline text and one that points at a real file. The parser may either
// refuse the document or return an entry; in both cases the file's content must not appear.
TEST(ArxivFeed, EntitiesAndExternalFilesAreNeverExpanded) {
  std::string folder = (std::filesystem::temp_directory_path() / "tavlin-arxiv-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so it needs the string's own writable buffer.
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  auto secret = std::filesystem::path(folder) / "secret";
  std::ofstream(secret) << "TOP-SECRET";
  std::string doc = R"(<?xml version="1.0"?><!DOCTYPE feed [<!ENTITY inner "EXPANDED">)"
                    R"(<!ENTITY outer SYSTEM "file://)" +
                    secret.string() + R"(">]><feed><entry><id>1</id><title>a&inner;b</title>)"
                                      R"(<summary>&outer;</summary></entry></feed>)";
  auto r = arxiv::parse_feed(doc);
  // Removed before the checks, because a failing ASSERT leaves the test at once and would leave
  // the folder behind.
  std::filesystem::remove_all(folder);
  if (r.ok()) {
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].title.find("EXPANDED"), std::string::npos);
    EXPECT_EQ((*r)[0].abstract_text.value_or("").find("TOP-SECRET"), std::string::npos);
  } else {
    EXPECT_EQ(r.error().text().find("TOP-SECRET"), std::string::npos);
  }
}

TEST(ArxivFeed, CollapseWhitespaceUsesUnicodeBlanks) {
  EXPECT_EQ(arxiv::collapse_ws("  a\n\tb\u2003c\u00a0 "), "a b c");
  EXPECT_EQ(arxiv::collapse_ws(" \n "), "");
}

// Gives these tests a suite name of their own on top of the shared fixture.
class ArxivCommands : public ConnectorTest {};

TEST_F(ArxivCommands, SearchSendsTheFormEncodedQueryAndMapsTheFeed) {
  serve([](const FakeRequest&) { return reply(200, fixture("arxiv_search.xml"), {{"Content-Type", "application/atom+xml"}}); });
  auto r = call("arxiv_search", {{"query", "graph neural: nets"}, {"maxResults", 3}});
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0]["externalId"], "2101.00001");
  auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  // The query gets the prefix "all:" before encoding, so its colon and the one typed by the user
  // both become %3A, and spaces become "+". Comparing the full target also fixes the order of the
  // parameters.
  EXPECT_EQ(sent[0].target,
            "/api/query?search_query=all%3Agraph+neural%3A+nets&start=0&max_results=3&sortBy=relevance&sortOrder="
            "descending");
  EXPECT_EQ(sent[0].header("user-agent"), kUserAgent);
}

TEST_F(ArxivCommands, MaxResultsIsClampedToOneToFifty) {
  auto config = fake_config();
  // Without spacing, the requests of the loop below need not wait for one another.
  config.arxiv_spacing = 0ms;
  start(config);
  serve([](const FakeRequest&) { return reply(200, feed("")); });
  // None: the key is left out.
  const std::pair<std::optional<Json>, std::string> cases[] = {{std::nullopt, "8"}, {Json(nullptr), "8"},
                                                               {Json(0), "1"},     {Json(7), "7"},
                                                               {Json(50), "50"},   {Json(5000), "50"}};
  for (const auto& [given, sent] : cases) {
    Json args = {{"query", "q"}};
    if (given) args["maxResults"] = *given;
    auto r = call("arxiv_search", args);
    ASSERT_TRUE(r.ok()) << r.error();
    // The closing "&" makes the match exact; without it, an expected "1" would also be found in
    // "10".
    EXPECT_NE(requests().back().target.find("&max_results=" + sent + "&"), std::string::npos) << args.dump();
  }
  // Zero is raised to 1, but a negative number is refused while the arguments are read and is not
  // clamped.
  auto negative = call("arxiv_search", {{"query", "q"}, {"maxResults", -1}});
  ASSERT_FALSE(negative.ok());
  EXPECT_TRUE(negative.error().starts_with("invalid args `maxResults` for command `arxiv_search`")) << negative.error();
}

TEST_F(ArxivCommands, GetReturnsTheFirstEntryOrTheNoResultText) {
  serve([](const FakeRequest&) { return reply(200, fixture("arxiv_search.xml")); });
  // The trailing space reaches the server as "+", which shows that the id is sent untrimmed. The
  // recorded answer holds three entries, and the first one is returned.
  auto r = call("arxiv_get", {{"id", "2101.00001 "}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["externalId"], "2101.00001");
  EXPECT_EQ(requests().back().target, "/api/query?id_list=2101.00001+&max_results=1");

  serve([](const FakeRequest&) { return reply(200, feed("")); });
  auto none = call("arxiv_get", {{"id", "9999.99999"}});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "arXiv: no result for id 9999.99999");
  EXPECT_EQ(warnings().back(), "[connectors] arXiv: no result for id 9999.99999");
}

TEST_F(ArxivCommands, A429FailsAtOnceWithoutRetry) {
  // Even a Retry-After of zero brings no second attempt here, unlike requests that go through
  // send_with_backoff.
  serve([](const FakeRequest&) { return reply(429, "", {{"Retry-After", "0"}}); });
  auto r = call("arxiv_search", {{"query", "q"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "network error: arXiv HTTP 429 Too Many Requests");
  EXPECT_EQ(requests().size(), 1u);
}

TEST_F(ArxivCommands, ConcurrentRequestsAreSpacedApart) {
  // Guards arrivals, which the handler fills while the test runs on other threads.
  std::mutex m;
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  serve([&](const FakeRequest&) {
    std::lock_guard lock(m);
    arrivals.push_back(std::chrono::steady_clock::now());
    return reply(200, feed(""));
  });
  // The spacing is measured where requests arrive, so the bounds leave room for a busy machine
  // (a connection set up late on a loaded machine has been seen to narrow the gap by 150 ms).
  auto config = fake_config();
  config.arxiv_spacing = 1000ms;
  start(config);
  std::thread other([&] { (void)call("arxiv_search", {{"query", "a"}}); });
  auto r = call("arxiv_search", {{"query", "b"}});
  // Joined before any ASSERT can return, since destroying a joinable std::thread ends the program.
  other.join();
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(arrivals.size(), 2u);
  EXPECT_GE(arrivals[1] - arrivals[0], 600ms);

  // Long after the last request, the next one goes out at once.
  std::this_thread::sleep_for(1050ms);
  auto before = std::chrono::steady_clock::now();
  (void)call("arxiv_get", {{"id", "x"}});  // the empty feed answers "no result"
  std::lock_guard lock(m);
  ASSERT_EQ(arrivals.size(), 3u);
  EXPECT_LT(arrivals.back() - before, 600ms);
}

TEST_F(ArxivCommands, CommandLineRunnerPrintsResultsFromTheOverriddenAddress) {
  serve([](const FakeRequest&) { return reply(200, fixture("arxiv_search.xml")); });
  // The address travels through the environment because the program runs in its own process. The
  // timeout bounds a hang, and stderr is discarded so that only the JSON on stdout is parsed.
  std::string command = "TAVLIN_ARXIV_BASE_URL=" + server_->base_url() + " timeout 20 " + TAVLIN_CMD +
                        " arxiv_search '{\"query\":\"graph neural\",\"maxResults\":3}' 2>/dev/null";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // pclose returns a wait status, from which WEXITSTATUS takes the exit code. It comes after
  // reading to the end, so the program is not cut off while still writing.
  int rc = pclose(p);
  EXPECT_EQ(WEXITSTATUS(rc), 0) << out;
  auto printed = parse_json(out);
  ASSERT_TRUE(printed.ok()) << out;
  ASSERT_EQ(printed->size(), 3u);
  EXPECT_EQ((*printed)[2]["provider"], "arxiv");
  // 43 is the length of the expected text including its final "&", which proves the query ends
  // there.
  EXPECT_EQ(requests().back().target.substr(0, 43), "/api/query?search_query=all%3Agraph+neural&");
}

}  // namespace
}  // namespace tavlin::connectors::test
