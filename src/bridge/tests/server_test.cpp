// The bridge over real loopback HTTP: caller checks, readiness, query validation, request
// envelopes, waits, error mapping and the create-source route, with a fake renderer.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <future>
#include <memory>

#include "bridge/tests/harness.h"

namespace tavlin::bridge::testing {
namespace {

// Starts a bridge on a loopback port, sends it real HTTP requests and compares statuses, bodies
// and emitted events with exact expected values. The forwarding routes need start() and then
// set_ready(); after that a request becomes an event whose correlation_id ties it to the reply
// that a renderer callback, set with set_renderer or answer_all, passes back through respond. The
// callback has to be in place before the request, because a request without a reply ends when its
// wait runs out. bridge_events() shows whether a request reached the renderer, and the pending
// tables in state_ show whether it left anything behind. State shared between a callback and the
// test body is held in atomics or under a mutex.
const Json kBitsSuccess = Json::parse(R"({"status":"success","workspace_id":"ws-1","bits":[]})");

// The length is fixed at 64 and the argument picks the repeated character. The result serves as a
// bearer value that differs from the token of the running bridge.
std::string token_of_length(char c) { return std::string(64, c); }

// Two rows fix the order of the checks. A foreign origin without a token answers 403 and not 401,
// so the origin is judged before the token; an unknown path without a token answers 401 and not
// 404, so the token is judged before the route.
TEST_F(BridgeTest, caller_checks_run_in_order_with_their_exact_answers) {
  start();
  const std::string host = "127.0.0.1:" + std::to_string(port_);
  const std::string bearer = "Bearer " + state_->token();
  std::string upper = state_->token();
  // toupper is defined only for values that fit an unsigned char (or EOF), so a plain char that
  // might be negative has to be cast first.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    std::string target;
    HeaderList headers;
    unsigned status;
    // Rows that leave this out are sent as HTTP/1.1. The row with neither host nor origin uses
    // HTTP/1.0, because HTTP/1.1 requires a Host header.
    std::string version = "HTTP/1.1";
  };
  // The host is compared as a whole name, in lower case, with the port text ignored: localhost:abc
  // passes, while LOCALHOST and a longer domain that starts with localhost are refused. A
  // non-ASCII byte refuses the header even when it stands in the port part. Origins follow the
  // same name rule after an http or https scheme, and the text "null" counts as a foreign origin.
  // In the 401 rows the host is acceptable, so only the token or the scheme can be the cause.
  const std::vector<Case> cases = {
      {"valid token", "/health", {{"Host", host}, {"Authorization", bearer}}, 200},
      {"no token", "/health", {{"Host", host}}, 401},
      {"empty authorization", "/health", {{"Host", host}, {"Authorization", ""}}, 401},
      {"lower-case scheme", "/health", {{"Host", host}, {"Authorization", "bearer " + state_->token()}}, 401},
      {"bare scheme", "/health", {{"Host", host}, {"Authorization", "Bearer "}}, 401},
      {"two spaces", "/health", {{"Host", host}, {"Authorization", "Bearer  " + state_->token()}}, 401},
      {"upper-case token", "/health", {{"Host", host}, {"Authorization", "Bearer " + upper}}, 401},
      {"token of an earlier run", "/health", {{"Host", host}, {"Authorization", "Bearer " + token_of_length('a')}}, 401},
      {"token cut short", "/health", {{"Host", host}, {"Authorization", bearer.substr(0, bearer.size() - 1)}}, 401},
      {"token with a suffix", "/health", {{"Host", host}, {"Authorization", bearer + "0"}}, 401},
      {"localhost with any port text", "/health", {{"Host", "localhost:abc"}, {"Authorization", bearer}}, 200},
      {"bracketed v6 loopback", "/health", {{"Host", "[::1]:1"}, {"Authorization", bearer}}, 200},
      {"foreign host", "/health", {{"Host", "evil.example"}, {"Authorization", bearer}}, 403},
      {"host in capitals", "/health", {{"Host", "LOCALHOST"}, {"Authorization", bearer}}, 403},
      {"other loopback address", "/health", {{"Host", "127.0.0.2"}, {"Authorization", bearer}}, 403},
      {"loopback name as a domain prefix", "/health", {{"Host", "localhost.evil.example"}, {"Authorization", bearer}}, 403},
      {"host with a non-ASCII byte", "/health", {{"Host", "localhost:\xc3\xa9"}, {"Authorization", bearer}}, 403},
      {"origin with port", "/health", {{"Host", host}, {"Origin", "http://localhost:3000"}, {"Authorization", bearer}}, 200},
      {"https v6 origin with path", "/health", {{"Host", host}, {"Origin", "https://[::1]/x"}, {"Authorization", bearer}}, 200},
      {"origin in capitals", "/health", {{"Host", host}, {"Origin", "http://LOCALHOST"}, {"Authorization", bearer}}, 403},
      {"origin as domain prefix", "/health", {{"Host", host}, {"Origin", "http://localhost.evil.example"}, {"Authorization", bearer}}, 403},
      {"null origin", "/health", {{"Host", host}, {"Origin", "null"}, {"Authorization", bearer}}, 403},
      {"foreign origin is refused before the token", "/health", {{"Host", host}, {"Origin", "https://evil.example"}}, 403},
      {"neither host nor origin", "/health", {{"Authorization", bearer}}, 200, "HTTP/1.0"},
      {"unknown path with token", "/nope", {{"Host", host}, {"Authorization", bearer}}, 404},
      {"unknown path without token", "/nope", {{"Host", host}}, 401},
      {"status without token", "/status", {{"Host", host}}, 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = send_raw(port_, request_text("GET", c.target, c.headers, "", c.version));
    EXPECT_EQ(r.status, c.status);
    // Refusals carry no body, so the status is all the caller learns from the answer's content.
    if (c.status == 401 || c.status == 403 || c.status == 404) {
      EXPECT_EQ(r.body, "");
    }
    if (c.status == 200) {
      EXPECT_EQ(r.body, R"({"ok":true})");
    }
    // This holds for the accepted origins too. Without that header a browser does not let a page
    // of another origin read the answer, even when the status is 200.
    EXPECT_EQ(r.headers.count("access-control-allow-origin"), 0u);
  }
}

// Callers that open connections and never finish a request head must not use up the app's
// descriptors or keep an agent out: while they hold all the slots a connection without the token
// may take, a newcomer closes the one that has waited longest (once it has had a short while),
// the others are dropped after the short first-head wait, and an authorised connection keeps
// its own.
TEST_F(BridgeTest, idle_unauthorised_connections_are_capped_and_dropped_quickly) {
  // Of 8 connections 2 are set aside for callers with the token, which leaves 6 for the rest. The
  // 20 connections opened below therefore need at most four waves (6 + 6 + 6 + 2) of 300 ms each,
  // about 1.2 s, and that is why the total is held under 2 s.
  BridgeOptions options = short_waits();
  options.max_connections = 8;
  options.authorised_share = 2;
  options.first_header_wait = 300ms;
  start(options);
  namespace asio = boost::asio;
  // This context is not run in the test: the connects, writes and reads here are blocking calls,
  // so it serves only to construct the sockets.
  asio::io_context io;
  // Seconds until the bridge closes the connection.
  auto closed_after = [](asio::ip::tcp::socket& s) {
    // Bounds recv at 3 seconds. Without it a connection that the bridge keeps open would hang the
    // test instead of failing it.
    timeval tv{3, 0};
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    auto t0 = std::chrono::steady_clock::now();
    char c;
    ssize_t n = ::recv(s.native_handle(), &c, 1, 0);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // End of stream, or a reset (the request bytes were never read): closed either way.
    const bool closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    // 99.0 means "not closed" and lies far above the 3.0 limit the caller checks. It is returned
    // for a receive timeout and also when a byte arrives, since an answer to an unfinished head is
    // not a close.
    return closed ? secs : 99.0;
  };
  // The sockets must stay open on this side until they have been measured; destroying one would
  // close it here, and nothing could be learned about the bridge. clear() below then closes them
  // all before the next request is made.
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> idle;
  for (int i = 0; i < 20; ++i) {
    auto s = std::make_unique<asio::ip::tcp::socket>(io);
    s->connect({asio::ip::address_v4::loopback(), port_});
    // The text stops in the middle of the Host line and has no blank line, so the head is never
    // complete and no token is ever presented.
    asio::write(*s, asio::buffer(std::string("GET /health HTTP/1.1\r\nHost: 127.0.0.1")));
    idle.push_back(std::move(s));
  }
  // Six at a time hold the slots for connections without the token, each for a short while
  // (closed for a newcomer, or when its wait for a head is over); the others wait their turn in
  // the listen queue. All are closed soon, in waves.
  const auto t0 = std::chrono::steady_clock::now();
  // The clock for each connection starts only when its turn comes, after the earlier ones have
  // been seen closed. A single result therefore says little about the whole span, which is checked
  // separately on the next line.
  for (std::size_t i = 0; i < idle.size(); ++i) EXPECT_LT(closed_after(*idle[i]), 3.0) << "connection " << i;
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 2.0);
  idle.clear();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(get("/health").status, 200u);

  // One authorised request, then a pause longer than the first-head wait, then another on the
  // same connection: it is still served.
  asio::ip::tcp::socket agent(io);
  agent.connect({asio::ip::address_v4::loopback(), port_});
  const std::string request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                              "\r\nAuthorization: Bearer " + state_->token() + "\r\n\r\n";
  namespace http = boost::beast::http;
  // The buffer is shared by both rounds because a Beast read may take in bytes beyond the current
  // message, and these must be kept for the next read on the same connection. The response object,
  // by contrast, has to be new each time.
  boost::beast::flat_buffer buffer;
  for (int i = 0; i < 2; ++i) {
    // 600 ms is twice the 300 ms first-head wait, so a bridge that still applied that wait to this
    // connection would have closed it and the second read would fail.
    if (i == 1) std::this_thread::sleep_for(600ms);
    asio::write(agent, asio::buffer(request));
    http::response<http::string_body> res;
    boost::system::error_code ec;
    http::read(agent, buffer, res, ec);
    ASSERT_FALSE(ec) << "request " << i << ": " << ec.message();
    EXPECT_EQ(res.result_int(), 200u);
  }
}

// Any local process can open connections without the token and hold them, idle or sending a
// byte now and then, reopening each as it is closed: an agent with the token is still answered
// on a new connection every time.
TEST_F(BridgeTest, an_agent_is_answered_while_a_thousand_idle_and_slow_connections_are_held) {
  constexpr int kHeld = 1000;
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  // The bridge runs in this same process, so each held connection uses two descriptors, one per
  // end: 1000 connections need 2000. The soft limit is raised to 4000 or to the hard limit,
  // whichever is lower, as a process may do without privileges. When even that leaves fewer than
  // 2000, the test is skipped, since it could not hold its connections.
  if (files.rlim_cur < 2 * kHeld) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4 * kHeld);
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  if (files.rlim_cur < 2 * kHeld) GTEST_SKIP() << "this process may open only " << files.rlim_cur << " files";
  BridgeOptions options = short_waits();
  // The default limits are set explicitly in place of whatever short_waits() chose, so the promise
  // is checked with the values a bridge has when nobody overrides them.
  options.max_connections = kMaxConnectionsDefault;
  options.authorised_share = kAuthorisedShareDefault;
  options.first_header_wait = kFirstHeaderWaitDefault;
  start(options);

  namespace asio = boost::asio;
  using asio::ip::tcp;
  asio::io_context io;
  // Both are shared between threads: the coroutines on the holders thread read stop and raise
  // opened, while the test body sets the one and reads the other.
  std::atomic<bool> stop{false};
  std::atomic<int> opened{0};
  const tcp::endpoint bridge{asio::ip::address_v4::loopback(), port_};
  // Half of them send nothing, half a byte of a request head every 100 ms; each connects again
  // as soon as the bridge closes it.
  auto hold = [&](bool slow) -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    const std::string head = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Never-Ends: ";
    while (!stop) {
      tcp::socket socket(executor);
      boost::system::error_code ec;
      co_await socket.async_connect(bridge, asio::redirect_error(asio::use_awaitable, ec));
      if (!ec) ++opened;
      if (!ec && slow) {
        for (std::size_t i = 0; !stop && !ec; ++i) {
          // One byte goes out per round. The head is 53 bytes long, so from index 52 onwards min()
          // keeps choosing its last character, a space: the header value goes on growing and the
          // head never ends.
          co_await asio::async_write(socket, asio::buffer(&head[std::min(i, head.size() - 1)], 1), asio::redirect_error(asio::use_awaitable, ec));
          asio::steady_timer pause(executor, 100ms);
          co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
      } else if (!ec) {
        char c;
        // The bridge has nothing to answer, so this read finishes when the connection is closed.
        // The outer loop then comes round and connects with a new socket.
        co_await socket.async_read_some(asio::buffer(&c, 1), asio::redirect_error(asio::use_awaitable, ec));
      } else {
        // A refused connect returns at once; the pause keeps the loop from spinning on the thread
        // that all the other holders share.
        asio::steady_timer pause(executor, 20ms);
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
    }
  };
  // Odd numbers are slow and even ones idle. A coroutine made from a lambda reaches its captures
  // through the closure object, so hold must stay alive for as long as any of them can still run,
  // which is until the join below.
  for (int i = 0; i < kHeld; ++i) asio::co_spawn(io, hold(i % 2 == 1), asio::detached);
  std::thread holders([&io] { io.run(); });
  // Waits up to 10 s (1000 rounds of 10 ms) for the connections to be up. A connect counts once
  // the TCP handshake is done, and the kernel can finish that while the connection is still in the
  // listen queue, so this number may exceed what the bridge has accepted.
  for (int i = 0; i < 1000 && opened < kHeld; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_GE(opened.load(), kHeld);

  // Requests over fresh connections, for a while longer than the first-head wait, so the held
  // connections are closed and reopened meanwhile.
  std::vector<double> seconds;
  int answered = 0;
  // The span is measured from the default first-head wait, so it grows with that constant and
  // always covers at least two rounds of closing.
  const auto until = std::chrono::steady_clock::now() + 2 * kFirstHeaderWaitDefault + 500ms;
  while (std::chrono::steady_clock::now() < until) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = get("/health");
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    answered += r.status == 200u;
  }
  // Connects beyond the first 1000 are repeats, given that every holder got through once. It is
  // read before stop is set, so that connects during the shutdown are not counted.
  const int reopened = opened.load() - kHeld;
  stop = true;
  // Setting the flag is not enough: a coroutine suspended in a read would not wake to see it.
  // Stopping the context makes run() return, and the join then guarantees that no coroutine
  // touches the locals any more.
  io.stop();
  holders.join();
  std::sort(seconds.begin(), seconds.end());
  // Both are plain index picks from the sorted times: with 200 requests, p50 is element 100 and
  // p99 element 198. The indices are in range for any non-empty list, and the list is not empty
  // because the loop above runs at least once.
  const double p50 = seconds[seconds.size() / 2], p99 = seconds[seconds.size() * 99 / 100];
  std::printf("agent requests: %zu, answered %d; p50 %.1f ms, p99 %.1f ms, longest %.1f ms; held connections reopened %d times\n",
              seconds.size(), answered, p50 * 1000, p99 * 1000, seconds.back() * 1000, reopened);
  EXPECT_EQ(answered, static_cast<int>(seconds.size()));
  EXPECT_GT(reopened, 0) << "the held connections were closed by the bridge and opened again";
}

TEST_F(BridgeTest, declared_body_over_the_limit_answers_413_before_any_other_check) {
  start();
  // The length is one byte over 4 MiB (4194304), and no body follows, so the answer must come from
  // the declared number alone. The foreign host and the missing token would each earn a refusal of
  // their own, which shows that the size is judged first.
  std::string over = "GET /health HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 4194305\r\n\r\n";
  auto r = send_raw(port_, over);
  EXPECT_EQ(r.status, 413u);
  EXPECT_EQ(r.body, "length limit exceeded");
  EXPECT_EQ(r.content_type, "text/plain; charset=utf-8");

  // Exactly 4 MiB still passes, so the limit is inclusive. The request is also otherwise
  // acceptable, and a body on a GET is no reason to refuse it.
  std::string exact(4194304, 'x');
  auto ok = send_raw(port_, request_text("GET", "/health",
                                         {{"Host", "localhost"}, {"Authorization", "Bearer " + state_->token()}}, exact));
  EXPECT_EQ(ok.status, 200u);
}

TEST_F(BridgeTest, chunked_body_growing_past_the_limit_is_cut_off) {
  start();
  std::string req = "POST /sources HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + state_->token() +
                    "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Five chunks of 1 MiB make 5 MiB. Four would reach the limit exactly and be allowed; the fifth
  // crosses it. With no Content-Length there is no number to refuse in advance, so the bridge has
  // to count while it reads, and that path has its own message.
  const std::string chunk(1024 * 1024, 'a');
  char size[32];
  // Chunk sizes are written in hexadecimal: 1048576 bytes becomes 100000.
  std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
  for (int i = 0; i < 5; ++i) req += size + chunk + "\r\n";
  req += "0\r\n\r\n";
  auto r = send_raw(port_, req);
  EXPECT_EQ(r.status, 413u);
  EXPECT_EQ(r.body, "Failed to buffer the request body: length limit exceeded");
}

TEST_F(BridgeTest, wrong_method_on_a_known_path_answers_405) {
  start();
  // The token is sent so that the method is really what decides; without it the answer would
  // already be 401.
  auto r = send_raw(port_, request_text("DELETE", "/bits", {{"Host", "localhost"}, {"Authorization", "Bearer " + state_->token()}}));
  EXPECT_EQ(r.status, 405u);
}

// HEAD answers what GET would, head only: the same status and headers, no body.
TEST_F(BridgeTest, head_answers_the_get_head_without_a_body) {
  start();
  namespace asio = boost::asio;
  // Returns the raw text of the answer, read until the connection ends. A parser that knows HEAD
  // has no body could hide stray bytes after the head; here they would show up in the length.
  auto head_of = [&](const std::string& target) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::address_v4::loopback(), port_});
    // If the bridge left the connection open, the read would end after 10 s with what had arrived
    // so far instead of blocking for good.
    timeval tv{10, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    asio::write(socket, asio::buffer(request_text(
                            "HEAD", target, {{"Host", "localhost"}, {"Authorization", "Bearer " + state_->token()}})));
    std::string all;
    char chunk[4096];
    boost::system::error_code ec;
    for (;;) {
      std::size_t n = socket.read_some(asio::buffer(chunk), ec);
      if (ec) break;
      all.append(chunk, n);
    }
    return all;
  };
  for (const std::string target : {"/health", "/status"}) {
    SCOPED_TRACE(target);
    const std::string get_body = get(target).body;
    const std::string answer = head_of(target);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    auto end_of_head = answer.find("\r\n\r\n");
    ASSERT_NE(end_of_head, std::string::npos) << answer;
    // The 4 is the length of the blank-line marker itself, so nothing at all may follow it.
    EXPECT_EQ(answer.size(), end_of_head + 4) << "a body followed the head: " << answer;
    // The length still describes the body a GET would have carried: for /health that is the 11
    // bytes of {"ok":true}, although none of them are sent.
    EXPECT_NE(answer.find("Content-Length: " + std::to_string(get_body.size()) + "\r\n"), std::string::npos) << answer;
  }
  EXPECT_EQ(head_of("/nowhere").rfind("HTTP/1.1 404", 0), 0u);
  auto wrong = send_raw(port_, request_text("PUT", "/sources", {{"Host", "localhost"}, {"Authorization", "Bearer " + state_->token()}}));
  EXPECT_EQ(wrong.status, 405u);
  // Allow names the methods of this one path, and HEAD is listed because it comes along with GET.
  EXPECT_EQ(wrong.headers["allow"], "GET,HEAD,POST");
}

TEST_F(BridgeTest, status_and_forwarding_routes_before_the_front_end_is_ready) {
  start();
  auto s = get("/status");
  EXPECT_EQ(s.status, 200u);
  EXPECT_EQ(s.body, R"({"running":true,"ready":false,"version":"0.1.8","workspace_path":null})");
  const std::string starting =
      error_body("tavlin_starting", "Morva is starting; the renderer hasn't completed bootstrap yet.", true);
  // /find-papers and /find-references lack their required parameters here and still answer 503,
  // although the same requests answer 400 once the bridge is ready. So readiness comes before the
  // routes' own checks, but after the reading of the query text, as the limit=abc request below
  // shows.
  for (const char* target : {"/sources", "/bits", "/project-context", "/research-brief", "/documents", "/tasks",
                             "/find-references", "/resolved-annotations", "/find-papers"}) {
    SCOPED_TRACE(target);
    auto r = get(target);
    EXPECT_EQ(r.status, 503u);
    EXPECT_EQ(r.body, starting);
    EXPECT_EQ(r.content_type, "application/json");
  }
  // The body is complete and well typed on purpose. One that could not be read would be refused
  // for that before readiness was looked at.
  auto post = post_sources(R"({"client_request_id":"a","title":"t","markdown":"m","provenance":"p","agent":"x"})");
  EXPECT_EQ(post.status, 503u);
  EXPECT_EQ(post.body, starting);
  // A query that cannot be read is refused before readiness.
  auto bad = get("/bits?limit=abc");
  EXPECT_EQ(bad.status, 400u);
  EXPECT_EQ(bad.body, "Failed to deserialize query string: invalid digit found in string");
  EXPECT_TRUE(bridge_events().empty());

  set_ready("/ws");
  EXPECT_EQ(get("/status").body, R"({"running":true,"ready":true,"version":"0.1.8","workspace_path":"/ws"})");
  // Publishing no workspace takes readiness back, and the forwarding routes close again. /health
  // does not depend on it.
  set_ready(std::nullopt);
  EXPECT_EQ(get("/bits").status, 503u);
  EXPECT_EQ(get("/health").body, R"({"ok":true})");
}

TEST_F(BridgeTest, route_validation_answers_400_without_an_event) {
  start();
  // Needed so that the requests get as far as the route checks; otherwise those that can be read
  // would all stop at 503.
  set_ready("/ws");
  struct Case {
    std::string target;
    unsigned status;
    std::string body;
  };
  auto validation = [](const std::string& m) { return error_body("validation_failed", m, false); };
  const std::string missing_query =
      validation("Missing required `query`. Pass the search terms to forward to the providers.");
  // Each %C3%A9 decodes to one character of two bytes, so this is 501 characters in 1002 bytes,
  // one character over the limit. The longest accepted query, 500 characters, is in the next test.
  std::string accented;
  for (int i = 0; i < 501; ++i) accented += "%C3%A9";
  // Two kinds of refusal are told apart by their bodies. A query that cannot be turned into the
  // expected types answers plain text; one that is readable but unacceptable answers the JSON
  // error record. A query of blanks counts as missing, provider names are case-sensitive, and a
  // list that holds only commas names nobody. For limit, -1 fails on its sign and 99999999999 on
  // its size, so the messages differ.
  const std::vector<Case> cases = {
      {"/find-papers", 400, missing_query},
      {"/find-papers?query=%20", 400, missing_query},
      {"/find-papers?query=" + std::string(501, 'q'), 400, validation("`query` must be at most 500 characters.")},
      {"/find-papers?query=" + accented, 400, validation("`query` must be at most 500 characters.")},
      {"/find-papers?query=x&providers=Arxiv", 400,
       validation("Unknown provider `Arxiv`. Known providers: arxiv, openalex.")},
      {"/find-papers?query=x&providers=,", 400, validation("`providers` must name at least one of: arxiv, openalex.")},
      {"/find-references", 400,
       validation("Missing required `source_id`. Pass the id of the source to find references for (discover via "
                  "`list_sources`).")},
      {"/bits?limit=-1", 400, "Failed to deserialize query string: invalid digit found in string"},
      {"/bits?limit=1&limit=2", 400, "Failed to deserialize query string: duplicate field `limit`"},
      {"/tasks?limit=99999999999", 400, "Failed to deserialize query string: number too large to fit in target type"},
      {"/project-context?folder_id=a&folder_id=b", 400, "Failed to deserialize query string: duplicate field `folder_id`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = get(c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
  }
  EXPECT_TRUE(bridge_events().empty());
}

// Each route's query becomes its request event; the renderer answers at once.
TEST_F(BridgeTest, request_events_carry_normalised_parameters_in_key_order) {
  start();
  // The quotes and the backslash in the path show that it is escaped properly on its way into the
  // event.
  set_ready(R"(/ws "quoted" \ back)");
  // Any immediate reply will do, as it only spares each row the full wait. Because this one is an
  // error, the expected status below is 500 even though the parameters are fine.
  set_renderer([this](const HeadlessApp::Event& e) {
    // The reply's shape does not matter here; an error record fits every operation.
    EXPECT_TRUE(respond(e, Json::parse(R"({"status":"error","code":"internal_error","message":"x","retryable":false})")).ok());
  });
  const std::string ws = to_json_text(Json(R"(/ws "quoted" \ back)"));
  struct Case {
    std::string target;
    std::string event;
    std::string payload;  // with ID standing for the correlation id
  };
  // Payloads are compared as text, so key order counts. Too large a limit is lowered and not
  // refused: 500 becomes 50 for bits, 100 becomes 25 for papers and 900 becomes 200 for
  // references, while 0 stays 0. Text is trimmed after decoding, so "+cats+" becomes "cats", and
  // optional text left blank is dropped. Repeated providers keep their first position. An absent
  // document_id is left out for the research brief but sent as null for resolved annotations. A
  // repeated limit does no harm on /sources, which does not use it.
  const std::vector<Case> cases = {
      {"/bits", "list-bits", R"({"correlation_id":ID,"limit":20,"workspace_snapshot":WS})"},
      {"/bits?limit=0&query=%20%20&other=1", "list-bits", R"({"correlation_id":ID,"limit":0,"workspace_snapshot":WS})"},
      {"/bits?limit=500&query=+cats+", "list-bits",
       R"({"correlation_id":ID,"limit":50,"query":"cats","workspace_snapshot":WS})"},
      {"/tasks?limit=7", "list-tasks", R"({"correlation_id":ID,"limit":7,"workspace_snapshot":WS})"},
      {"/sources?limit=1&limit=2", "list-sources", R"({"correlation_id":ID,"workspace_snapshot":WS})"},
      {"/documents", "list-documents", R"({"correlation_id":ID,"workspace_snapshot":WS})"},
      {"/find-papers?query=%20graphs%20&providers=openalex,%20arxiv,arxiv&limit=100", "find-papers",
       R"({"correlation_id":ID,"query":"graphs","providers":["openalex","arxiv"],"limit":25,"workspace_snapshot":WS})"},
      {"/find-papers?query=q&providers=arxiv,,openalex", "find-papers",
       R"({"correlation_id":ID,"query":"q","providers":["arxiv","openalex"],"limit":10,"workspace_snapshot":WS})"},
      {"/find-papers?query=" + std::string(500, 'q'), "find-papers",
       R"({"correlation_id":ID,"query":")" + std::string(500, 'q') +
           R"(","providers":["arxiv","openalex"],"limit":10,"workspace_snapshot":WS})"},
      {"/find-references?source_id=%20src-1%20", "find-references",
       R"({"correlation_id":ID,"source_id":"src-1","limit":50,"workspace_snapshot":WS})"},
      {"/find-references?source_id=s&limit=900", "find-references",
       R"({"correlation_id":ID,"source_id":"s","limit":200,"workspace_snapshot":WS})"},
      {"/research-brief", "get-research-brief", R"({"correlation_id":ID,"workspace_snapshot":WS})"},
      {"/research-brief?document_id=d1&document_path=a.md", "get-research-brief",
       R"({"correlation_id":ID,"workspace_snapshot":WS,"document_id":"d1","document_path":"a.md"})"},
      {"/project-context?folder_id=&document_path=%20x.md", "get-project-context",
       R"({"correlation_id":ID,"document_path":"x.md","workspace_snapshot":WS})"},
      {"/resolved-annotations", "list-resolved-annotations",
       R"({"correlation_id":ID,"workspace_snapshot":WS,"document_id":null,"document_path":null,"limit":20})"},
      {"/resolved-annotations?document_id=d&limit=3", "list-resolved-annotations",
       R"({"correlation_id":ID,"workspace_snapshot":WS,"document_id":"d","document_path":null,"limit":3})"},
  };
  // Events pile up over the whole table, so each row expects exactly one more than the row before,
  // and the newest is its own.
  std::size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = get(c.target);
    EXPECT_EQ(r.status, 500u);
    auto events = bridge_events();
    ASSERT_EQ(events.size(), seen + 1);
    const auto& e = events.back();
    ++seen;
    EXPECT_EQ(e.name, "tavlin://bridge/" + c.event + "-request");
    std::string id = e.payload["correlation_id"].get<std::string>();
    EXPECT_EQ(id.size(), 36u);
    std::string expected = c.payload;
    // Only the first match is replaced. That is the placeholder, because the key correlation_id is
    // in lower case and comes before any value. The inserted id consists of hexadecimal digits and
    // hyphens, so it cannot contain the "WS" looked for next.
    expected.replace(expected.find("ID"), 2, "\"" + id + "\"");
    expected.replace(expected.find("WS"), 2, ws);
    EXPECT_EQ(to_json_text(e.payload), expected);
  }
}

TEST_F(BridgeTest, a_silent_renderer_times_out_and_its_late_reply_is_discarded) {
  start();
  set_ready("/ws");
  // No renderer callback is set, so the event is emitted and nobody answers it.
  auto r = get("/bits");
  EXPECT_EQ(r.status, 503u);
  EXPECT_EQ(r.body, error_body("tavlin_unavailable", "Renderer did not respond within the timeout window.", true));
  auto papers = get("/find-papers?query=x");
  EXPECT_EQ(papers.status, 503u);
  EXPECT_EQ(papers.body,
            error_body("tavlin_unavailable",
                       "Renderer did not respond within the timeout window (provider search can take ~30s under "
                       "arXiv throttling — retry once).",
                       true));
  // A request that gives up must take its entry out of the pending table; otherwise every timeout
  // would leave one behind.
  EXPECT_EQ(state_->list_bits.size(), 0u);
  EXPECT_EQ(state_->find_papers.size(), 0u);
  // The late answer finds nobody waiting; the command still answers null.
  auto late = respond(bridge_events().front(), kBitsSuccess);
  ASSERT_TRUE(late.ok()) << late.error();
  EXPECT_TRUE(late->is_null());
}

TEST_F(BridgeTest, a_slow_but_timely_renderer_is_answered) {
  start();
  set_ready("/ws");
  // The delay has to stay below the wait that short_waits() sets, or this would turn into the
  // timeout case.
  answer_all(kBitsSuccess, 150ms);
  auto r = get("/bits");
  EXPECT_EQ(r.status, 200u);
  // The reply's status field is used up by the mapping and does not appear in the HTTP body.
  EXPECT_EQ(r.body, R"({"workspace_id":"ws-1","bits":[]})");
}

TEST_F(BridgeTest, a_dropped_request_answers_503_unavailable) {
  start();
  set_ready("/ws");
  set_renderer([this](const HeadlessApp::Event& e) {
    // Ends the pending request from inside the callback without giving it an answer. The caller
    // gets the same 503 and code as for a timeout, and only the message tells the two apart.
    state_->list_tasks.drop_pending(e.payload["correlation_id"].get<std::string>());
  });
  auto r = get("/tasks");
  EXPECT_EQ(r.status, 503u);
  EXPECT_EQ(r.body, error_body("tavlin_unavailable", "Renderer dropped the list-tasks request without responding.", true));
}

TEST_F(BridgeTest, a_failed_emit_answers_500_and_leaves_nothing_registered) {
  auto options = short_waits();
  // Replaces the emit step with one that always fails, so no event goes out and no reply can ever
  // come. The request must therefore end at once and not wait for one.
  options.emit = [](App&, std::string_view, const Json&) -> Status { return Err("no window"); };
  start(options);
  set_ready("/ws");
  auto r = get("/documents");
  EXPECT_EQ(r.status, 500u);
  EXPECT_EQ(r.body, error_body("internal_error", "Failed to dispatch list-documents event to renderer.", true));
  // An entry still here would belong to a request that has already been answered and that no reply
  // could clear.
  EXPECT_EQ(state_->list_documents.size(), 0u);
  auto c = post_sources(R"({"client_request_id":"a","title":"t","markdown":"m","provenance":"p","agent":"x"})");
  EXPECT_EQ(c.status, 500u);
  EXPECT_EQ(c.body, error_body("internal_error", "Failed to dispatch create-source event to renderer.", true));
  EXPECT_EQ(state_->create_source.size(), 0u);
}

TEST_F(BridgeTest, front_end_replies_map_to_http_by_route_and_code) {
  start();
  set_ready("/ws");
  struct Case {
    std::string target;
    std::string reply;
    unsigned status;
    std::string body;
  };
  auto err = [](const std::string& code, bool retryable) {
    return R"({"status":"error","code":")" + code + R"(","message":"m","retryable":)" +
           (retryable ? "true" : "false") + "}";
  };
  // The status depends on the code, matched exactly: Validation_failed with a capital is unknown
  // and falls to 500, as something_new does. Success bodies lose status and take a fixed key
  // order, whatever the order of the reply. A null folder_id is dropped, while a missing
  // project_brief is added as null; the contents of a document record keep their own order. The
  // /documents success stands after the /documents errors because a successful listing is kept,
  // and later rows for that route would not reach the renderer.
  const std::vector<Case> cases = {
      {"/bits", R"({"status":"error","code":"bridge_disabled","message":"Bridge is disabled in this workspace's settings.","retryable":false})",
       503, R"({"ok":false,"code":"bridge_disabled","message":"Bridge is disabled in this workspace's settings.","retryable":false})"},
      {"/research-brief", err("unknown_document", false), 404, error_body("unknown_document", "m", false)},
      {"/research-brief", err("no_active_document", true), 404, error_body("no_active_document", "m", true)},
      {"/tasks", err("validation_failed", false), 422, error_body("validation_failed", "m", false)},
      {"/tasks", err("no_workspace_open", true), 503, error_body("no_workspace_open", "m", true)},
      {"/documents", err("Validation_failed", false), 500, error_body("Validation_failed", "m", false)},
      {"/documents", err("something_new", true), 500, error_body("something_new", "m", true)},
      {"/project-context", R"({"status":"success","exists":false,"reason":"no_brief_for_folder","folder_id":null})", 200,
       R"({"exists":false,"reason":"no_brief_for_folder"})"},
      {"/documents", R"({"workspace_id":"ws","status":"success","documents":[{"id":"d","z":1,"a":2}]})", 200,
       R"({"documents":[{"id":"d","z":1,"a":2}]})"},
      {"/research-brief",
       R"({"status":"success","document_id":"d","document_path":"p","document_title":"t","body":"b","inquiry":null,"research_conventions":"r","annotations":[],"linked_sources":[],"inquiry_support":[],"open_tasks":[],"margin":"","generated_at":"g"})",
       200,
       R"({"document_id":"d","document_path":"p","document_title":"t","body":"b","inquiry":null,"project_brief":null,"research_conventions":"r","annotations":[],"linked_sources":[],"inquiry_support":[],"open_tasks":[],"margin":"","generated_at":"g"})"},
      {"/find-papers?query=x",
       R"({"status":"success","provider_errors":[],"truncated":true,"results":[{"provider":"arxiv"}],"workspace_id":"w"})",
       200, R"({"workspace_id":"w","results":[{"provider":"arxiv"}],"truncated":true,"provider_errors":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.reply);
    answer_all(Json::parse(c.reply));
    auto r = get(c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
  }
}

// An agent polling the documents listing is answered from the front-end's last answer until the
// front-end reports a change of its list or of the served workspace; the answer after a change
// is always the new one, and an answer that may predate a change is never kept.
TEST_F(BridgeTest, the_documents_listing_is_kept_until_the_list_changes) {
  start();
  set_ready("/ws");
  // Guards the title and the two flags, which the test body writes and the renderer callback
  // reads.
  std::mutex m;
  std::string title = "One";
  // Each flag works for one request only: the callback takes its value and resets it with
  // exchange, so the following step gets an ordinary answer again.
  bool report_while_answering = false, fail = false;
  set_renderer([&](const HeadlessApp::Event& e) {
    std::string t;
    bool report, error;
    {
      // The values are copied out in a short scope, so the lock is no longer held when the
      // callback calls back into the app.
      std::lock_guard lock(m);
      t = title;
      report = std::exchange(report_while_answering, false);
      error = std::exchange(fail, false);
    }
    // The list changes after this answer was built, and the change is reported first.
    if (report) EXPECT_TRUE(app_->call("bridge_documents_changed").ok());
    // The reply repeats the workspace from the event, so a listing kept for one workspace and
    // served for another would show in the body.
    Json reply = error ? Json::parse(R"({"status":"error","code":"internal_error","message":"m","retryable":true})")
                       : Json{{"status", "success"},
                              {"documents", Json::array({Json{{"id", "d"}, {"title", t}, {"workspace", e.payload["workspace_snapshot"]}}})}};
    EXPECT_TRUE(respond(e, reply).ok());
  });
  auto retitle = [&](const std::string& t) {
    std::lock_guard lock(m);
    title = t;
  };
  auto listing = [](const std::string& t, const std::string& ws) {
    return R"({"documents":[{"id":"d","title":")" + t + R"(","workspace":")" + ws + R"("}]})";
  };
  struct Step {
    const char* name;
    std::function<void()> before;
    // Whether this step's request must reach the renderer. The bodies alone would not settle it,
    // since a kept answer and a fresh one can be equal.
    bool forwarded;
    unsigned status;
    std::string body;
  };
  // The steps form one story and cannot be reordered: each relies on the title, the workspace and
  // the kept answer that the earlier ones left.
  const std::vector<Step> steps = {
      {"first request", [] {}, true, 200, listing("One", "/ws")},
      {"nothing changed", [] {}, false, 200, listing("One", "/ws")},
      {"still nothing changed", [] {}, false, 200, listing("One", "/ws")},
      {"a change reported",
       [&] {
         retitle("Two");
         ASSERT_TRUE(app_->call("bridge_documents_changed").ok());
       },
       true, 200, listing("Two", "/ws")},
      {"after the change", [] {}, false, 200, listing("Two", "/ws")},
      {"a change made without a report is not seen", [&] { retitle("Unreported"); }, false, 200, listing("Two", "/ws")},
      {"the same workspace published again (a reloaded page)", [&] { set_ready("/ws"); }, true, 200,
       listing("Unreported", "/ws")},
      {"another workspace published", [&] { set_ready("/other"); }, true, 200, listing("Unreported", "/other")},
      {"another change reported while the request for the last one waited",
       [&] {
         retitle("Three");
         ASSERT_TRUE(app_->call("bridge_documents_changed").ok());
         // Taken only after retitle has returned, since that function locks the same mutex and
         // std::mutex must not be locked twice by one thread. With the flag set, the callback
         // reports one more change before it answers, so the listing "Three" goes to this caller
         // but must not be kept, and the next step is forwarded again.
         std::lock_guard lock(m);
         report_while_answering = true;
       },
       true, 200, listing("Three", "/other")},
      {"so that answer was not kept", [] {}, true, 200, listing("Three", "/other")},
      {"an error answer",
       [&] {
         ASSERT_TRUE(app_->call("bridge_documents_changed").ok());
         std::lock_guard lock(m);
         fail = true;
       },
       true, 500, error_body("internal_error", "m", true)},
      {"is not kept either", [] {}, true, 200, listing("Three", "/other")},
      {"the workspace withdrawn", [&] { set_ready(std::nullopt); }, false, 503,
       error_body("tavlin_starting", "Morva is starting; the renderer hasn't completed bootstrap yet.", true)},
      {"and published again", [&] { set_ready("/other"); }, true, 200, listing("Three", "/other")},
  };
  std::size_t seen = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.before();
    auto r = get("/documents");
    EXPECT_EQ(r.status, step.status);
    EXPECT_EQ(r.body, step.body);
    const std::size_t events = bridge_events().size();
    EXPECT_EQ(events, seen + (step.forwarded ? 1 : 0));
    seen = events;
  }
}

TEST_F(BridgeTest, simultaneous_requests_each_get_their_own_answer) {
  // The waits are longer than usual because neither request is answered until both have arrived.
  start(BridgeOptions{2000ms, 2000ms, {}});
  set_ready("/ws");
  std::mutex m;
  std::vector<HeadlessApp::Event> pending;
  std::condition_variable cv;
  set_renderer([&](const HeadlessApp::Event& e) {
    std::lock_guard lock(m);
    // The event is only stored. Answering here would finish the first request before the second
    // existed, and nothing would be simultaneous.
    pending.push_back(e);
    cv.notify_all();
  });
  // launch::async is needed: a deferred call would not start before get(), and the wait below
  // would never see two events. If that wait fails, the futures' destructors still block until
  // both requests have ended, so the locals they use outlive them.
  auto a = std::async(std::launch::async, [&] { return get("/bits?query=a"); });
  auto b = std::async(std::launch::async, [&] { return get("/bits?query=b"); });
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return pending.size() == 2; }));
  }
  EXPECT_NE(pending[0].payload["correlation_id"], pending[1].payload["correlation_id"]);
  // Answer in reverse order, each with its own query in the reply.
  for (int i = 1; i >= 0; --i) {
    Json reply = kBitsSuccess;
    // The query stands in for the workspace id, so two answers handed to the wrong callers would
    // be visible in the bodies.
    reply["workspace_id"] = pending[i].payload["query"];
    ASSERT_TRUE(respond(pending[i], reply).ok());
  }
  EXPECT_EQ(a.get().body, R"({"workspace_id":"a","bits":[]})");
  EXPECT_EQ(b.get().body, R"({"workspace_id":"b","bits":[]})");
}

// ---- create-source -----------------------------------------------------------------------------

const char* kCreateBody =
    R"({"client_request_id":"req-1","title":"T","markdown":"# M","provenance":"mcp-paste","agent":"claude","extra":{"x":1}})";
const Json kCreateSuccess = Json::parse(
    R"({"status":"success","source_id":"src-1","path":"sources/t.md","annotations":[{"quote":"q","status":"attached","annotation_id":"an-12345678","extra":1},{"status":"not_found","quote":"z","message":"gone"}]})");
// What the caller should see for the reply above: the absent workspace_id is given as null, the
// unknown field "extra" of an annotation is dropped, and quote comes before status in both
// annotations, although the second arrives the other way round.
const char* kCreateSuccessBody =
    R"({"source_id":"src-1","workspace_id":null,"path":"sources/t.md","annotations":[{"quote":"q","status":"attached","annotation_id":"an-12345678"},{"quote":"z","status":"not_found","message":"gone"}]})";

std::size_t count_events(const std::vector<HeadlessApp::Event>& events, const std::string& name) {
  std::size_t n = 0;
  for (const auto& e : events) n += e.name == name;
  return n;
}
const std::string kCreateEvent = "tavlin://bridge/create-source-request";

TEST_F(BridgeTest, create_source_body_is_read_strictly_before_anything_else) {
  // The bridge is deliberately not made ready. A body that passed would answer 503, so the 400,
  // 415 and 422 answers below prove that reading comes first.
  start();
  const std::string prefix422 = "Failed to deserialize the JSON body into the target type: ";
  struct Case {
    const char* name;
    std::string body;
    std::string content_type;
    unsigned status;
    std::string text;  // expected body, or its beginning when it ends with "..."
  };
  // 415 is for the content type, 400 for text that is not acceptable JSON, and 422 for JSON that
  // does not fit the record. Types ending in +json are accepted, parameters included. Messages
  // give the path to the fault, such as annotations[0].quote. In the row with two annotations the
  // second lacks fields as well, but the repeated quote is what gets reported. Deep nesting is a
  // 422 only when the text is complete; when cut off, it is malformed and answers 400.
  const std::vector<Case> cases = {
      {"no content type", kCreateBody, "", 415, "Expected request with `Content-Type: application/json`"},
      {"text content type", kCreateBody, "text/plain", 415, "Expected request with `Content-Type: application/json`"},
      {"malformed", "{\"title\":", "application/json", 400, "Failed to parse the request body as JSON: ..."},
      {"missing id", R"({"title":"T","markdown":"m","provenance":"p","agent":"a"})", "application/json", 422,
       prefix422 + "missing field `client_request_id`"},
      {"annotation lacks why",
       R"({"client_request_id":"r","title":"T","markdown":"m","provenance":"p","agent":"a","annotations":[{"quote":"q","body":"b","kind":"k"}]})",
       "application/vnd.tool+json; charset=utf-8", 422, prefix422 + "annotations[0]: missing field `why`"},
      {"wrong type inside an annotation",
       R"({"client_request_id":"r","title":"T","markdown":"m","provenance":"p","agent":"a","annotations":[{"quote":1,"body":"b","kind":"k","why":"w"}]})",
       "application/json", 422, prefix422 + "annotations[0].quote: invalid type: integer `1`, expected a string"},
      {"annotations null",
       R"({"client_request_id":"r","title":"T","markdown":"m","provenance":"p","agent":"a","annotations":null})",
       "application/json", 422, prefix422 + "annotations: invalid type: null, expected a sequence"},
      {"not an object", "[1]", "application/json", 422,
       prefix422 + "invalid type: sequence, expected struct CreateSourceRequest"},
      {"repeated field", R"({"client_request_id":"r","client_request_id":"s","title":"T"})", "application/json", 422,
       prefix422 + "duplicate field `client_request_id`"},
      {"repeated field of an annotation",
       R"({"client_request_id":"r","title":"T","markdown":"m","provenance":"p","agent":"a","annotations":[{"quote":"q","body":"b","kind":"k","why":"w"},{"quote":"q","quote":"r"}]})",
       "application/json", 422, prefix422 + "annotations[1]: duplicate field `quote`"},
      // Inside a free value a repeated key is no field of the record: the text is not JSON the
      // reader takes, like any other malformed body.
      {"key repeated inside metadata",
       R"({"client_request_id":"r","title":"T","markdown":"m","provenance":"p","agent":"a","metadata":{"doi":"1","doi":"2"}})",
       "application/json", 400, "Failed to parse the request body as JSON: duplicate key `doi`"},
      {"key repeated inside an annotation's link",
       R"({"client_request_id":"r","title":"T","markdown":"m","provenance":"p","agent":"a","annotations":[{"quote":"q","body":"b","kind":"k","why":"w","link":{"u":1,"u":2}}]})",
       "application/json", 400, "Failed to parse the request body as JSON: duplicate key `u`"},
      {"byte-order mark before the body", std::string("\xEF\xBB\xBF") + kCreateBody, "application/json", 400,
       "Failed to parse the request body as JSON: ..."},
      // About 120 KB of brackets: read without recursion and refused, never copied.
      {"metadata nested 60,000 deep",
       R"({"client_request_id":"r","title":"T","markdown":"m","provenance":"p","agent":"a","metadata":)" +
           std::string(60000, '[') + std::string(60000, ']') + "}",
       "application/json", 422, prefix422 + "nesting deeper than 128 levels"},
      {"annotation link nested 60,000 deep",
       R"({"client_request_id":"r","title":"T","markdown":"m","provenance":"p","agent":"a","annotations":[{"quote":"q","body":"b","kind":"k","why":"w","link":)" +
           std::string(60000, '[') + std::string(60000, ']') + "}]}",
       "application/json", 422, prefix422 + "nesting deeper than 128 levels"},
      {"deep and cut off", R"({"metadata":)" + std::string(60000, '['), "application/json", 400,
       "Failed to parse the request body as JSON: ..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = post_sources(c.body, c.content_type);
    EXPECT_EQ(r.status, c.status);
    // A trailing "..." asks for a prefix match, used where the rest of the message is the parser's
    // own wording. The size test comes first because size() - 3 would wrap around for shorter
    // texts.
    if (c.text.size() > 3 && c.text.compare(c.text.size() - 3, 3, "...") == 0) {
      EXPECT_EQ(r.body.rfind(c.text.substr(0, c.text.size() - 3), 0), 0u) << r.body;
    } else {
      EXPECT_EQ(r.body, c.text);
    }
  }
  EXPECT_TRUE(bridge_events().empty());
}

TEST_F(BridgeTest, create_source_forwards_the_body_and_repeats_the_first_success) {
  start();
  set_ready("/ws");
  answer_all(kCreateSuccess);
  auto first = post_sources(
      R"({"client_request_id":"req-1","title":"T","markdown":"# M","provenance":"mcp-paste","metadata":null,"workspace":"w","agent":"claude","task_id":"task_1","annotations":[{"quote":"q","body":"b","kind":"k","why":"y","link":null},{"quote":"q2","body":"b2","kind":"k2","why":"y2","link":{"b":1,"a":2}}],"extra":true})");
  EXPECT_EQ(first.status, 200u);
  EXPECT_EQ(first.body, kCreateSuccessBody);
  auto events = bridge_events();
  ASSERT_EQ(events.size(), 1u);
  Json payload = events[0].payload;
  std::string id = payload["correlation_id"];
  // Null metadata and a null link are left out rather than forwarded, and the unknown field
  // "extra" disappears. The link's own keys stay in the caller's order, b before a, as its content
  // is passed on untouched.
  EXPECT_EQ(to_json_text(payload),
            R"({"correlation_id":")" + id +
                R"(","client_request_id":"req-1","title":"T","markdown":"# M","provenance":"mcp-paste","workspace_snapshot":"/ws","workspace":"w","agent":"claude","task_id":"task_1","annotations":[{"quote":"q","body":"b","kind":"k","why":"y"},{"quote":"q2","body":"b2","kind":"k2","why":"y2","link":{"b":1,"a":2}}]})");

  // Same key, different body: the first answer again, no second event.
  auto again = post_sources(R"({"client_request_id":"req-1","title":"Other","markdown":"","provenance":"p","agent":"a"})");
  EXPECT_EQ(again.status, 200u);
  EXPECT_EQ(again.body, kCreateSuccessBody);
  EXPECT_EQ(count_events(bridge_events(), kCreateEvent), 1u);

  // Keys are exact: letter case and spaces make new requests; absent annotations forward [].
  auto other = post_sources(R"({"client_request_id":"REQ-1","title":"T","markdown":"","provenance":"p","agent":"a"})");
  EXPECT_EQ(other.status, 200u);
  events = bridge_events();
  ASSERT_EQ(count_events(events, kCreateEvent), 2u);
  EXPECT_EQ(events.back().payload["annotations"], Json::array());
  EXPECT_FALSE(events.back().payload.contains("metadata"));

  // Not ready: 503 even for a cached key.
  set_ready(std::nullopt);
  EXPECT_EQ(post_sources(kCreateBody).status, 503u);
}

TEST_F(BridgeTest, create_source_metadata_nested_to_the_bound_is_forwarded_whole) {
  start();
  set_ready("/ws");
  answer_all(kCreateSuccess);
  // The body object is one level, the metadata the other 127.
  const std::string metadata = std::string(126, '[') + R"({"k":"v"})" + std::string(126, ']');
  // The metadata's 127 levels are 126 arrays around one object, so with the body the total is
  // exactly 128. One more pair of brackets would bring the refusal for nesting deeper than 128
  // levels.
  auto r = post_sources(R"({"client_request_id":"deep","title":"T","markdown":"m","provenance":"p","agent":"a","metadata":)" +
                        metadata + "}");
  EXPECT_EQ(r.status, 200u) << r.body;
  auto events = bridge_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(to_json_text(events[0].payload["metadata"]), metadata);
}

TEST_F(BridgeTest, create_source_cache_belongs_to_the_served_workspace) {
  start();
  set_ready("/ws-a");
  answer_all(kCreateSuccess);
  ASSERT_EQ(post_sources(kCreateBody).status, 200u);
  set_ready("/ws-b");
  ASSERT_EQ(post_sources(kCreateBody).status, 200u);
  // The key is the same both times, so a second event can only mean that the first workspace's
  // answer was not used for the other one.
  EXPECT_EQ(count_events(bridge_events(), kCreateEvent), 2u);
  // Going back finds the earlier answer still there: switching workspaces sets the kept answers
  // aside but does not discard them, and the count stays at 2.
  set_ready("/ws-a");
  ASSERT_EQ(post_sources(kCreateBody).status, 200u);
  EXPECT_EQ(count_events(bridge_events(), kCreateEvent), 2u);
}

TEST_F(BridgeTest, create_source_errors_are_mapped_and_not_cached) {
  start();
  set_ready("/ws");
  struct Case {
    std::string code;
    unsigned status;
  };
  // This route has a mapping of its own: unknown_document and no_active_document answer 500 here,
  // though the research brief answers 404 for them.
  for (const Case& c : std::vector<Case>{{"validation_failed", 422},
                                         {"unknown_document", 500},
                                         {"no_active_document", 500},
                                         {"no_workspace_open", 503},
                                         {"internal_error", 500}}) {
    SCOPED_TRACE(c.code);
    answer_all(Json{{"status", "error"}, {"code", c.code}, {"message", "m"}, {"retryable", false}});
    auto r = post_sources(kCreateBody);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, error_body(c.code, "m", false));
  }
  // Each failed attempt ran afresh; a corrected retry is processed normally.
  answer_all(kCreateSuccess);
  EXPECT_EQ(post_sources(kCreateBody).status, 200u);
  // Five failed attempts and one success, all with the same key. Had any error been kept, the
  // count would be lower and the last request would have repeated that error.
  EXPECT_EQ(count_events(bridge_events(), kCreateEvent), 6u);
}

TEST_F(BridgeTest, a_create_source_success_after_the_timeout_serves_the_retry) {
  start();
  set_ready("/ws");
  auto r = post_sources(kCreateBody);
  EXPECT_EQ(r.status, 503u);
  EXPECT_EQ(r.body, error_body("tavlin_unavailable", "Renderer did not respond within the timeout window.", true));
  // The pending entry is already gone at this point, and yet the late reply is put to use below.
  // What remembers the timed-out create must therefore be something other than this table.
  EXPECT_EQ(state_->create_source.size(), 0u);
  // The front-end finishes after all: its success is kept for the retry.
  auto late = respond(bridge_events().front(), kCreateSuccess);
  ASSERT_TRUE(late.ok()) << late.error();
  auto retry = post_sources(kCreateBody);
  EXPECT_EQ(retry.status, 200u);
  EXPECT_EQ(retry.body, kCreateSuccessBody);
  // One event for two requests: the source was created once, and the retry was served from the
  // late success.
  EXPECT_EQ(count_events(bridge_events(), kCreateEvent), 1u);
}

// Create events of one client_request_id.
std::vector<HeadlessApp::Event> creates_of(const std::vector<HeadlessApp::Event>& events, const std::string& key) {
  std::vector<HeadlessApp::Event> out;
  for (const auto& e : events)
    if (e.name == kCreateEvent && e.payload["client_request_id"] == key) out.push_back(e);
  return out;
}

std::string create_body(const std::string& key) {
  // The key goes into the JSON text without escaping, so it must not contain quotes or
  // backslashes.
  return R"({"client_request_id":")" + key + R"(","title":"T","markdown":"# M","provenance":"p","agent":"a"})";
}

TEST_F(BridgeTest, a_retry_while_the_timed_out_call_is_still_pending_never_creates_twice) {
  const std::string still_pending = error_body(
      "tavlin_unavailable", "An earlier request with this client_request_id is still waiting for the renderer; retry later.",
      true);
  const Json error_reply = Json::parse(R"({"status":"error","code":"internal_error","message":"disk full","retryable":true})");
  // What the renderer does about the first call after it has timed out: it succeeds while the
  // retry is waiting, says nothing until the retry is over, or reports an error before the retry
  // begins.
  enum class Late { SuccessDuringRetry, Silent, ErrorBeforeRetry };
  struct Case {
    const char* key;
    Late late;
    unsigned retry_status;
    std::size_t creates_after_retry;
  };
  // The second number is the count of create events for the key after the retry. It stays at 1
  // while the outcome of the first call is unknown, because creating again could make a duplicate.
  // Only a reported failure frees the key, and then the retry sends a second event.
  const Case cases[] = {
      {"success-arrives-while-the-retry-waits", Late::SuccessDuringRetry, 200, 1},
      {"renderer-stays-silent", Late::Silent, 503, 1},
      {"first-call-failed-so-the-retry-runs-afresh", Late::ErrorBeforeRetry, 200, 2},
  };
  start();
  set_ready("/ws");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // Takes away the callback left by the previous case, which would otherwise answer the first
    // call at once.
    set_renderer(nullptr);
    ASSERT_EQ(post_sources(create_body(c.key)).status, 503u);  // nobody answers in time
    auto first = creates_of(bridge_events(), c.key).at(0);
    if (c.late == Late::ErrorBeforeRetry) {
      // The error arrives after its caller has left. Its whole effect is to settle the key, so
      // that the retry need not wait for it.
      ASSERT_TRUE(respond(first, error_reply).ok());
    }
    answer_all(kCreateSuccess);  // from here on new requests are answered at once
    // The retry blocks while the first call is undecided, so it runs on its own thread and leaves
    // this one free to send the late answer.
    auto retry = std::async(std::launch::async, [&] { return post_sources(create_body(c.key)); });
    if (c.late == Late::SuccessDuringRetry) {
      // Gives the retry time to arrive and start waiting. The pause has to be shorter than the
      // wait from short_waits(), or the retry would give up before the success comes.
      std::this_thread::sleep_for(100ms);
      ASSERT_TRUE(respond(first, kCreateSuccess).ok());
    }
    auto answer = retry.get();
    EXPECT_EQ(answer.status, c.retry_status);
    EXPECT_EQ(answer.body, c.retry_status == 200 ? std::string(kCreateSuccessBody) : still_pending);
    EXPECT_EQ(creates_of(bridge_events(), c.key).size(), c.creates_after_retry);
    if (c.late == Late::Silent) {
      // The late success still serves the next retry.
      ASSERT_TRUE(respond(first, kCreateSuccess).ok());
      // The retry that was turned away did not use up the key: once the first call has succeeded,
      // its answer is served without a new event.
      EXPECT_EQ(post_sources(create_body(c.key)).body, kCreateSuccessBody);
      EXPECT_EQ(creates_of(bridge_events(), c.key).size(), 1u);
    }
  }
}

TEST_F(BridgeTest, a_timed_out_create_holds_back_retries_only_for_the_hold) {
  BridgeOptions options = short_waits();
  // How long a timed-out create keeps its key blocked. At 1 ms it has expired well before the
  // retry, which is then treated as new even though the first call was never settled.
  options.pending_create_hold = 1ms;
  start(options);
  set_ready("/ws");
  ASSERT_EQ(post_sources(create_body("k")).status, 503u);
  answer_all(kCreateSuccess);
  std::this_thread::sleep_for(20ms);  // past the hold
  auto retry = post_sources(create_body("k"));
  EXPECT_EQ(retry.status, 200u) << retry.body;
  // This is the price of the bound: after the hold a second create goes out, and a renderer that
  // still finished the first one would have handled both.
  EXPECT_EQ(creates_of(bridge_events(), "k").size(), 2u);
}

TEST_F(BridgeTest, create_source_requests_are_serialised_and_a_concurrent_repeat_gets_the_first_answer) {
  // The first create stays open on purpose while other requests are made, so the waits must be
  // long enough for it not to time out meanwhile.
  start(BridgeOptions{3000ms, 3000ms, {}});
  set_ready("/ws");
  std::promise<HeadlessApp::Event> first_event;
  std::atomic<int> seen{0};
  set_renderer([&](const HeadlessApp::Event& e) {
    // Only create events raise the counter, because && stops at the name. The promise is fulfilled
    // for the first of them alone; setting it a second time would throw.
    if (e.name == kCreateEvent && seen++ == 0) first_event.set_value(e);
    if (e.name == "tavlin://bridge/list-sources-request") {
      EXPECT_TRUE(respond(e, Json::parse(R"({"status":"success","workspace_id":"w","sources":[]})")).ok());
    }
  });
  auto a = std::async(std::launch::async, [&] { return post_sources(kCreateBody); });
  auto event_future = first_event.get_future();
  ASSERT_EQ(event_future.wait_for(5s), std::future_status::ready);
  // Has the same key and body as the first request, which is still waiting for its reply.
  auto b = std::async(std::launch::async, [&] { return post_sources(kCreateBody); });
  // Other routes do not wait for the create lock.
  EXPECT_EQ(get("/sources").status, 200u);
  // Leaves time for the second create to send an event if it were going to. The counter must still
  // be 1 afterwards.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(seen.load(), 1);
  ASSERT_TRUE(respond(event_future.get(), kCreateSuccess).ok());
  EXPECT_EQ(a.get().body, kCreateSuccessBody);
  EXPECT_EQ(b.get().body, kCreateSuccessBody);
  EXPECT_EQ(count_events(bridge_events(), kCreateEvent), 1u);
}

// ---- commands ----------------------------------------------------------------------------------

TEST_F(BridgeTest, commands_without_a_started_bridge) {
  // Commands that need a running bridge return an error, whereas the status snapshot below still
  // answers, with nulls for what does not exist yet.
  EXPECT_EQ(app_->call("bridge_set_ready", Json{{"workspacePath", "/ws"}}).error(), "bridge state not initialised");
  auto snap = app_->call("bridge_status_snapshot");
  ASSERT_TRUE(snap.ok());
  EXPECT_EQ(to_json_text(*snap), R"({"running":false,"port":null,"ready":false,"version":null,"workspace_path":null})");
  auto respond_early = app_->call("bridge_respond_list_bits",
                                  Json{{"correlationId", "6f1c2a52-6d0e-4c3b-9a55-0b6c0f1d2e3f"}, {"response", kBitsSuccess}});
  EXPECT_EQ(respond_early.error(), "bridge state not initialised");
  // Nothing remembers the path for later.
  start();
  EXPECT_EQ(to_json_text(*app_->call("bridge_status_snapshot")),
            R"({"running":true,"port":)" + std::to_string(port_) +
                R"(,"ready":false,"version":"0.1.8","workspace_path":null})");
  // A call without workspacePath is valid and means that no workspace is published, so the command
  // succeeds and the routes stay closed.
  EXPECT_TRUE(app_->call("bridge_set_ready", Json::object()).ok());
  EXPECT_EQ(get("/bits").status, 503u);
  // An empty path is not the same as an absent one: the bridge becomes ready and reports the path
  // as given.
  ASSERT_TRUE(app_->call("bridge_set_ready", Json{{"workspacePath", ""}}).ok());
  EXPECT_EQ(to_json_text(*app_->call("bridge_status_snapshot")),
            R"({"running":true,"port":)" + std::to_string(port_) +
                R"(,"ready":true,"version":"0.1.8","workspace_path":""})");
}

TEST_F(BridgeTest, respond_commands_accept_every_uuid_form_and_refuse_bad_ones) {
  start(BridgeOptions{3000ms, 3000ms, {}});
  set_ready("/ws");
  // Writes one id in four ways: upper case, without hyphens (32 digits), in braces, and with the
  // urn:uuid: prefix. Each has to find the request that was registered under the ordinary form.
  auto form = [](std::string id, int which) {
    std::string upper = id;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string simple;
    for (char c : id)
      if (c != '-') simple += c;
    switch (which) {
      case 0: return upper;
      case 1: return simple;
      case 2: return "{" + id + "}";
      default: return "urn:uuid:" + id;
    }
  };
  for (int which = 0; which < 4; ++which) {
    SCOPED_TRACE(which);
    // which is copied into the callback, as the callback stays installed after the loop round that
    // made it.
    set_renderer([&, which](const HeadlessApp::Event& e) {
      Json args{{"correlationId", form(e.payload["correlation_id"].get<std::string>(), which)},
                {"response", kBitsSuccess}};
      EXPECT_TRUE(app_->call("bridge_respond_list_bits", args).ok());
    });
    EXPECT_EQ(get("/bits").status, 200u);
  }
  auto bad = app_->call("bridge_respond_list_bits", Json{{"correlationId", "not-a-uuid"}, {"response", kBitsSuccess}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("invalid correlation_id: ", 0), 0u) << bad.error();
  // Nobody waits under this id, yet the answer is an error and not the null that a late but
  // well-formed reply gets. The shape of a reply is thus checked whether or not there is a request
  // for it.
  auto malformed = app_->call("bridge_respond_list_bits",
                              Json{{"correlationId", "6f1c2a52-6d0e-4c3b-9a55-0b6c0f1d2e3f"},
                                   {"response", Json::parse(R"({"status":"success","workspace_id":"w"})")}});
  EXPECT_EQ(malformed.error(),
            "invalid args `response` for command `bridge_respond_list_bits`: missing field `bits`");
  auto missing = app_->call("bridge_respond_list_bits", Json{{"response", kBitsSuccess}});
  EXPECT_EQ(missing.error(),
            "invalid args `correlationId` for command `bridge_respond_list_bits`: command bridge_respond_list_bits "
            "missing required key correlationId");
}

TEST_F(BridgeTest, replies_reach_only_their_own_operation_and_only_once) {
  start();
  set_ready("/ws");
  std::atomic<int> answers{0};
  set_renderer([&](const HeadlessApp::Event& e) {
    // The wrong operation's command finds nobody waiting; the request then times out.
    Json args{{"correlationId", e.payload["correlation_id"]},
              {"response", Json::parse(R"({"status":"success","workspace_id":"w","tasks":[]})")}};
    // The id is right but belongs to another operation's table, so the command succeeds without
    // effect, as it does for a late reply, and the bits request goes on waiting.
    EXPECT_TRUE(app_->call("bridge_respond_list_tasks", args).ok());
    answers++;
  });
  EXPECT_EQ(get("/bits").status, 503u);
  EXPECT_EQ(answers.load(), 1);

  // A malformed reply is refused and the request ends by its deadline.
  set_renderer([&](const HeadlessApp::Event& e) {
    // The capital in "Error" is enough to refuse the reply. The refusal goes to the renderer's
    // side only; the HTTP caller sees an ordinary timeout.
    EXPECT_FALSE(respond(e, Json::parse(R"({"status":"Error","code":"x","message":"m","retryable":true})")).ok());
  });
  EXPECT_EQ(get("/bits").status, 503u);

  // A second reply to the same request is discarded.
  set_renderer([&](const HeadlessApp::Event& e) {
    EXPECT_TRUE(respond(e, kBitsSuccess).ok());
    Json other = kBitsSuccess;
    other["workspace_id"] = "second";
    // The second reply is accepted without an error, so the renderer cannot tell that it was
    // dropped. The body below, still with ws-1, shows that the first one counted.
    EXPECT_TRUE(respond(e, other).ok());
  });
  EXPECT_EQ(get("/bits").body, R"({"workspace_id":"ws-1","bits":[]})");
}

}  // namespace
}  // namespace tavlin::bridge::testing
