// Connectors against servers that misbehave: trickling or silent answers, answers far larger
// than asked for, oversized headers. Every command ends with its error text; none hangs.
#include <gtest/gtest.h>

#include <thread>

#include "fixture.h"

namespace tavlin::connectors::test {
namespace {

using tavlin::testing::FakeStream;

// Headers at once, then one byte every `every` for at most `longest`.
FakeResponse trickle(std::chrono::milliseconds every, std::chrono::milliseconds longest = 10s,
                     std::string content_type = "application/json") {
  FakeResponse r;
  r.headers = {{"Content-Type", content_type}};
  r.stream = [every, longest](FakeStream& out) {
    auto end = std::chrono::steady_clock::now() + longest;
    while (std::chrono::steady_clock::now() < end && !out.peer_closed() && out.write(" "))
      std::this_thread::sleep_for(every);
  };
  return r;
}

// Headers, then nothing for `quiet`.
FakeResponse silent_after_headers(std::chrono::milliseconds quiet = 10s) {
  FakeResponse r;
  r.headers = {{"Content-Type", "application/json"}};
  r.stream = [quiet](FakeStream& out) {
    auto end = std::chrono::steady_clock::now() + quiet;
    while (std::chrono::steady_clock::now() < end && !out.peer_closed()) std::this_thread::sleep_for(20ms);
  };
  return r;
}

class HostileServer : public ConnectorTest {
 protected:
  ConnectorConfig short_deadlines() {
    auto c = fake_config();
    // Each bound several times the fake's 100 ms step, so that a busy machine's late thread
    // wake-ups never pass for silence, and an ordinary answer's deadline well short of a PDF's.
    c.idle_timeout = 1s;
    c.request_deadline = 2s;
    c.pdf_deadline = 8s;
    return c;
  }
};

TEST_F(HostileServer, a_trickling_or_silent_catalogue_ends_with_a_network_error) {
  struct Case {
    const char* command;
    FakeResponse answer;
    const char* names;  // a word the error text carries
  };
  const Case cases[] = {
      {"openalex_search", trickle(100ms, 60s), "timed out"},
      {"arxiv_search", trickle(100ms, 60s, "application/atom+xml"), "timed out"},
      {"openalex_search", silent_after_headers(60s), "no data arrived"},
      {"arxiv_search", silent_after_headers(60s), "no data arrived"},
  };
  start(short_deadlines());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    serve([answer = c.answer](const FakeRequest&) { return answer; });
    auto begun = std::chrono::steady_clock::now();
    auto r = call(c.command, {{"query", "slow"}});
    auto took = std::chrono::steady_clock::now() - begun;
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("network error: ")) << r.error();
    EXPECT_NE(r.error().find(c.names), std::string::npos) << r.error();
    // Ended by its own deadline, not by the fake giving up.
    EXPECT_LT(took, 30s);
  }
}

TEST_F(HostileServer, a_pdf_download_has_its_own_longer_deadline) {
  start(short_deadlines());
  // Longer than an API answer may take, within the PDF deadline.
  serve([](const FakeRequest&) {
    FakeResponse r;
    r.headers = {{"Content-Type", "application/pdf"}};
    r.stream = [](FakeStream& out) {
      out.write("%PDF-1.7\n");
      for (int i = 0; i < 30 && out.write("x"); ++i) std::this_thread::sleep_for(100ms);
    };
    return r;
  });
  auto slow_but_moving = call("connector_fetch_pdf", {{"url", server_->base_url() + "/a.pdf"}, {"fileKey", "slow"}});
  ASSERT_TRUE(slow_but_moving.ok()) << slow_but_moving.error();

  serve([](const FakeRequest&) { return trickle(100ms, 60s); });
  auto endless = call("connector_fetch_pdf", {{"url", server_->base_url() + "/b.pdf"}, {"fileKey", "endless"}});
  ASSERT_FALSE(endless.ok());
  EXPECT_NE(endless.error().find("timed out"), std::string::npos) << endless.error();
  EXPECT_FALSE(std::filesystem::exists(cache_folder() + "/endless.pdf"));
}

TEST_F(HostileServer, an_answer_larger_than_asked_for_is_cut_to_what_was_asked) {
  std::string works;
  for (int i = 0; i < 2000; ++i)
    works += (i ? "," : "") + std::string(R"({"id":"https://openalex.org/W)") + std::to_string(i) + R"(","title":"t"})";
  std::string entries;
  for (int i = 0; i < 2000; ++i)
    entries += "<entry><id>http://arxiv.org/abs/2101." + std::to_string(10000 + i) + "v1</id><title>t</title></entry>";
  const std::string atom = R"(<?xml version="1.0"?><feed xmlns="http://www.w3.org/2005/Atom">)" + entries + "</feed>";
  serve([&](const FakeRequest& r) {
    if (r.path() == "/api/query") return reply(200, atom, {{"Content-Type", "application/atom+xml"}});
    return json_reply(200, R"({"results":[)" + works + "]}");
  });
  auto openalex = call("openalex_search", {{"query", "x"}, {"perPage", 8}});
  ASSERT_TRUE(openalex.ok()) << openalex.error();
  ASSERT_EQ(openalex->size(), 8u);
  EXPECT_EQ((*openalex)[7]["externalId"], "W7");
  auto arxiv = call("arxiv_search", {{"query", "x"}, {"maxResults", 5}});
  ASSERT_TRUE(arxiv.ok()) << arxiv.error();
  ASSERT_EQ(arxiv->size(), 5u);
  EXPECT_EQ((*arxiv)[4]["externalId"], "2101.10004");
}

TEST_F(HostileServer, a_huge_response_header_is_a_network_error) {
  serve([](const FakeRequest&) {
    FakeResponse r;
    r.headers = {{"Content-Type", "application/json"}, {"X-Padding", std::string(1 << 20, 'a')}};
    r.stream = [](FakeStream& out) { out.write(R"({"results":[]})"); };
    return r;
  });
  auto r = call("openalex_search", {{"query", "x"}});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("network error: ")) << r.error();
  EXPECT_NE(r.error().find("header is too large"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace tavlin::connectors::test
