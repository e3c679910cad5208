/*
 * Checks how OpenAlex works and Crossref records turn into the JSON the commands return, at two
 * depths. Plain tests pass literal JSON straight to the mapping and stripping functions. The
 * fixture-based ones run whole commands against the loopback fake and compare the result as well
 * as the request target that arrived. A call that gets as far as sending needs a handler set with
 * serve() first, since the fake otherwise answers 500. requests() lists arrivals in order, so
 * checks made after several calls read its last entry.
 */
#include "connectors/catalogues.h"

#include <gtest/gtest.h>

#include "fixture.h"

namespace tavlin::connectors::test {
namespace {

// A failed mapping is recorded as a non-fatal failure and yields a null Json, so the error result
// is never dereferenced. A later comparison with null may still hold, but by then the test has
// failed.
Json mapped(const std::string& work_json) {
  auto r = openalex::map_work(Json::parse(work_json), "");
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? to_json(*r) : Json();
}

// The whole object is compared, so a key added to or dropped from the mapping fails here too. The
// title is expected with its double space: collapsing blanks would break the match.
TEST(OpenAlexMapping, MapsARecordedWork) {
  EXPECT_EQ(mapped(fixture("openalex_work.json")), Json::parse(R"({
    "provider": "openalex", "externalId": "W2741809807",
    "title": "The state of OA:  a large-scale analysis",
    "authors": ["Heather Piwowar", "Stefanie Haustein"], "year": 2018, "venue": "PeerJ",
    "doi": "10.7717/peerj.4375", "url": "https://doi.org/10.7717/peerj.4375",
    "abstractText": "Despite growing interest in Open interest",
    "pdfUrl": "https://europepmc.org/articles/4375.pdf", "oaUrl": "https://europepmc.org/article/4375",
    "citedByCount": 1010, "categories": []})"));
}

TEST(OpenAlexMapping, LinkChoiceFallsThroughInOrder) {
  struct Case {
    const char* work;
    Json url;
  };
  // The first three rows also carry an id, which shows that a DOI or a landing page wins over it.
  // A landing page that is present but empty still counts as the choice and gives "", not the id.
  // A bare id gains the address prefix (W77), an id that is only the prefix stays as it is, and
  // null is left for a work with none of these.
  const Case cases[] = {
      {R"({"id":"https://openalex.org/W1","doi":"HTTPS://DOI.ORG/10.5/ABC"})", "https://doi.org/10.5/abc"},
      {R"({"id":"https://openalex.org/W1","best_oa_location":{"landing_page_url":"https://b"}})", "https://b"},
      {R"({"id":"https://openalex.org/W1","primary_location":{"landing_page_url":""}})", ""},
      {R"({"id":"https://openalex.org/W1"})", "https://openalex.org/W1"},
      {R"({"id":"W77"})", "https://openalex.org/W77"},
      {R"({})", nullptr},
      {R"({"id":"https://openalex.org/"})", "https://openalex.org/"},
  };
  for (const auto& c : cases) EXPECT_EQ(mapped(c.work)["url"], c.url) << c.work;
  // Title and externalId fall back to an empty string when absent, unlike url, which becomes null.
  Json bare = mapped("{}");
  EXPECT_EQ(bare["title"], "");
  EXPECT_EQ(bare["externalId"], "");
}

// Each field has a tempting neighbour here: the best location names a source but venue stays null,
// and a null oa_url is not filled from the PDF link that is present.
TEST(OpenAlexMapping, VenueAndOpenAccessComeOnlyFromTheirOwnLocations) {
  Json j = mapped(R"({"id":"W1","primary_location":{"pdf_url":"https://p"},
    "best_oa_location":{"source":{"display_name":"Best"}},"open_access":{"oa_url":null}})");
  EXPECT_TRUE(j["venue"].is_null());
  EXPECT_EQ(j["pdfUrl"], "https://p");
  EXPECT_TRUE(j["oaUrl"].is_null());
}

TEST(OpenAlexMapping, AbstractIsRebuiltFromPositions) {
  struct Case {
    const char* index;
    Json abstract;
  };
  // Words are sorted by position and joined with one space, and gaps close up: positions 0 and 2
  // give "a c". Negative positions are dropped one by one, so [0, -1] keeps "a" at 0 while [-3]
  // alone leaves nothing. A result that is empty or blank becomes null rather than "".
  const Case cases[] = {
      {R"({"first":[1],"second":[0]})", "second first"},
      {R"({"a":[0],"c":[2]})", "a c"},
      {R"({"a":[-3]})", nullptr},
      {R"({})", nullptr},
      {R"({"a":[]})", nullptr},
      {R"({" ":[0]})", nullptr},
      {R"({"a":[0, -1],"b":[1]})", "a b"},
      {R"({"huge":[9223372036854775807]})", nullptr},  // not rebuilt rather than allocated
  };
  for (const auto& c : cases)
    EXPECT_EQ(mapped(std::string(R"({"abstract_inverted_index":)") + c.index + "}")["abstractText"], c.abstract)
        << c.index;
}

// Absent keys are fine, as the {} cases above show, but a key that is present must have the right
// type, and null does not pass for id or authorships. 4294967296 is 2^32, one more than 32
// unsigned bits hold. A fractional position fails the whole work, whereas a negative one is merely
// skipped.
TEST(OpenAlexMapping, WrongTypesMakeTheWorkUnreadable) {
  const char* bad[] = {
      R"({"id":null})",
      R"({"title":5})",
      R"({"publication_year":2018.5})",
      R"({"publication_year":4294967296})",
      R"({"authorships":null})",
      R"({"authorships":{}})",
      R"({"abstract_inverted_index":{"a":[0.5]}})",
      R"({"primary_location":[]})",
  };
  for (const char* w : bad) EXPECT_FALSE(openalex::map_work(Json::parse(w), "").ok()) << w;
}

class OpenAlexCommands : public ConnectorTest {};

TEST_F(OpenAlexCommands, SearchSendsThreeFormEncodedPairs) {
  serve([](const FakeRequest&) { return json_reply(200, R"({"meta":{"count":1},"results":[)" +
                                                             fixture("openalex_work.json") + "]}"); });
  // The ampersand must arrive as %26, or it would end the search value and begin another
  // parameter. 26 is one above the page limit and goes out as 25.
  auto r = call("openalex_search", {{"query", "cats & dogs"}, {"perPage", 26}});
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0]["externalId"], "W2741809807");
  auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/works?search=cats+%26+dogs&per_page=25&mailto=support%40morva.app");
  EXPECT_EQ(sent[0].header("user-agent"), kUserAgent);

  // The optional separates a key left out from one sent as null; both give the default of 8.
  // Numbers are clamped to 1..25, so 0 becomes 1 and 1000 becomes 25.
  const std::pair<std::optional<Json>, std::string> pages[] = {
      {std::nullopt, "8"}, {Json(nullptr), "8"}, {Json(0), "1"}, {Json(25), "25"}, {Json(1000), "25"}};
  for (const auto& [given, sent_size] : pages) {
    Json args = {{"query", ""}};
    if (given) args["perPage"] = *given;
    ASSERT_TRUE(call("openalex_search", args).ok());
    EXPECT_EQ(requests().back().target, "/works?search=&per_page=" + sent_size + "&mailto=support%40morva.app");
  }
}

TEST_F(OpenAlexCommands, GetReducesTheIdAndReportsAMissingWork) {
  serve([](const FakeRequest& r) {
    if (r.path() == "/works/W2741809807") return json_reply(200, fixture("openalex_work.json"));
    return json_reply(404, R"({"error":"not found"})");
  });
  for (const char* id : {"W2741809807", "https://openalex.org/W2741809807"}) {
    auto r = call("openalex_get", {{"id", id}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ((*r)["externalId"], "W2741809807");
    EXPECT_EQ(requests().back().target, "/works/W2741809807?mailto=support%40morva.app");
  }
  // Only the address prefix is removed, leaving W0?x#y. The error text shows that raw form, while
  // the path encodes ? and # so that they cannot start a query or a fragment.
  auto missing = call("openalex_get", {{"id", "https://openalex.org/W0?x#y"}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "OpenAlex: no work W0?x#y");
  EXPECT_EQ(requests().back().target, "/works/W0%3Fx%23y?mailto=support%40morva.app");
  // An id that is nothing but the prefix reduces to an empty one, and the request still goes out.
  auto empty = call("openalex_get", {{"id", "https://openalex.org/"}});
  EXPECT_EQ(requests().back().target, "/works/?mailto=support%40morva.app");
}

TEST_F(OpenAlexCommands, BadAnswersAreParseErrors) {
  // Three of these are well-formed JSON: a null list, a work with a numeric title, which fails the
  // whole search instead of being left out, and a repeated key.
  const char* bodies[] = {R"({"results":null})", "not json", "", R"({"results":[{"title":1}]})",
                          R"({"results":[],"results":[]})"};
  for (const char* body : bodies) {
    serve([body](const FakeRequest&) { return json_reply(200, body); });
    auto r = call("openalex_search", {{"query", "q"}});
    ASSERT_FALSE(r.ok()) << body;
    EXPECT_TRUE(r.error().starts_with("parse error: error decoding response body")) << r.error();
  }
}

// Removing an entry moves the last one into its slot, and the order is part of the result. From A,
// reference, B, abstract, C, taking out reference puts C second; abstract is then last and simply
// drops off, giving A, C, B.
TEST(CrossrefStrip, RemovesTheTwoKeysTheWayASwapRemovalDoes) {
  auto keys = [](const Json& j) {
    std::string out;
    for (auto it = j.begin(); it != j.end(); ++it) out += it.key() + ",";
    return out;
  };
  EXPECT_EQ(keys(crossref::strip_heavy_keys(Json::parse(R"({"A":1,"reference":[],"B":2,"abstract":"x","C":3})"))),
            "A,C,B,");
  EXPECT_EQ(keys(crossref::strip_heavy_keys(Json::parse(R"({"A":1,"B":2})"))), "A,B,");
  EXPECT_EQ(keys(crossref::strip_heavy_keys(Json::parse(R"({"abstract":1,"A":2,"reference":3})"))), "A,");
  // A value that is not an object comes back unchanged.
  EXPECT_EQ(crossref::strip_heavy_keys(Json::parse("[1,2]")), Json::parse("[1,2]"));
  // Nested keys stay.
  EXPECT_EQ(crossref::strip_heavy_keys(Json::parse(R"({"x":{"abstract":1}})")), Json::parse(R"({"x":{"abstract":1}})"));
}

class CrossrefCommands : public ConnectorTest {};

TEST_F(CrossrefCommands, EveryFormOfADoiRequestsTheSamePath) {
  serve([](const FakeRequest&) {
    return json_reply(200, R"({"type":"article-journal","reference":[{"key":"r1"}],"title":"T","abstract":"<p>x</p>",)"
                           R"("DOI":"10.1000/ABC"})");
  });
  for (const char* doi : {"10.1000/abc", " doi:10.1000/ABC ", "https://doi.org/10.1000/abc", "HTTP://DX.DOI.ORG/10.1000/ABC"}) {
    auto r = call("crossref_resolve", {{"doi", doi}});
    ASSERT_TRUE(r.ok()) << r.error();
    // Comparing the dumped text makes key order count: DOI, last in the answer, takes the slot of
    // reference. Its capitals stay, since only the requested DOI is lower-cased.
    EXPECT_EQ(r->dump(), R"({"type":"article-journal","DOI":"10.1000/ABC","title":"T"})");
    auto sent = requests().back();
    EXPECT_EQ(sent.target, "/works/10.1000/abc/transform/application/vnd.citationstyles.csl+json") << doi;
    EXPECT_EQ(sent.header("user-agent"), kUserAgent);
  }
}

TEST_F(CrossrefCommands, ADoiCannotLeaveItsPathOrAddAQuery) {
  serve([](const FakeRequest&) { return json_reply(200, "{}"); });
  // Slashes belong to a DOI and stay, so each segment is encoded by itself. A plain ".." could be
  // resolved away and climb out of /works/, hence %2E%2E.
  ASSERT_TRUE(call("crossref_resolve", {{"doi", "10.1/../../x?y#z"}}).ok());
  EXPECT_EQ(requests().back().target, "/works/10.1/%2E%2E/%2E%2E/x%3Fy%23z/transform/application/vnd.citationstyles.csl+json");
}

TEST_F(CrossrefCommands, FailuresCarryTheirTexts) {
  // The input is rejected before anything is sent, so no handler is needed, and the text repeats
  // it with its blanks and capitals.
  auto not_doi = call("crossref_resolve", {{"doi", " Not A DOI "}});
  ASSERT_FALSE(not_doi.ok());
  EXPECT_EQ(not_doi.error(), "not a DOI:  Not A DOI ");
  EXPECT_EQ(requests().size(), 0u);

  serve([](const FakeRequest&) { return reply(404, "Resource not found."); });
  // Here the text carries the normalized DOI, not the spelling that was passed in.
  auto missing = call("crossref_resolve", {{"doi", "10.1000/ABC"}});
  EXPECT_EQ(missing.error(), "Crossref: no work for DOI 10.1000/abc");

  serve([](const FakeRequest&) { return reply(200, "<html>"); });
  auto garbage = call("crossref_resolve", {{"doi", "10.1000/abc"}});
  EXPECT_TRUE(garbage.error().starts_with("parse error: ")) << garbage.error();

  // Valid JSON of another shape is not an error: the list passes through as it came.
  serve([](const FakeRequest&) { return json_reply(200, "[1,2]"); });
  auto list = call("crossref_resolve", {{"doi", "10.1000/abc"}});
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(*list, Json::parse("[1,2]"));
}

}  // namespace
}  // namespace tavlin::connectors::test
