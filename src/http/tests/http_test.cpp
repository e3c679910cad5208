/*
 * Runs the HTTP client against a fake server and checks both sides of each exchange: what the
 * client returned and what the server recorded. A FakeServer takes a lambda that picks the answer
 * from the request, and make_client builds the client under test with the options that matter for
 * the case. Streamed answers are held open by hold_until_peer_leaves, so the client has to end
 * those transfers itself through a handler, a stop token or a timeout. The span tests route the
 * process-wide diagnostics into DiagnosticsCapture, which has to be in place before the requests
 * are sent.
 */
#include "http/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "fake_server.h"
#include "lib/diagnostics.h"

namespace tavlin::http {
namespace {

using namespace std::chrono_literals;
using testing::FakeRequest;
using testing::FakeResponse;
using testing::FakeServer;
using testing::FakeStream;

FakeResponse reply(int status, std::vector<std::pair<std::string, std::string>> headers, std::string body) {
  FakeResponse r;
  r.status = status;
  r.headers = std::move(headers);
  r.body = std::move(body);
  return r;
}

// The default is a wrapped client without a total timeout, so tests that pass no options go
// through the middleware chain as well. Tests of unwrapped behaviour pass
// attachment_client_options().
std::shared_ptr<Client> make_client(ClientOptions options = model_client_options()) {
  auto c = Client::create(std::move(options));
  EXPECT_TRUE(c.ok());
  return *c;
}

// Keeps a streamed answer open until the client goes away, bounded so a broken client cannot
// hang the fake.
void hold_until_peer_leaves(FakeStream& out, std::chrono::milliseconds bound = 5s) {
  // The 5 s default has to stay well above the time limits the tests assert (3 s in the stop token
  // test). Otherwise a stream ended by this bound could pass for one the client ended.
  auto until = std::chrono::steady_clock::now() + bound;
  while (!out.peer_closed() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
}

// An id with a line feed, carriage return, NUL or delete byte is dropped whole, not trimmed, and
// the request still goes out and gets its 200. A tab and bytes above 0x7f pass unchanged.
TEST(HttpClient, RequestIdHeaderIsSentOnlyWhenEveryByteIsUsable) {
  FakeServer server([](const FakeRequest&) { return reply(200, {}, "ok"); });
  auto client = make_client();
  struct Case {
    const char* name;
    std::optional<std::string> id;
    std::optional<std::string> expected;
  };
  const std::string uuid = "01890a5d-ac96-774b-bcce-b302099a8057";
  // The NUL case needs the explicit length 5: built from the bare literal, the string would end at
  // the NUL and become "ab", a perfectly sendable id. The empty id differs from the absent one: it
  // is sent as a header with an empty value.
  const Case cases[] = {
      {"uuid v7", uuid, uuid},
      {"none attached", std::nullopt, std::nullopt},
      {"line feed", "abc\ndef", std::nullopt},
      {"carriage return", "abc\rdef", std::nullopt},
      {"nul", std::string("ab\0cd", 5), std::nullopt},
      {"delete byte", "ab\x7f", std::nullopt},
      {"horizontal tab", "ab\tcd", "ab\tcd"},
      {"non-ascii letter", "req-\xc3\xa9t\xc3\xa9", "req-\xc3\xa9t\xc3\xa9"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    Request r;
    r.url = server.base_url() + "/id";
    r.request_id = c.id;
    auto res = client->send(r);
    ASSERT_TRUE(res.ok()) << c.name << ": " << res.error().message;
    EXPECT_EQ(res->status, 200) << c.name;
    // send() blocks until the answer is read and nothing else uses this server, so the last
    // recorded request is the one from this iteration.
    auto seen = server.requests().back();
    EXPECT_EQ(seen.header("x-request-id"), c.expected) << c.name;
  }
}

TEST(HttpClient, RequestIdReplacesAHeaderTheRequestAlreadyCarries) {
  FakeServer server([](const FakeRequest&) { return reply(200, {}, ""); });
  auto client = make_client();
  Request r;
  r.url = server.base_url() + "/";
  r.headers = {{"X-Request-Id", "from-header"}, {"Accept", "text/plain"}};
  r.request_id = "from-extension";
  ASSERT_TRUE(client->send(r).ok());
  auto seen = server.requests().back();
  int count = 0;
  // Counts the raw entries, because a lookup by name yields a single value and would hide a second
  // header sent next to the first.
  for (const auto& [k, v] : seen.headers) count += k == "x-request-id";
  EXPECT_EQ(count, 1);
  EXPECT_EQ(seen.header("x-request-id"), "from-extension");
  EXPECT_EQ(seen.header("accept"), "text/plain");

  // A request id that cannot be sent leaves the caller's own header alone.
  r.request_id = "bad\nid";
  // This holds only if the id is checked before the caller's header is taken out; removing it
  // first would leave the request with no id at all.
  ASSERT_TRUE(client->send(r).ok());
  EXPECT_EQ(server.requests().back().header("x-request-id"), "from-header");
}

TEST(HttpClient, UnwrappedClientSendsNoRequestId) {
  FakeServer server([](const FakeRequest&) { return reply(200, {}, ""); });
  auto client = make_client(attachment_client_options());
  Request r;
  r.url = server.base_url() + "/";
  // Without the request id layer the field is simply ignored: the request succeeds and carries no
  // such header.
  r.request_id = "abc";
  ASSERT_TRUE(client->send(r).ok());
  EXPECT_EQ(server.requests().back().header("x-request-id"), std::nullopt);
}

TEST(HttpClient, SendsMethodHeadersAndBodyAndReadsTheAnswer) {
  FakeServer server([](const FakeRequest& req) {
    // Echoes method, target and body back, so the assertions on the response also prove what
    // arrived, including the query string.
    return reply(201, {{"X-Echo", req.method + " " + req.target}}, "got:" + req.body);
  });
  ClientOptions o = connector_client_options();
  o.user_agent = "Morva/0.1.8";
  auto client = make_client(o);
  // One client sends all four methods in turn, so settings left over from one transfer would show
  // up in the next.
  for (const char* method : {"POST", "PUT", "PATCH", "DELETE"}) {
    Request r;
    r.method = method;
    r.url = server.base_url() + "/items?q=1";
    r.headers = {{"Content-Type", "application/json"}, {"X-Empty", ""}};
    r.body = R"({"a":1})";
    auto res = client->send(r);
    ASSERT_TRUE(res.ok()) << method << ": " << res.error().message;
    EXPECT_EQ(res->status, 201);
    EXPECT_EQ(res->body, R"(got:{"a":1})");
    EXPECT_EQ(res->header("x-echo"), std::string(method) + " /items?q=1");
    auto seen = server.requests().back();
    EXPECT_EQ(seen.method, method);
    EXPECT_EQ(seen.header("content-type"), "application/json");
    // libcurl takes "Name:" with nothing after it as an order to remove that header, so an empty
    // value needs its special form "Name;" to be sent.
    EXPECT_EQ(seen.header("x-empty"), "");
    EXPECT_EQ(seen.header("user-agent"), "Morva/0.1.8");
    // libcurl can add "Expect: 100-continue" to requests with a body by itself and then wait for
    // an interim answer, so its absence is pinned here.
    EXPECT_EQ(seen.header("expect"), std::nullopt);
  }
}

TEST(HttpClient, MalformedHeadersAreRefusedBeforeSending) {
  FakeServer server([](const FakeRequest&) { return reply(200, {}, ""); });
  auto client = make_client();
  // The first value would end its own header line and smuggle in a second header; the other two
  // names, one with a space and one empty, are not valid header names. ErrorKind has no value of
  // its own for this, so Transport is reported.
  for (Headers h : {Headers{{"X-A", "v\r\nX-Injected: 1"}}, Headers{{"Bad Name", "v"}}, Headers{{"", "v"}}}) {
    Request r;
    r.url = server.base_url() + "/";
    r.headers = h;
    auto res = client->send(r);
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().kind, ErrorKind::Transport);
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpClient, StreamDeliversHeadThenChunksInOrder) {
  FakeServer server([](const FakeRequest&) {
    FakeResponse r;
    r.headers = {{"Content-Type", "text/event-stream"}};
    r.stream = [](FakeStream& out) {
      for (int i = 0; i < 3; ++i) {
        out.write("data: " + std::to_string(i) + "\n\n");
        // The pause makes it likely that the three events arrive as separate chunks, though the
        // test does not depend on it.
        std::this_thread::sleep_for(20ms);
      }
    };
    return r;
  });
  auto client = make_client();
  Request r;
  r.method = "POST";
  r.url = server.base_url() + "/v1/messages";
  r.body = "{}";
  std::vector<std::string> order;
  std::string body;
  StreamHandlers h;
  h.on_head = [&](long status, const Headers& headers) {
    order.push_back("head " + std::to_string(status) + " " + find_header(headers, "content-type").value_or("?"));
    return true;
  };
  h.on_data = [&](std::string_view chunk) {
    // Chunk boundaries are up to the network, so a run of chunks is recorded as one "data" entry
    // and only the order of head and body is compared. back() needs a non-empty vector, which
    // holds because on_head pushes first.
    if (order.back() != "data") order.push_back("data");
    body += chunk;
    return true;
  };
  auto res = client->stream(r, h);
  ASSERT_TRUE(res.ok()) << res.error().message;
  EXPECT_EQ(res->status, 200);
  EXPECT_FALSE(res->stopped_by_handler);
  EXPECT_EQ(order, (std::vector<std::string>{"head 200 text/event-stream", "data"}));
  EXPECT_EQ(body, "data: 0\n\ndata: 1\n\ndata: 2\n\n");
}

TEST(HttpClient, HandlerCanStopTheStreamWithoutAnError) {
  FakeServer server([](const FakeRequest&) {
    FakeResponse r;
    r.status = 500;
    r.stream = [](FakeStream& out) {
      out.write("first");
      hold_until_peer_leaves(out);
    };
    return r;
  });
  auto client = make_client();
  Request r;
  r.url = server.base_url() + "/";
  // The first pass stops in on_head, so on_data must not run (0 chunks); the second lets the head
  // through and stops at the first chunk (1 chunk). The status 500 shows that an HTTP error status
  // is not turned into an Error either.
  for (bool stop_at_head : {true, false}) {
    StreamHandlers h;
    int chunks = 0;
    h.on_head = [&](long, const Headers&) { return !stop_at_head; };
    h.on_data = [&](std::string_view) {
      ++chunks;
      return false;
    };
    auto res = client->stream(r, h);
    ASSERT_TRUE(res.ok()) << res.error().message;
    EXPECT_TRUE(res->stopped_by_handler);
    EXPECT_EQ(res->status, 500);
    EXPECT_EQ(chunks, stop_at_head ? 0 : 1);
  }
}

TEST(HttpClient, StopTokenAbortsARunningStreamAtOnce) {
  FakeServer server([](const FakeRequest&) {
    FakeResponse r;
    r.stream = [](FakeStream& out) {
      out.write("first");
      hold_until_peer_leaves(out);
    };
    return r;
  });
  auto client = make_client();
  Request r;
  r.url = server.base_url() + "/";
  std::stop_source source;
  // Atomic because the canceller thread polls it while the stream's handler sets it.
  std::atomic<bool> got_first{false};
  StreamHandlers h;
  // on_head stays empty here, so the client has to check for a missing handler: calling an empty
  // std::function throws.
  h.on_data = [&](std::string_view) {
    got_first = true;
    return true;
  };
  std::thread canceller([&] {
    // The bound makes the thread finish, and join() return, even if no chunk ever arrives; the
    // stop is requested in either case.
    auto until = std::chrono::steady_clock::now() + 5s;
    while (!got_first && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    source.request_stop();
  });
  auto started = std::chrono::steady_clock::now();
  auto res = client->stream(r, h, source.get_token());
  auto took = std::chrono::steady_clock::now() - started;
  canceller.join();
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().kind, ErrorKind::Cancelled);
  EXPECT_TRUE(got_first);
  EXPECT_LT(took, 3s);  // well below the fake's hold bound: the loop did not wait it out

  // A token stopped before the call fails without a request.
  std::size_t before = server.request_count();
  // A stop source cannot be reset, so its tokens stay stopped and this call must fail before
  // anything is sent.
  auto again = client->send(r, source.get_token());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(server.request_count(), before);
}

TEST(HttpClient, IdleTimeoutEndsAStreamThatGoesQuiet) {
  FakeServer server([](const FakeRequest&) {
    FakeResponse r;
    r.stream = [](FakeStream& out) {
      out.write("first");
      hold_until_peer_leaves(out);
    };
    return r;
  });
  auto client = make_client();
  Request r;
  r.url = server.base_url() + "/";
  // These options set no total timeout, so only the idle limit can end the transfer. Bytes
  // delivered before the silence stay with the caller, hence "first" in body despite the error.
  r.idle_timeout = 150ms;
  std::string body;
  StreamHandlers h;
  h.on_data = [&](std::string_view c) {
    body += c;
    return true;
  };
  auto res = client->stream(r, h);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().kind, ErrorKind::IdleTimeout);
  EXPECT_EQ(body, "first");
}

TEST(HttpClient, TotalTimeoutAndBodyCap) {
  FakeServer server([](const FakeRequest& req) {
    FakeResponse r;
    if (req.path() == "/slow") {
      r.stream = [](FakeStream& out) { hold_until_peer_leaves(out); };
    } else {
      r.body = std::string(100, 'x');
    }
    return r;
  });
  ClientOptions o = signin_client_options();
  EXPECT_EQ(o.total_timeout, 10000ms);
  auto client = make_client(o);

  Request slow;
  slow.url = server.base_url() + "/slow";
  // Overrides the client's 10 s for this request alone.
  slow.total_timeout = 150ms;
  auto res = client->send(slow);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().kind, ErrorKind::Timeout);

  Request big;
  big.url = server.base_url() + "/big";
  // The cap is inclusive: the 100-byte body fails with a cap of 10 and passes with a cap of
  // exactly 100.
  big.max_body_bytes = 10;
  res = client->send(big);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().kind, ErrorKind::TooLarge);
  big.max_body_bytes = 100;
  res = client->send(big);
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res->body.size(), 100u);
}

TEST(HttpClient, RefusedConnectionIsAConnectError) {
  auto client = make_client();
  Request r;
  r.url = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port()) + "/";
  auto res = client->send(r);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().kind, ErrorKind::Connect);
}

TEST(HttpClient, OnlyHttpAndHttpsAreFetched) {
  FakeServer server([](const FakeRequest&) { return reply(200, {}, ""); });
  auto client = make_client();
  std::string port = std::to_string(server.port());
  // libcurl can speak several of these schemes, so the client has to refuse them itself. The last
  // entry has an allowed scheme but no host, and is invalid all the same.
  for (const std::string& url : std::vector<std::string>{"ftp://127.0.0.1:" + port + "/x", "file:///etc/passwd", "gopher://127.0.0.1:" + port + "/",
                          "dict://127.0.0.1:" + port + "/", "not a url", "", "http://"}) {
    Request r;
    r.url = url;
    auto res = client->send(r);
    ASSERT_FALSE(res.ok()) << url;
    EXPECT_EQ(res.error().kind, ErrorKind::InvalidUrl) << url;
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpClient, RedirectsAreFollowedOnlyWhenAskedAndOnlyToHttp) {
  FakeServer server([](const FakeRequest& req) {
    if (req.path() == "/start") return reply(302, {{"Location", "/end"}}, "moved");
    if (req.path() == "/to-file") return reply(302, {{"Location", "file:///etc/passwd"}}, "");
    return reply(200, {{"X-Where", "end"}}, "arrived");
  });
  Request r;
  r.url = server.base_url() + "/start";

  auto plain = make_client();
  auto res = plain->send(r);
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res->status, 302);
  EXPECT_EQ(res->header("location"), "/end");
  // One request in total shows that the 302 was handed back as the answer and "/end" was never
  // fetched.
  EXPECT_EQ(server.request_count(), 1u);

  ClientOptions o;
  o.follow_redirects = true;
  auto following = make_client(o);
  res = following->send(r);
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "arrived");
  EXPECT_EQ(res->header("x-where"), "end");
  // libcurl passes on the header lines of each hop, so those of the 302 must be discarded when the
  // next response begins; otherwise its Location would appear here.
  EXPECT_EQ(res->header("location"), std::nullopt);
  EXPECT_EQ(res->url, server.base_url() + "/end");

  r.url = server.base_url() + "/to-file";
  // The scheme rule applies to each redirect target too, and gives the same InvalidUrl as a direct
  // request for that URL.
  res = following->send(r);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().kind, ErrorKind::InvalidUrl);
}

TEST(HttpClient, OneClientServesManyThreadsAtOnce) {
  FakeServer server([](const FakeRequest& req) { return reply(200, {}, req.target); });
  auto client = make_client();
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int j = 0; j < 5; ++j) {
        Request r;
        r.url = server.base_url() + "/" + std::to_string(i) + "-" + std::to_string(j);
        auto res = client->send(r);
        // Each path is unique and echoed as the body, so a response delivered to the wrong thread
        // is not counted. 8 threads with 5 requests each make the 40 expected below.
        if (res.ok() && res->body == "/" + std::to_string(i) + "-" + std::to_string(j)) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, 40);
}

TEST(HttpUrls, FetchableAndLoopback) {
  struct Case {
    const char* url;
    bool fetchable;
    bool fetchable_loopback_only;
    bool loopback;
  };
  const Case cases[] = {
      {"https://api.example.com/v1", true, true, false},
      {"http://api.example.com/v1", true, false, false},
      {"http://127.0.0.1:8080/x", true, true, true},
      {"http://127.1.2.3/", true, true, true},
      {"http://localhost:3000", true, true, true},
      {"http://[::1]:9/", true, true, true},
      {"HTTP://LOCALHOST/", true, true, true},
      {"http://128.0.0.1/", true, false, false},
      {"http://localhost.example.com/", true, false, false},
      {"ftp://127.0.0.1/", false, false, true},
      {"javascript:alert(1)", false, false, false},
      {"", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_fetchable_url(c.url), c.fetchable) << c.url;
    EXPECT_EQ(is_fetchable_url(c.url, true), c.fetchable_loopback_only) << c.url;
    EXPECT_EQ(is_loopback_url(c.url), c.loopback) << c.url;
  }
}

// Captures the diagnostics output for the duration of a test.
class DiagnosticsCapture {
 public:
  // Diagnostics are process-wide, so an earlier installation is removed first. The sink captures
  // `this`; the destructor uninstalls it before lines_ and mutex_ are destroyed.
  explicit DiagnosticsCapture(std::string_view filter) {
    diag::uninstall_for_testing();
    diag::Settings s;
    s.filter = *diag::Filter::parse(filter);
    s.colour = false;
    s.write = [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    };
    diag::install(std::move(s));
  }
  ~DiagnosticsCapture() { diag::uninstall_for_testing(); }
  std::vector<std::string> lines() {
    // Returns a copy made under the lock, so the caller can read it while further lines are still
    // being written.
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST(HttpRequestSpan, RecordsEachRequestOfAWrappedClient) {
  FakeServer server([](const FakeRequest&) { return reply(204, {}, ""); });
  DiagnosticsCapture capture(diag::kDefaultFilter);
  ClientOptions o;
  o.user_agent = "Morva/0.1.8";
  auto client = make_client(o);
  Request r;
  r.method = "POST";
  r.url = server.base_url() + "/secret-path?key=do-not-log";
  ASSERT_TRUE(client->send(r).ok());
  // Nothing listens on this port, so the second request fails without a response; its span must
  // still be closed and logged.
  r.url = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port()) + "/";
  ASSERT_FALSE(client->send(r).ok());

  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  const std::string port_field = "server.port=" + std::to_string(server.port());
  // A braced list in a range-for needs one element type, so port_field is passed as a C string
  // like the literals around it.
  for (std::string part : {" INFO tavlin::http::request: HTTP request: close", "http.request.method=POST",
                           "url.scheme=http", "server.address=127.0.0.1",
                           port_field.c_str(),
                           "user_agent.original=Morva/0.1.8", "otel.kind=client", "otel.name=POST",
                           "http.response.status_code=204", "time.busy="}) {
    EXPECT_NE(lines[0].find(part), std::string::npos) << part << " in " << lines[0];
  }
  // The span records scheme, host and port but neither path nor query, since those may carry keys.
  EXPECT_EQ(lines[0].find("do-not-log"), std::string::npos);
  EXPECT_EQ(lines[0].find("secret-path"), std::string::npos);
  EXPECT_EQ(lines[0].find('\x1b'), std::string::npos);
  EXPECT_NE(lines[1].find("error.message="), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("error.cause_chain="), std::string::npos) << lines[1];
  EXPECT_EQ(lines[1].find("http.response.status_code"), std::string::npos) << lines[1];
}

TEST(HttpRequestSpan, LeavesNoTraceWhenFilteredOrUnwrapped) {
  FakeServer server([](const FakeRequest&) { return reply(200, {}, ""); });
  Request r;
  r.url = server.base_url() + "/";
  {
    // Each capture lives in its own block: if both shared a scope, creating the second would
    // uninstall the first. With the filter at "error", the INFO line of a successful request is
    // suppressed.
    DiagnosticsCapture capture("error");
    ASSERT_TRUE(make_client()->send(r).ok());
    EXPECT_TRUE(capture.lines().empty());
  }
  {
    // This filter does let request spans through, as the previous test shows, so the silence here
    // comes from the client being unwrapped.
    DiagnosticsCapture capture(diag::kDefaultFilter);
    ASSERT_TRUE(make_client(attachment_client_options())->send(r).ok());
    EXPECT_TRUE(capture.lines().empty());
  }
}

}  // namespace
}  // namespace tavlin::http
