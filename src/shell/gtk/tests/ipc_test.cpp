/*
 * Checks the text rules that pages and the shell share, calling the functions directly with no web
 * view or display. It covers which URLs count as the app, the content policy, reading envelopes on
 * the way in, building scripts on the way out, and the raw bytes requests with their caller check.
 * Most tests are tables of inputs with the exact expected result, so a changed wording, order or
 * escape in the produced text can fail here even when a page would behave the same.
 */
#include <gtest/gtest.h>

#include "shell/gtk/ipc.h"

namespace tavlin::shell::ipc {
namespace {

TEST(Ipc, only_urls_of_the_app_origin_count_as_the_app) {
  // Three of the refused URLs begin with the full text of the origin and then go on with ".", "@"
  // or "x". A plain prefix test would accept them, so the origin must be followed by the end of
  // the URL or by a slash.
  struct Case {
    const char* url;
    bool app;
  } cases[] = {
      {"tavlin-app://localhost/index.html", true},
      {"tavlin-app://localhost/", true},
      {"tavlin-app://localhost", true},
      {"tavlin-app://localhost/a/b?c#d", true},
      {"tavlin-app://localhost.evil.example/index.html", false},
      {"tavlin-app://localhost@evil/index.html", false},
      {"tavlin-app://localhostx/", false},
      {"tavlin-app://evil/index.html", false},
      {"http://localhost/index.html", false},
      {"tavlin://localhost/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_app_url(c.url), c.app) << c.url;
  EXPECT_EQ(app_page_url("capture.html"), "tavlin-app://localhost/capture.html");
}

TEST(Ipc, pages_may_load_and_connect_only_to_the_app_and_the_hosted_service) {
  const std::string app = "'self' tavlin-app: data: blob:";
  // The whole policy is compared, so the order of the directives and their spacing are fixed here
  // too.
  EXPECT_EQ(content_security_policy({}), "img-src " + app + "; media-src " + app + "; connect-src " + app +
                                             "; style-src 'self' tavlin-app: 'unsafe-inline'"
                                             "; font-src 'self' tavlin-app: data:; frame-src 'none'; object-src 'none'");
  // Only the origin of an address is taken: "/v1" and "/x?y" are dropped, and "HTTP" becomes lower
  // case. https adds a wss form and http a ws form. An address with another scheme, no host or a
  // character such as ";" adds nothing; passed through, "; script-src *" would start a directive
  // of its own.
  struct Case {
    std::string url;
    std::string connect;  // what the address adds to connect-src
  } cases[] = {
      {"https://api.example.com/v1", " https://api.example.com wss://api.example.com"},
      {"HTTP://127.0.0.1:3000", " http://127.0.0.1:3000 ws://127.0.0.1:3000"},
      {"http://[::1]:8080/x?y", " http://[::1]:8080 ws://[::1]:8080"},
      {"file:///etc", ""},
      {"https://", ""},
      {"https://evil.example; script-src *", ""},
      {"not a url", ""},
  };
  for (const auto& c : cases) {
    std::string policy = content_security_policy({c.url});
    // The ";" right after the expected text proves that nothing more was added to connect-src, and
    // the img-src check that the address did not spread to images.
    EXPECT_NE(policy.find("connect-src " + app + c.connect + ";"), std::string::npos) << c.url << ": " << policy;
    EXPECT_NE(policy.find("img-src " + app + ";"), std::string::npos) << policy;
  }
}

TEST(Ipc, a_well_formed_envelope_is_read_whole) {
  auto e = parse_envelope(R"({"id":7,"cmd":"has_api_key","args":{"a":[1,2]},"key":"k1"})");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->id, 7u);
  EXPECT_EQ(e->cmd, "has_api_key");
  EXPECT_EQ(e->args, Json::parse(R"({"a":[1,2]})"));
  EXPECT_EQ(e->key, "k1");

  auto no_args = parse_envelope(R"({"id":1,"cmd":"x","key":"k"})");
  ASSERT_TRUE(no_args);
  EXPECT_EQ(no_args->args, Json::object());
  // A non-record argument value is passed on for the command's readers to refuse.
  auto odd_args = parse_envelope(R"({"id":1,"cmd":"x","args":"raw","key":"k"})");
  ASSERT_TRUE(odd_args);
  EXPECT_EQ(odd_args->args, Json("raw"));
}

TEST(Ipc, a_bad_envelope_is_refused_and_answered_when_it_names_an_id) {
  // The id and the key are recovered independently of what is wrong. An id of -1, 1.5 or "1" is
  // not an unsigned integer and counts as none, yet the key is still reported; a missing or
  // non-text cmd keeps both.
  struct Case {
    const char* text;
    std::optional<std::uint64_t> id;
    const char* key;
  } cases[] = {
      {"not json", std::nullopt, ""},
      {"[1,2]", std::nullopt, ""},
      {R"({"cmd":"x","key":"k"})", std::nullopt, "k"},
      {R"({"id":-1,"cmd":"x","key":"k"})", std::nullopt, "k"},
      {R"({"id":1.5,"cmd":"x","key":"k"})", std::nullopt, "k"},
      {R"({"id":"1","cmd":"x","key":"k"})", std::nullopt, "k"},
      {R"({"id":4,"key":"k"})", 4, "k"},
      {R"({"id":5,"cmd":3,"key":"k"})", 5, "k"},
      // A repeated key anywhere (here a reply record's "status") is refused, and still answered.
      {R"({"id":6,"cmd":"bridge_respond_list_bits","args":{"response":{"status":"success","status":"error"}},"key":"k"})",
       6, "k"},
  };
  for (const auto& c : cases) {
    auto e = parse_envelope(c.text);
    ASSERT_FALSE(e) << c.text;
    EXPECT_EQ(e.error().id, c.id) << c.text;
    EXPECT_EQ(e.error().key, c.key) << c.text;
    // rfind with position 0 can match only at the start, so this is a "starts with" test.
    EXPECT_EQ(e.error().message.rfind("invalid IPC message: ", 0), 0u) << e.error().message;
  }
  // Arguments nested far past the reader's bound are refused (not read into a value that
  // copying would recurse through), and the call is still answered.
  std::string deep = R"({"id":9,"cmd":"x","args":)" + std::string(60000, '[') + std::string(60000, ']') + R"(,"key":"k"})";
  // The id stands before the 60000 nested arrays and the key after them, so getting both back
  // requires reading on past the point where the depth limit is hit.
  auto e = parse_envelope(deep);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().id, 9u);
  EXPECT_EQ(e.error().key, "k");
  EXPECT_NE(e.error().message.find("nesting deeper than"), std::string::npos) << e.error().message;
}

TEST(Ipc, plugin_commands_split_into_service_and_command) {
  auto p = split_plugin_command("plugin:event|emit");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->service, "event");
  EXPECT_EQ(p->command, "emit");
  // In turn: no separator, an empty service, an empty command, a prefix in the wrong case, no
  // prefix, and nothing after the prefix.
  for (const char* bad : {"plugin:event", "plugin:|emit", "plugin:event|", "Plugin:event|emit", "event|emit", "plugin:"})
    EXPECT_FALSE(split_plugin_command(bad)) << bad;
}

TEST(Ipc, event_names_allow_the_scheme_form_only) {
  for (const char* good : {"tavlin://bit-created", "log://log", "a_b:c/d-e", "X1"}) EXPECT_TRUE(is_valid_event_name(good)) << good;
  // "é" is refused because only ASCII letters count; quotes and line breaks are refused as well.
  for (const char* bad : {"", "a b", "a'b", "a\"b", "a;b", "é", "a\nb"}) EXPECT_FALSE(is_valid_event_name(bad)) << bad;
}

TEST(Ipc, scripts_carry_values_as_ascii_literals_that_cannot_break_out) {
  // One value holds a line separator, a closing script tag, a quote that would end the literal, a
  // real line break and a character outside the basic plane.
  Json hostile = "\u2028</script>\"); alert(1); //\n\xF0\x9F\x98\x80";
  std::string s = settle_script(3, false, hostile);
  EXPECT_NE(s.find("__settle(3,false,"), std::string::npos);
  for (unsigned char c : s) EXPECT_LT(c, 0x80);
  EXPECT_NE(s.find("\\u2028"), std::string::npos);
  // In the script the quote keeps its backslash and the line break is the two characters "\n", so
  // the alert stays text inside the literal.
  EXPECT_NE(s.find("\\\"); alert(1); //\\n"), std::string::npos);
  EXPECT_EQ(s.find('\n'), s.size() - 1);  // only the statement's own line end

  EXPECT_NE(event_script("tavlin://bit-created", Json{{"id", "b1"}}).find(R"(__event("tavlin://bit-created",{"id":"b1"}))"),
            std::string::npos);
  EXPECT_NE(channel_script(2, 9, Json::array({1})).find("__channel(2,9,[1])"), std::string::npos);
  // Invalid UTF-8 in a value is replaced rather than thrown on.
  EXPECT_NO_THROW(settle_script(1, true, Json(std::string("\xff\xfe"))));
}

TEST(Ipc, a_large_answer_goes_as_json_text_the_page_parses) {
  Json many = Json::array();
  // The 200 records come to roughly 9 KB of JSON, enough to be treated as large, while {"a":1}
  // further down is not.
  for (int i = 0; i < 200; ++i) many.push_back(Json{{"name", "note-" + std::to_string(i) + "\u00e9\"</script>"}, {"isFile", true}});
  std::string s = settle_script(7, true, many);
  const std::string head = "__settleJson(7,true,";
  auto at = s.find(head);
  // The position is used as an offset below, so the test has to stop when the head is missing.
  ASSERT_NE(at, std::string::npos) << s.substr(0, 80);
  for (unsigned char c : s) EXPECT_LT(c, 0x80);
  // The argument is one string literal whose text is the value's JSON.
  auto literal = s.substr(at + head.size(), s.rfind(")}catch") - at - head.size());
  // The value is encoded twice: the inner parse turns the script literal back into a string, the
  // outer one turns that string into the value.
  EXPECT_EQ(Json::parse(Json::parse(literal).get<std::string>()), many);
  // Small answers stay literals.
  EXPECT_NE(settle_script(8, true, Json{{"a", 1}}).find(R"(__settle(8,true,{"a":1}))"), std::string::npos);

  // Sent as a call instead, the body is the same for every answer and the text is the value's.
  auto call = settle_call(9, false, many);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, 9u);
  EXPECT_FALSE(call->ok);
  EXPECT_EQ(Json::parse(call->json), many);
  // The arguments arrive as texts, and "0" is a true value in JavaScript, so ok has to be compared
  // with '1' instead of being used as a condition.
  EXPECT_NE(kSettleCallBody.find("__settleJson(Number(id),ok==='1',json)"), std::string_view::npos);
  EXPECT_FALSE(settle_call(10, true, Json{{"a", 1}}));
}

TEST(Ipc, the_page_script_names_its_window_and_key) {
  std::string s = page_script("capture", "k\"ey");
  EXPECT_NE(s.find(R"(var LABEL = "capture";)"), std::string::npos);
  // The quote in the key comes out escaped, which shows that the key is inserted as a literal and
  // not as raw text.
  EXPECT_NE(s.find(R"(var KEY = "k\"ey";)"), std::string::npos);
  EXPECT_EQ(s.find("@LABEL@"), std::string::npos);
  EXPECT_EQ(s.find("@KEY@"), std::string::npos);
}

TEST(Ipc, request_paths_become_asset_paths) {
  EXPECT_EQ(asset_path(""), "/");
  EXPECT_EQ(asset_path("/index.html"), "/index.html");
  EXPECT_EQ(asset_path("/fonts/plex%20sans.woff2"), "/fonts/plex sans.woff2");
}

TEST(Ipc, bytes_requests_name_a_command_and_a_path) {
  // The result has two layers: an empty optional means the URL is an ordinary asset, while a
  // filled one holds a request or an error. "__bytesx" falls in the first group because the prefix
  // ends with a slash.
  EXPECT_FALSE(parse_bytes_request("tavlin-app://localhost/index.html"));
  EXPECT_FALSE(parse_bytes_request("tavlin-app://localhost/__bytesx/read_file?path=%2Fa"));
  EXPECT_FALSE(parse_bytes_request("https://localhost/__bytes/read_file?path=%2Fa"));
  // The query is split before it is decoded, so %26 becomes an "&" inside the path and does not
  // end it, and %23 a "#". The real fragment "#x" is dropped.
  auto r = parse_bytes_request("tavlin-app://localhost/__bytes/read_file?path=%2Fh%2Fa%20b%2B%26%3F%23%2F..%2Fc.pdf#x");
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->command, "read_file");
  // The path is taken as the page wrote it; "..", "+" and "&" are not read as URL syntax.
  EXPECT_EQ((*r)->path, "/h/a b+&?#/../c.pdf");
  auto second = parse_bytes_request("tavlin-app://localhost/__bytes/write_atomic?x=1&path=%2Fw%2Fb.bin&path=%2Fother");
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->path, "/w/b.bin");
  // The other parameters are handed on decoded, in order; a later "path" is one of them.
  using Params = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ((*second)->params, (Params{{"x", "1"}, {"path", "/other"}}));
  auto body = parse_bytes_request(
      "tavlin-app://localhost/__bytes/write_sync_body?path=%2Fw%2Fs.pdf&workspace_id=ws%2D1&body_hash=ab%26c&flag");
  ASSERT_TRUE(body && *body);
  // %2D decodes to "-", the encoded "&" stays within body_hash, and a bare name such as flag gets
  // an empty value.
  EXPECT_EQ((*body)->params, (Params{{"workspace_id", "ws-1"}, {"body_hash", "ab&c"}, {"flag", ""}}));
  // These are under the bytes prefix but lack a query, a path value or a command, or have a slash
  // in the command. Each must give an error and not an empty optional, which would pass it on as
  // an asset.
  for (const char* bad : {"tavlin-app://localhost/__bytes/read_file", "tavlin-app://localhost/__bytes/read_file?path=",
                          "tavlin-app://localhost/__bytes/?path=%2Fa", "tavlin-app://localhost/__bytes/a/b?path=%2Fa"}) {
    auto refused = parse_bytes_request(bad);
    ASSERT_TRUE(refused) << bad;
    EXPECT_FALSE(*refused) << bad;
  }
}

TEST(Ipc, only_the_app_pages_own_bytes_requests_count_as_the_app_origin) {
  // The callers below hold views into this string, so it must outlive the table.
  const std::string key = "0123456789abcdef";
  const std::string_view page = "tavlin-app://localhost/index.html";
  // A failed check never answers the app's own origin, even when the request names it: the answer
  // is then "null", as otherwise naming it would be enough. A foreign origin is returned as named.
  // The wrong key differs only in the case of its last letter, and the short one is a prefix of
  // the real key.
  struct Case {
    const char* what;
    BytesCaller caller;
    std::string origin;
  } cases[] = {
      {"the app's page", {"POST", page, std::nullopt, key}, std::string(kOrigin)},
      {"the app's page with its Origin", {"POST", page, kOrigin, key}, std::string(kOrigin)},
      {"no key, naming the app's origin", {"POST", page, kOrigin, std::nullopt}, "null"},
      {"a wrong key", {"POST", page, std::nullopt, "0123456789abcdeF"}, "null"},
      {"a short key", {"POST", page, std::nullopt, "0123"}, "null"},
      {"another origin", {"POST", page, "https://evil.example", key}, "https://evil.example"},
      {"an opaque origin", {"POST", page, "null", key}, "null"},
      {"a GET", {"GET", page, std::nullopt, key}, "null"},
      {"a GET naming the app's origin", {"GET", page, kOrigin, key}, "null"},
      {"a view on another page", {"POST", "https://evil.example/", std::nullopt, key}, "null"},
      {"no view", {"POST", "", std::nullopt, key}, "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(bytes_caller_origin(c.caller, key), c.origin) << c.what;
  // A shell without a key yet lets nothing through.
  EXPECT_EQ(bytes_caller_origin({"POST", page, std::nullopt, ""}, ""), "null");
}

TEST(Ipc, the_page_script_sends_bytes_with_its_key_to_the_bytes_path) {
  std::string s = page_script("main", "k1");
  // The prefix and the header name are spelled out here, so changing either constant in the header
  // means changing these lines too.
  EXPECT_NE(s.find(R"(var BYTES = "tavlin-app://localhost/__bytes/";)"), std::string::npos);
  EXPECT_NE(s.find(R"(var KEY_HEADER = "X-Tavlin-Key";)"), std::string::npos);
  EXPECT_EQ(s.find("@BYTES@"), std::string::npos);
}

}  // namespace
}  // namespace tavlin::shell::ipc
