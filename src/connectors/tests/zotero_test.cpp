/*
 * Tests the Zotero connector at two levels: the helpers for page links, version headers and item
 * mapping are called directly, and the commands run against fake servers with credentials in the
 * session keyring. Command tests usually begin with with_credentials, because the commands read
 * the API key and the user ID before they send anything. The handler given to serve can be
 * replaced in mid-test, but requests() keeps adding up, so later checks look at the last entry, a
 * running total or a difference.
 */
#include "connectors/zotero.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "keyring_fixture.h"

namespace tavlin::connectors::test {
namespace {

constexpr const char* kApiKey = "P9ZwXmxXpAz0zVVznaJRIPoy";
// Listing libraries and pulling items both report a 401 with this text; pulling children reports
// the bare HTTP status instead.
constexpr const char* kAuthFailed = "network error: Zotero auth failed (401) \xE2\x80\x94 check your API key";

TEST(ZoteroLinks, NextLinkIsTheEntryMarkedRelNext) {
  struct Case {
    const char* link;
    std::optional<std::string> next;
  };
  // An entry with an empty target is passed over in favour of a later one. The relation must be
  // quoted and the target closed by an angle bracket. A header with characters outside ASCII
  // yields no link, even though its entry is otherwise well formed.
  const Case cases[] = {
      {R"(<https://api.zotero.org/users/1/items?start=0>; rel="prev", <https://api.zotero.org/users/1/items?start=200>; rel="next")",
       "https://api.zotero.org/users/1/items?start=200"},
      {R"(<>; rel="next", <https://x/2>; rel="next")", "https://x/2"},
      {R"(<https://x/2>; rel=next)", std::nullopt},
      {R"(<https://x/2; rel="next")", std::nullopt},
      {R"(<https://x/1>; rel="last")", std::nullopt},
      {"<https://x/\xC3\xA9>; rel=\"next\"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(zotero::parse_next_link({{"Link", c.link}}), c.next) << c.link;
  EXPECT_EQ(zotero::parse_next_link({}), std::nullopt);
}

TEST(ZoteroLinks, VersionHeadersAreSignedDecimals) {
  struct Case {
    const char* value;
    std::optional<std::int64_t> parsed;
  };
  // Surrounding blanks and a leading sign are accepted, trailing letters are not.
  // 9223372036854775808 is one more than a signed 64-bit integer can hold and must give no value
  // instead of wrapping to a negative version.
  const Case cases[] = {{"42", 42},          {" +7 ", 7},          {"-3", -3},
                        {"", std::nullopt},  {"4x", std::nullopt}, {"9223372036854775808", std::nullopt},
                        {"-", std::nullopt}};
  // The header is stored in mixed case and asked for in lower case, so the lookup must ignore
  // case.
  for (const auto& c : cases)
    EXPECT_EQ(zotero::header_i64({{"Last-Modified-Version", c.value}}, "last-modified-version"), c.parsed) << c.value;
}

TEST(ZoteroItems, MapsARecordedItem) {
  auto raw = Json::parse(R"({
    "key": "ABCD2345", "version": 1894,
    "library": {"type": "user", "id": 12345},
    "data": {"key": "ABCD2345", "version": 1894, "itemType": "journalArticle", "title": "Deep Learning",
      "creators": [{"creatorType": "author", "firstName": "", "lastName": "LeCun"}, {"creatorType": "editor", "name": "Org"}],
      "abstractNote": "", "date": "2015-05-28", "DOI": "https://doi.org/10.1038/NATURE14539", "url": "",
      "parentItem": "", "tags": [{"tag": "a"}, {"tag": ""}, {"type": 1}], "relations": {}},
    "csljson": {"id": "12345/ABCD2345", "type": "article-journal"}})");
  // Empty strings become null for the creator's first name, the abstract and the url, but
  // parentItem keeps its empty string. Tags that are empty or have no text are dropped, the DOI is
  // normalised, and csljson is carried over whole as csl.
  auto item = zotero::map_item(raw, "");
  ASSERT_TRUE(item.ok()) << item.error();
  EXPECT_EQ(item->dump(), Json::parse(R"({"key":"ABCD2345","version":1894,"itemType":"journalArticle","parentItem":"",
    "title":"Deep Learning","creators":[{"firstName":null,"lastName":"LeCun","name":null,"creatorType":"author"},
    {"firstName":null,"lastName":null,"name":"Org","creatorType":"editor"}],"doi":"10.1038/nature14539",
    "date":"2015-05-28","abstractNote":null,"url":null,"tags":["a"],"contentType":null,"filename":null,
    "linkMode":null,"annotationType":null,"annotationText":null,"annotationComment":null,"annotationColor":null,
    "annotationPageLabel":null,"annotationSortIndex":null,"csl":{"id":"12345/ABCD2345","type":"article-journal"}})")
                             .dump());
  // An item is refused when its key or itemType is missing, or when a field has the wrong type.
  // Tags may be absent, as in items_page, but not null.
  for (const char* bad : {R"({"key":"K","data":{}})", R"({"key":"K","data":{"itemType":"book","title":5}})",
                          R"({"data":{"itemType":"book"}})", R"({"key":"K","data":{"itemType":"book","tags":null}})"})
    EXPECT_FALSE(zotero::map_item(Json::parse(bad), "").ok()) << bad;
}

// Builds a listing body with the least that the item mapping accepts, using each key as the title
// too.
std::string items_page(const std::vector<std::string>& keys) {
  Json page = Json::array();
  for (const auto& k : keys) page.push_back({{"key", k}, {"version", 1}, {"data", {{"itemType", "book"}, {"title", k}}}});
  return page.dump();
}

class Zotero : public KeyringConnectorTest {
 protected:
  void with_credentials() {
    store(CredentialSlot::ZoteroApiKey, kApiKey);
    store(CredentialSlot::ZoteroUserId, "12345");
  }
};

TEST_F(Zotero, CredentialsAreReadKeyFirst) {
  auto r = call("zotero_list_libraries");
  EXPECT_EQ(r.error(), "Zotero API key not configured. Set TAVLIN_ZOTERO_API_KEY (dev) or add it in Settings.");
  store(CredentialSlot::ZoteroApiKey, kApiKey);
  // With the key stored, the complaint moves on to the user ID. Another command is used at each
  // step, so the order is checked across all three.
  r = call("zotero_pull_items", {{"libraryKind", "user"}, {"libraryId", "1"}});
  EXPECT_EQ(r.error(), "Zotero user ID not configured. Set TAVLIN_ZOTERO_USER_ID (dev) or add it in Settings.");
  // A value of blanks only counts as missing.
  std::string cmd = "printf '   ' | timeout 20 secret-tool store --label=t service com.prask.tavlin account zotero-user-id";
  // secret-tool writes to the keyring without passing through set_api_key_for, so the blanks are
  // stored as they are.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // Confirms that the entry landed in the right slot. Without this, the error below could simply
  // mean that nothing was stored.
  ASSERT_EQ(credentials::has_api_key_for(CredentialSlot::ZoteroUserId).value_or(false), true);
  r = call("zotero_fetch_attachment", {{"libraryKind", "user"}, {"libraryId", "1"}, {"itemKey", "K"}});
  EXPECT_EQ(r.error(), "Zotero user ID not configured. Set TAVLIN_ZOTERO_USER_ID (dev) or add it in Settings.");
  EXPECT_EQ(requests().size(), 0u);
  EXPECT_TRUE(warnings().empty());
}

TEST_F(Zotero, LibrariesListTheOwnLibraryThenTheGroups) {
  with_credentials();
  serve([](const FakeRequest&) {
    // The numeric group ids are answered as text, and the second group, which has no name, gets an
    // empty one.
    return json_reply(200, R"([{"id":2001,"version":3,"data":{"id":2001,"name":"Lab"}},{"id":2002,"data":{}}])");
  });
  auto r = call("zotero_list_libraries");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->dump(), R"([{"kind":"user","id":"12345","name":"My Library"},{"kind":"group","id":"2001","name":"Lab"},)"
                       R"({"kind":"group","id":"2002","name":""}])");
  auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/users/12345/groups?format=json");
  EXPECT_EQ(sent[0].header("user-agent"), kUserAgent);
  EXPECT_EQ(sent[0].header("zotero-api-key"), kApiKey);

  // Failing to list the groups is tolerated, and the user's own library is still answered. The 401
  // below is different, because it means that the key itself was refused.
  for (int status : {403, 500}) {
    serve([status](const FakeRequest&) { return reply(status); });
    auto own = call("zotero_list_libraries");
    ASSERT_TRUE(own.ok());
    EXPECT_EQ(own->size(), 1u);
  }
  serve([](const FakeRequest&) { return reply(401); });
  EXPECT_EQ(call("zotero_list_libraries").error(), kAuthFailed);
  // A group without an id is a parse error, whereas a missing name was accepted above.
  serve([](const FakeRequest&) { return json_reply(200, R"([{"data":{"name":"x"}}])"); });
  EXPECT_TRUE(call("zotero_list_libraries").error().starts_with("parse error: ")) << call("zotero_list_libraries").error();
}

TEST_F(Zotero, PullFollowsPagesAndTakesTheFirstPagesVersion) {
  with_credentials();
  std::string base = server_->base_url();
  serve([base](const FakeRequest& r) {
    // The second page announces version 99, but the result must keep 77 from the first. An item
    // changed between the two requests could otherwise be missed, since the next pull would ask
    // only for changes after 99.
    if (r.query().find("start=100") != std::string::npos)
      return json_reply(200, items_page({"C"}), {{"Last-Modified-Version", "99"}, {"Backoff", "2"}});
    return json_reply(200, items_page({"A", "B"}),
                      {{"Last-Modified-Version", "77"},
                       {"Link", "<" + base + "/groups/9/items?start=100>; rel=\"next\", <" + base +
                                    "/groups/9/items?start=100>; rel=\"last\""}});
  });
  auto begun = std::chrono::steady_clock::now();
  auto r = call("zotero_pull_items", {{"libraryKind", "group"}, {"libraryId", "9"}, {"since", 42}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 20ms);  // the last page's backoff of 2 units
  EXPECT_EQ((*r)["version"], 77);
  EXPECT_EQ((*r)["notModified"], false);
  ASSERT_EQ((*r)["items"].size(), 3u);
  EXPECT_EQ((*r)["items"][2]["key"], "C");
  auto sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target, "/groups/9/items?include=data,csljson&format=json&limit=100");
  EXPECT_EQ(sent[0].header("if-modified-since-version"), "42");
  EXPECT_EQ(sent[0].header("zotero-api-key"), kApiKey);
  // The link is followed exactly as the server gave it; the parameters of the first request are
  // not added again.
  EXPECT_EQ(sent[1].target, "/groups/9/items?start=100");
  // The version condition belongs to the first request alone. The API key goes with both.
  EXPECT_EQ(sent[1].header("if-modified-since-version"), std::nullopt);
  EXPECT_EQ(sent[1].header("zotero-api-key"), kApiKey);
}

TEST_F(Zotero, NotModifiedAnswersAtOnce) {
  with_credentials();
  serve([](const FakeRequest&) { return reply(304); });
  // The answer to a 304 repeats the version that was passed in, here 42. Without one, as in the
  // next call, it is 0.
  auto r = call("zotero_pull_items", {{"libraryKind", "user"}, {"libraryId", "12345"}, {"since", 42}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->dump(), R"({"items":[],"version":42,"notModified":true})");
  // The library kind is compared exactly: "Group" with a capital is not "group", so the request
  // goes to the /users path.
  auto full = call("zotero_pull_items", {{"libraryKind", "Group"}, {"libraryId", "12345"}});
  EXPECT_EQ(full->dump(), R"({"items":[],"version":0,"notModified":true})");
  EXPECT_EQ(requests().back().target, "/users/12345/items?include=data,csljson&format=json&limit=100");
  EXPECT_EQ(requests().back().header("if-modified-since-version"), std::nullopt);
}

TEST_F(Zotero, PagingStopsAtALoopAndNeverLeavesTheApiOrigin) {
  with_credentials();
  std::string base = server_->base_url();
  serve([base](const FakeRequest& r) {
    // Each page names its own address as the next one. The pull must notice this before asking
    // again, so it ends after one request and with a single copy of the item.
    return json_reply(200, items_page({"A"}), {{"Link", "<" + base + r.target + ">; rel=\"next\""}});
  });
  auto looped = call("zotero_pull_items", {{"libraryKind", "user"}, {"libraryId", "1"}});
  ASSERT_TRUE(looped.ok()) << looped.error();
  EXPECT_EQ((*looped)["items"].size(), 1u);
  EXPECT_EQ(requests().size(), 1u);

  // This second server differs from the API in host name and port, so it is another origin.
  // Requests for later pages carry the API key, which is why such a link fails the whole pull and
  // must not be contacted at all.
  FakeServer elsewhere([](const FakeRequest&) { return json_reply(200, "[]"); });
  std::string other = "http://localhost:" + std::to_string(elsewhere.port());
  serve([other](const FakeRequest&) {
    return json_reply(200, items_page({"A"}), {{"Link", "<" + other + "/users/1/items?start=100>; rel=\"next\""}});
  });
  auto moved = call("zotero_pull_items", {{"libraryKind", "user"}, {"libraryId", "1"}});
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error(), "network error: Zotero next-page link leaves the web API's origin");
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

TEST_F(Zotero, PagingStopsAtTheAnnouncedTotalAndAfterABoundOfPages) {
  with_credentials();
  auto config = fake_config();
  config.zotero_max_pages = 5;
  start(config);
  std::string base = server_->base_url();
  // A server that offers a new next page forever.
  auto endless = [base](std::optional<std::string> total) {
    return [base, total](const FakeRequest& r) {
      auto at = r.query().find("start=");
      // The first request has no start parameter and counts as 0. Otherwise the number follows the
      // six characters of "start=".
      int start = at == std::string::npos ? 0 : std::stoi(r.query().substr(at + 6));
      std::vector<std::pair<std::string, std::string>> h = {
          {"Link", "<" + base + "/users/1/items?start=" + std::to_string(start + 2) + ">; rel=\"next\""}};
      if (total) h.emplace_back("Total-Results", *total);
      return json_reply(200, items_page({"K" + std::to_string(start), "K" + std::to_string(start + 1)}), h);
    };
  };
  struct Case {
    std::optional<std::string> total;
    std::size_t requests;
    std::optional<std::size_t> items;  // none: the pull fails
  };
  // Pages hold two items each. With a total of 5, two pages give 4 items, so a third is fetched
  // and 6 come back. A total of 0 still keeps the first page. Without a usable total, or with one
  // beyond reach, the limit of 5 pages ends the pull as a failure and the ten items already read
  // are not returned.
  const Case cases[] = {
      {"6", 3, 6},
      {"5", 3, 6},            // the page that passes the total is kept whole
      {"0", 1, 2},
      {std::nullopt, 5, std::nullopt},
      {"1000", 5, std::nullopt},
      {"junk", 5, std::nullopt},
  };
  std::size_t sent_before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total.value_or("no total"));
    serve(endless(c.total));
    auto r = call("zotero_pull_items", {{"libraryKind", "user"}, {"libraryId", "1"}});
    // The server's log spans all cases, so each one is measured by the growth since the previous
    // case.
    EXPECT_EQ(requests().size() - sent_before, c.requests);
    sent_before = requests().size();
    if (c.items) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ((*r)["items"].size(), *c.items);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), "network error: Zotero paging did not end after 5 pages");
      EXPECT_EQ(warnings().back(), "[connectors] " + r.error());
    }
  }
}

TEST_F(Zotero, PullFailuresAreLoggedWithTheirPrefixes) {
  with_credentials();
  struct Case {
    FakeResponse answer;
    std::string error;
  };
  const Case cases[] = {
      {reply(401), kAuthFailed},
      {reply(500), "network error: Zotero HTTP 500 Internal Server Error"},
      {json_reply(200, R"([{"key":"K","data":{"title":"no type"}}])"), "parse error: "},
  };
  for (const auto& c : cases) {
    serve([answer = c.answer](const FakeRequest&) { return answer; });
    auto r = call("zotero_pull_items", {{"libraryKind", "user"}, {"libraryId", "1"}});
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    // Pull failures are logged with the same text that the caller gets, after a fixed prefix.
    EXPECT_EQ(warnings().back(), "[connectors] " + r.error());
  }
  // A 304 on a later page is an ordinary failure.
  std::string base = server_->base_url();
  serve([base](const FakeRequest& r) {
    // Later pages are requested without the version condition, so a 304 there does not mean that
    // the library is unchanged and must not be answered as notModified.
    if (r.query().find("start=") != std::string::npos) return reply(304);
    return json_reply(200, "[]", {{"Link", "<" + base + "/users/1/items?start=100>; rel=\"next\""}});
  });
  EXPECT_EQ(call("zotero_pull_items", {{"libraryKind", "user"}, {"libraryId", "1"}, {"since", 3}}).error(),
            "network error: Zotero HTTP 304 Not Modified");
}

TEST_F(Zotero, RefusedPullsAreRetriedThenReported) {
  with_credentials();
  serve([](const FakeRequest&) { return reply(429, "", {{"Retry-After", "0"}}); });
  auto r = call("zotero_pull_items", {{"libraryKind", "user"}, {"libraryId", "1"}});
  EXPECT_EQ(r.error(), "network error: Zotero HTTP 429 Too Many Requests");
  // One first attempt and three retries. The Retry-After of 0 keeps the waits from slowing the
  // test.
  EXPECT_EQ(requests().size(), 4u);
  for (const auto& sent : requests()) EXPECT_EQ(sent.header("zotero-api-key"), kApiKey);
}

TEST_F(Zotero, ChildrenAnswerPlainTexts) {
  with_credentials();
  serve([](const FakeRequest&) { return json_reply(200, items_page({"N1"})); });
  // The slash in the item key is sent as %2F so that it stays within one path segment. The answer
  // is a bare array, without the version and notModified fields of a pull.
  auto r = call("zotero_pull_item_children", {{"libraryKind", "user"}, {"libraryId", "12345"}, {"itemKey", "AB/CD"}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)[0]["key"], "N1");
  EXPECT_EQ(requests().back().target, "/users/12345/items/AB%2FCD/children?include=data,csljson&format=json");
  serve([](const FakeRequest&) { return reply(401); });
  EXPECT_EQ(call("zotero_pull_item_children", {{"libraryKind", "user"}, {"libraryId", "1"}, {"itemKey", "K"}}).error(),
            "Zotero HTTP 401 Unauthorized");
  // An object where an array is expected must fail, not pass as an empty list.
  serve([](const FakeRequest&) { return json_reply(200, "{}"); });
  auto bad = call("zotero_pull_item_children", {{"libraryKind", "user"}, {"libraryId", "1"}, {"itemKey", "K"}});
  EXPECT_TRUE(bad.error().starts_with("error decoding response body")) << bad.error();
  // Unlike pulls, these failures are not logged.
  EXPECT_TRUE(warnings().empty());
}

class ZoteroAttachment : public Zotero {
 protected:
  Result<Json> fetch(const std::string& item_key = "ITEM1") {
    return call("zotero_fetch_attachment", {{"libraryKind", "user"}, {"libraryId", "12345"}, {"itemKey", item_key}});
  }
};

TEST_F(ZoteroAttachment, TheKeyGoesOnTheFirstRequestOnly) {
  with_credentials();
  // Plays the file storage that the API redirects to. It sits on another origin and redirects once
  // more, so a single fetch covers a hop to a foreign server and a relative hop within it.
  FakeServer storage([](const FakeRequest& r) {
    if (r.path() == "/bucket/start") return reply(302, "", {{"Location", "/bucket/file.pdf?sig=1"}});
    return reply(200, "%PDF-1.4 attachment");
  });
  std::string storage_url = "http://localhost:" + std::to_string(storage.port()) + "/bucket/start";
  serve([storage_url](const FakeRequest&) { return reply(302, "", {{"Location", storage_url}}); });
  auto r = fetch("AB C/1");
  ASSERT_TRUE(r.ok()) << r.error();
  // The item key is treated in two ways: blanks and slashes become underscores in the file name,
  // but are percent-encoded in the request path.
  EXPECT_EQ(*r, cache_folder() + "/zotero-AB_C_1.pdf");
  EXPECT_EQ(*fs::read_file(r->get<std::string>()), "%PDF-1.4 attachment");

  auto first = requests();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].target, "/users/12345/items/AB%20C%2F1/file");
  EXPECT_EQ(first[0].header("zotero-api-key"), kApiKey);
  EXPECT_EQ(first[0].header("user-agent"), kUserAgent);
  auto hops = storage.requests();
  ASSERT_EQ(hops.size(), 2u);
  EXPECT_EQ(hops[1].target, "/bucket/file.pdf?sig=1");  // relative location, same origin
  for (const auto& h : hops) {
    // Sending the key here would hand the user's credential to a server outside the API.
    EXPECT_EQ(h.header("zotero-api-key"), std::nullopt);
    EXPECT_EQ(h.header("user-agent"), kUserAgent);
  }
}

TEST_F(ZoteroAttachment, AFileThatIsNotAPdfIsNotCachedAsOne) {
  with_credentials();
  struct Case {
    std::string body;
    bool cached;
  };
  // The PDF marker may follow some leading bytes: 500 are accepted, 2000 are too many. The content
  // type is the same for each case, so the body alone decides.
  const Case cases[] = {
      {"%PDF-1.7\n...", true},
      {std::string(500, '\n') + "%PDF-1.4", true},  // leading bytes before the header
      {"<!doctype html><html>snapshot</html>", false},
      {"PK\x03\x04 an EPUB", false},
      {std::string(2000, ' ') + "%PDF-1.4", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 20));
    // Clears the file left by an earlier case that succeeded; otherwise the check for existence
    // below would find it. Removing a file that is not there is no error.
    std::filesystem::remove(cache_folder() + "/zotero-ITEM1.pdf");
    serve([body = c.body](const FakeRequest&) { return reply(200, body, {{"Content-Type", "application/octet-stream"}}); });
    auto r = fetch();
    EXPECT_EQ(r.ok(), c.cached) << (r.ok() ? "" : r.error());
    if (!c.cached) {
      EXPECT_EQ(r.error(), "attachment is not a PDF file");
    }
    EXPECT_EQ(std::filesystem::exists(cache_folder() + "/zotero-ITEM1.pdf"), c.cached);
  }
  EXPECT_TRUE(warnings().empty());
}

TEST_F(ZoteroAttachment, RedirectsAreBoundedAndChecked) {
  with_credentials();
  auto redirects = [](int before_success) {
    // The counter sits behind a shared pointer because an atomic cannot be copied, while the
    // handler can be, and all copies must count together.
    return [before_success, n = std::make_shared<std::atomic<int>>(0)](const FakeRequest&) {
      if ((*n)++ < before_success) return reply(302, "", {{"Location", "/next"}});
      return reply(200, "%PDF");
    };
  };
  // Five redirects are followed, which with the final answer makes six requests. In the next case
  // the sixth redirect is received but not followed, so six more requests bring the total to 12.
  serve(redirects(5));
  EXPECT_TRUE(fetch().ok());
  EXPECT_EQ(requests().size(), 6u);

  serve(redirects(6));
  EXPECT_EQ(fetch().error(), "attachment fetch exceeded redirect limit");
  EXPECT_EQ(requests().size(), 12u);

  serve([](const FakeRequest&) { return reply(301); });
  EXPECT_EQ(fetch().error(), "attachment redirect missing Location header");
  serve([](const FakeRequest&) { return reply(404, "Not found"); });
  EXPECT_EQ(fetch().error(), "attachment fetch HTTP 404 Not Found");
  // No hop leaves http and https.
  serve([](const FakeRequest&) { return reply(302, "", {{"Location", "file:///etc/passwd"}}); });
  // Another item key gives another file name, so the PDF cached by the successful fetch above
  // cannot disturb the check that nothing was written.
  EXPECT_FALSE(fetch("OTHER").ok());
  serve([](const FakeRequest&) { return reply(302, "", {{"Location", "ftp://127.0.0.1/x.pdf"}}); });
  EXPECT_EQ(fetch("OTHER").error(), "only http and https URLs are fetched");
  EXPECT_FALSE(std::filesystem::exists(cache_folder() + "/zotero-OTHER.pdf"));
  EXPECT_TRUE(warnings().empty());
}

}  // namespace
}  // namespace tavlin::connectors::test
