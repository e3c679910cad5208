// A loopback HTTP/1.1 server for native tests that stands in for an outside service.
// Each connection runs on its own thread; the handler sees the whole request and answers
// either with a whole response or with a stream of raw chunks it writes itself.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavlin::testing {

struct FakeRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, in order
  std::string body;

  std::optional<std::string> header(std::string_view name) const;  // name case-insensitive
  std::string path() const;                                         // target without the query
  std::string query() const;                                        // after '?', raw
};

// What the handler writes for a streamed answer.
class FakeStream {
 public:
  virtual ~FakeStream() = default;
  // Sends raw bytes (already framed the way the test wants). Returns false once the peer is gone.
  virtual bool write(std::string_view bytes) = 0;
  // True when the client has closed its side.
  virtual bool peer_closed() = 0;
};

struct FakeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, the status line and headers are sent (without Content-Length, Connection: close)
  // and this function writes the body; the connection closes when it returns.
  std::function<void(FakeStream&)> stream;
  // Close the connection without answering at all.
  bool drop = false;
  // Wait this long before answering.
  std::chrono::milliseconds delay{0};
};

using FakeHandler = std::function<FakeResponse(const FakeRequest&)>;

class FakeServer {
 public:
  explicit FakeServer(FakeHandler handler);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  unsigned short port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:PORT"

  // Every request seen so far, in arrival order.
  std::vector<FakeRequest> requests() const;
  std::size_t request_count() const;
  void set_handler(FakeHandler handler);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  unsigned short port_ = 0;
};

// A port on 127.0.0.1 that nothing listens on (for refused-connection cases).
unsigned short unused_loopback_port();

}  // namespace tavlin::testing
