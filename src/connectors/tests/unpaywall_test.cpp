/*
 * Runs the unpaywall_lookup command against a fake server, with the caller's email address held in
 * the session keyring. Tests store the address, install a handler, issue the lookup and compare
 * the record, the request target or the error. Answers are cached under the normalised DOI, so a
 * case that needs a fresh answer must use a DOI of its own; with a repeated one its new handler
 * would not be asked.
 */
#include <gtest/gtest.h>

#include "connectors/catalogues.h"
#include "keyring_fixture.h"

namespace tavlin::connectors::test {
namespace {

// The plus sign is deliberate test data: in a query string a bare plus can be read as a space, so
// it has to be sent as %2B.
constexpr const char* kEmail = "writer+oa@example.org";

// The second entry of oa_locations has a null url and must vanish from the result even though it
// names a PDF. The third has no url_for_pdf, which comes out as an explicit null.
const char* kRecorded = R"({
  "doi": "10.1038/nature12373", "doi_url": "https://doi.org/10.1038/nature12373", "title": "Nanometre-scale thermometry",
  "genre": "journal-article", "is_paratext": false, "is_oa": true, "oa_status": "green",
  "best_oa_location": {"url": "https://europepmc.org/articles/pmc4221854?pdf=render", "url_for_pdf": "https://europepmc.org/articles/pmc4221854?pdf=render",
    "url_for_landing_page": "https://europepmc.org/articles/pmc4221854", "host_type": "repository", "version": "acceptedVersion", "license": null, "evidence": "oa repository"},
  "oa_locations": [
    {"url": "https://europepmc.org/articles/pmc4221854?pdf=render", "url_for_pdf": "https://europepmc.org/articles/pmc4221854?pdf=render",
     "host_type": "repository", "version": "acceptedVersion", "license": null},
    {"url": null, "url_for_pdf": "https://nowhere.pdf"},
    {"url": "https://arxiv.org/abs/1304.1068", "host_type": "repository", "version": "submittedVersion", "license": "cc-by"}],
  "z_authors": [{"given": "G.", "family": "Kucsko"}]})";

class Unpaywall : public KeyringConnectorTest {};

TEST_F(Unpaywall, LooksUpTheNormalisedDoiOnceAndCachesIt) {
  store(CredentialSlot::UnpaywallEmail, kEmail);
  serve([](const FakeRequest&) { return json_reply(200, kRecorded); });
  // Blanks, capitals and the resolver prefix are all stripped, leaving 10.1038/nature12373 as the
  // cache key and as the path sent. The slash inside the DOI stays unescaped in that path.
  auto r = call("unpaywall_lookup", {{"doi", " HTTPS://DOI.ORG/10.1038/NATURE12373 "}});
  ASSERT_TRUE(r.ok()) << r.error();
  // Comparing dumped text also pins the order of the keys. The expected text is parsed first so
  // that its line breaks do not count.
  EXPECT_EQ(r->dump(), Json::parse(R"({"doi":"10.1038/nature12373","found":true,"isOa":true,"status":"green",
    "bestLocation":{"url":"https://europepmc.org/articles/pmc4221854?pdf=render","urlForPdf":"https://europepmc.org/articles/pmc4221854?pdf=render",
      "hostType":"repository","version":"acceptedVersion","license":null},
    "locations":[{"url":"https://europepmc.org/articles/pmc4221854?pdf=render","urlForPdf":"https://europepmc.org/articles/pmc4221854?pdf=render",
      "hostType":"repository","version":"acceptedVersion","license":null},
      {"url":"https://arxiv.org/abs/1304.1068","urlForPdf":null,"hostType":"repository","version":"submittedVersion","license":"cc-by"}]})")
                         .dump());
  auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/v2/10.1038/nature12373?email=writer%2Boa%40example.org");
  EXPECT_EQ(sent[0].header("user-agent"), kUserAgent);

  auto again = call("unpaywall_lookup", {{"doi", "10.1038/nature12373"}});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *r);
  EXPECT_EQ(requests().size(), 1u);

  // Without an address nothing is answered, not even from the cache.
  clear();
  // The address is looked up before the cache, so the record cached above does not hide the
  // missing setting.
  EXPECT_EQ(call("unpaywall_lookup", {{"doi", "10.1038/nature12373"}}).error(),
            "Unpaywall email not configured. Set TAVLIN_UNPAYWALL_EMAIL (dev) or add it in Settings.");
}

TEST_F(Unpaywall, NotFoundIsARecordAndIsCachedToo) {
  store(CredentialSlot::UnpaywallEmail, kEmail);
  serve([](const FakeRequest&) { return json_reply(404, R"({"error":true})"); });
  for (int i = 0; i < 2; ++i) {
    // Input that is no DOI is still trimmed, lowercased and sent. Its question mark must go out as
    // %3F, or it would start the query early. Both rounds answer the same record, but only the
    // first reaches the server.
    auto r = call("unpaywall_lookup", {{"doi", "  A Title, Not a DOI?  "}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->dump(), R"({"doi":"a title, not a doi?","found":false,"isOa":false,"status":"unknown",)"
                         R"("bestLocation":null,"locations":[]})");
  }
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(requests()[0].target, "/v2/a%20title%2C%20not%20a%20doi%3F?email=writer%2Boa%40example.org");

  // Blank input is not rejected: it trims to nothing and is sent as an empty DOI.
  ASSERT_TRUE(call("unpaywall_lookup", {{"doi", "   "}}).ok());
  EXPECT_EQ(requests().back().target, "/v2/?email=writer%2Boa%40example.org");
}

TEST_F(Unpaywall, StatusAndLocationRules) {
  store(CredentialSlot::UnpaywallEmail, kEmail);
  struct Case {
    const char* doi;
    const char* body;
    const char* status;
    bool best_null;
  };
  // A missing or empty oa_status falls back on is_oa: "unknown" when true, "closed" when false. A
  // missing is_oa counts as false, so {} gives "closed". A best location without a url is answered
  // as null.
  const Case cases[] = {
      {"10.1/a", R"({"is_oa":true})", "unknown", true},
      {"10.1/b", R"({"is_oa":false,"oa_status":""})", "closed", true},
      {"10.1/c", R"({"is_oa":true,"oa_status":"gold","best_oa_location":{"url":null}})", "gold", true},
      {"10.1/d", R"({})", "closed", true},
  };
  for (const auto& c : cases) {
    serve([body = c.body](const FakeRequest&) { return json_reply(200, body); });
    auto r = call("unpaywall_lookup", {{"doi", c.doi}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ((*r)["status"], c.status) << c.body;
    EXPECT_EQ((*r)["bestLocation"].is_null(), c.best_null) << c.body;
    EXPECT_TRUE((*r)["locations"].empty());
  }
  // Absent fields are accepted, as {} shows above, but an explicit null, a repeated key and text
  // that is not JSON are parse errors.
  for (const char* bad : {R"({"oa_locations":null})", R"({"is_oa":null})", R"({"is_oa":true,"is_oa":false})", "nope"}) {
    serve([bad](const FakeRequest&) { return json_reply(200, bad); });
    // Hashing the body gives each case its own DOI and keeps the cache out of it.
    auto r = call("unpaywall_lookup", {{"doi", std::string("10.9/") + std::to_string(std::hash<std::string>{}(bad))}});
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_TRUE(r.error().starts_with("parse error: ")) << r.error();
  }
}

TEST_F(Unpaywall, TheAddressStaysOutOfErrorsAndLogs) {
  store(CredentialSlot::UnpaywallEmail, kEmail);
  std::vector<std::string> errors;
  // Three ways the address could leak: echoed in an error body, quoted in a parse error as a value
  // of the wrong type, and as part of the URL when the connection fails.
  serve([](const FakeRequest&) { return reply(503, kEmail); });
  errors.push_back(call("unpaywall_lookup", {{"doi", "10.1/e1"}}).error());
  serve([](const FakeRequest&) { return json_reply(200, std::string(R"({"is_oa":")") + kEmail + "\"}"); });
  errors.push_back(call("unpaywall_lookup", {{"doi", "10.1/e2"}}).error());
  auto config = fake_config();
  config.unpaywall = {"http://127.0.0.1:" + std::to_string(tavlin::testing::unused_loopback_port()), {}};
  start(config);
  errors.push_back(call("unpaywall_lookup", {{"doi", "10.1/e3"}}).error());
  EXPECT_EQ(errors[0], "network error: Unpaywall HTTP 503 Service Unavailable");
  for (const auto& e : errors) {
    EXPECT_FALSE(e.empty());
    // Searching for the domain catches both spellings, since percent-encoding changes the plus and
    // the at sign but not the domain.
    EXPECT_EQ(e.find("example.org"), std::string::npos) << e;
  }
  for (const auto& w : warnings()) EXPECT_EQ(w.find("example.org"), std::string::npos) << w;
  EXPECT_EQ(unpaywall::redact_email("GET /v2/x?email=writer%2Boa%40example.org failed for writer+oa@example.org", kEmail),
            "GET /v2/x?email=[redacted] failed for [redacted]");
}

}  // namespace
}  // namespace tavlin::connectors::test
