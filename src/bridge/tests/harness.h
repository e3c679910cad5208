// Test harness: a real bridge on 127.0.0.1 inside a HeadlessApp, a raw HTTP client that can
// send any header (or none), and a fake renderer that answers, delays, drops or ignores the
// bridge's request events through the real bridge_respond_* commands.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/bridge.h"
#include "bridge/state.h"
#include "lib/headless.h"
#include "lib/json.h"

namespace tavlin::bridge::testing {

using namespace std::chrono_literals;

// Drives a bridge over real sockets and plays the front-end's part in the same process. A request
// goes out as hand-built text through send_raw, the bridge emits an event into the app's sink, and
// the sink runs the current renderer on a runtime task, which answers through a command carrying
// the event's correlation id. A test calls start() first, since get() and post_sources() use the
// port and token it stores. The renderer is shared between the test thread and the sink, so it is
// swapped and copied under a mutex.
struct HttpResult {
  unsigned status = 0;
  std::string content_type;
  std::string body;
  std::map<std::string, std::string> headers;  // lower-case names
};

// Sends raw bytes to 127.0.0.1:port and reads one response (bounded by a receive timeout).
inline HttpResult send_raw(std::uint16_t port, const std::string& bytes, std::chrono::seconds limit = 10s) {
  namespace asio = boost::asio;
  namespace http = boost::beast::http;
  // All calls on this context are synchronous, so it is never run and the calling thread blocks
  // until the response is read.
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port});
  timeval tv{static_cast<time_t>(limit.count()), 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  asio::write(socket, asio::buffer(bytes));
  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Replaces the parser's much smaller default limit; a body above 64 MiB ends in a read error.
  parser.body_limit(64 * 1024 * 1024);
  boost::system::error_code ec;
  http::read(socket, buffer, parser, ec);
  HttpResult out;
  // A failed read marks the test as failed but returns normally with status 0, while a failed
  // connect or write throws.
  if (ec) {
    ADD_FAILURE() << "reading the response failed: " << ec.message();
    return out;
  }
  const auto& res = parser.get();
  out.status = res.result_int();
  for (const auto& f : res) {
    std::string name(f.name_string());
    // The cast matters because tolower is undefined for negative char values.
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // When a header name repeats, the last value wins.
    out.headers[name] = std::string(f.value());
  }
  if (auto it = out.headers.find("content-type"); it != out.headers.end()) out.content_type = it->second;
  out.body = res.body();
  return out;
}

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Nothing is added on the caller's behalf except the length and the close, so leaving out Host or
// Authorization really sends a request without it. An empty body gets no Content-Length, and the
// close header tells the server not to keep the connection open.
inline std::string request_text(const std::string& method, const std::string& target, const HeaderList& headers,
                                const std::string& body = "", const std::string& version = "HTTP/1.1") {
  std::string r = method + " " + target + " " + version + "\r\n";
  for (const auto& [k, v] : headers) r += k + ": " + v + "\r\n";
  if (!body.empty()) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  r += "Connection: close\r\n\r\n" + body;
  return r;
}

// The bridge's request event name for a respond command's operation, and back.
inline std::string respond_command(const std::string& event) {
  const std::string prefix = "tavlin://bridge/", suffix = "-request";
  std::string op = event.substr(prefix.size(), event.size() - prefix.size() - suffix.size());
  for (auto& c : op)
    if (c == '-') c = '_';
  return "bridge_respond_" + op;
}

// Gives each test its own folder, command table and app. No bridge runs until the test calls
// start(), which leaves room to prepare the folder first.
class BridgeTest : public ::testing::Test {
 protected:
  // What the fake renderer does with one request event; runs on a runtime task, not the
  // app's main thread, so it may call commands.
  using Renderer = std::function<void(const HeadlessApp::Event&)>;

  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/bridge-test.XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    register_commands(table_);
    app_ = std::make_unique<HeadlessApp>(&table_);
    // The sink copies the renderer under the lock and starts it after the lock is left, so a slow
    // renderer never blocks set_renderer(). With no renderer set, the request simply goes
    // unanswered.
    app_->set_event_sink([this](const HeadlessApp::Event& e) {
      if (e.name.rfind("tavlin://bridge/", 0) != 0) return;
      Renderer r;
      {
        std::lock_guard lock(mutex_);
        r = renderer_;
      }
      if (r) app_->runtime().spawn([r, e] { r(e); });
    });
  }

  void TearDown() override {
    // Renderer tasks may still be answering through app_: let them finish while it is valid.
    app_->runtime().shutdown();
    // The app goes before its folder is removed, and the error code overload keeps a failed
    // removal from throwing.
    app_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  void start(BridgeOptions options = short_waits()) {
    auto started = start_bridge(*app_, kVersion, std::move(options));
    // A failed assertion here leaves only start(), not the calling test, so port_ and state_ may
    // still be unset afterwards.
    ASSERT_TRUE(started.ok()) << started.error().text();
    port_ = *started;
    state_ = app_->states().get<BridgeState>();
    ASSERT_TRUE(state_);
  }

  static BridgeOptions short_waits() {
    BridgeOptions o;
    // The two limits differ so that a delay can fall between them: 500 ms is past the first and
    // within the second.
    o.wait = 400ms;
    o.find_papers_wait = 700ms;
    return o;
  }

  void set_renderer(Renderer r) {
    std::lock_guard lock(mutex_);
    renderer_ = std::move(r);
  }

  // Answers every request with this reply, after an optional delay.
  void answer_all(Json reply, std::chrono::milliseconds delay = 0ms) {
    // The reply and the delay are captured by value because the renderer outlives this call.
    set_renderer([this, reply, delay](const HeadlessApp::Event& e) {
      if (delay.count()) std::this_thread::sleep_for(delay);
      EXPECT_TRUE(respond(e, reply).ok());
    });
  }

  Result<Json> respond(const HeadlessApp::Event& e, const Json& reply) {
    Json args = Json::object();
    // The id is spelled correlation_id in the event and correlationId in the command's arguments.
    args["correlationId"] = e.payload["correlation_id"];
    args["response"] = reply;
    return app_->call(respond_command(e.name), args);
  }

  void set_ready(const std::optional<std::string>& path) {
    Json args = Json::object();
    // An absent path is sent as an explicit null, not as a missing argument.
    args["workspacePath"] = path ? Json(*path) : Json(nullptr);
    auto r = app_->call("bridge_set_ready", args);
    ASSERT_TRUE(r.ok()) << r.error();
  }

  HttpResult get(const std::string& target, HeaderList extra = {}) {
    HeaderList h{{"Host", "127.0.0.1:" + std::to_string(port_)}, {"Authorization", "Bearer " + state_->token()}};
    // Extra headers are appended, so a second Host or Authorization is sent beside the first and
    // does not replace it. To omit one, build the request with request_text() and send_raw().
    for (auto& e : extra) h.push_back(e);
    return send_raw(port_, request_text("GET", target, h));
  }

  HttpResult post_sources(const std::string& body, const std::string& content_type = "application/json") {
    HeaderList h{{"Host", "127.0.0.1:" + std::to_string(port_)}, {"Authorization", "Bearer " + state_->token()}};
    // An empty content type leaves the header out altogether.
    if (!content_type.empty()) h.emplace_back("Content-Type", content_type);
    return send_raw(port_, request_text("POST", "/sources", h, body));
  }

  std::vector<HeadlessApp::Event> bridge_events() {
    app_->drain_main();
    std::vector<HeadlessApp::Event> out;
    for (auto& e : app_->events())
      if (e.name.rfind("tavlin://bridge/", 0) == 0) out.push_back(e);
    return out;
  }

  std::string dir_;
  CommandTable table_;
  std::unique_ptr<HeadlessApp> app_;
  std::shared_ptr<BridgeState> state_;
  std::uint16_t port_ = 0;
  // Guards renderer_ only.
  std::mutex mutex_;
  Renderer renderer_;
};

// {"ok":false,...} as the bridge writes it.
inline std::string error_body(const std::string& code, const std::string& message, bool retryable) {
  // The keys go in the order an error reply has on the wire, which matters because bodies are
  // compared as text.
  Json j = Json::object();
  j["ok"] = false;
  j["code"] = code;
  j["message"] = message;
  j["retryable"] = retryable;
  return to_json_text(j);
}

}  // namespace tavlin::bridge::testing
