#include "fake_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <list>

#include <sys/socket.h>

namespace tavlin::testing {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {
std::string lower(std::string_view s) {
  std::string o(s);
  for (auto& c : o)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return o;
}

class SocketStream : public FakeStream {
 public:
  explicit SocketStream(tcp::socket& s) : socket_(s) {}
  bool write(std::string_view bytes) override {
    boost::system::error_code ec;
    asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  }
  bool peer_closed() override {
    // A non-blocking peek straight on the descriptor: 0 bytes means the peer has closed,
    // EAGAIN means it is still there with nothing to say.
    char c;
    ssize_t n = ::recv(socket_.native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return false;
    if (n == 0) return true;
    return !(errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
  }

 private:
  tcp::socket& socket_;
};
}  // namespace

std::optional<std::string> FakeRequest::header(std::string_view name) const {
  auto n = lower(name);
  for (const auto& [k, v] : headers)
    if (k == n) return v;
  return std::nullopt;
}

std::string FakeRequest::path() const { return target.substr(0, target.find('?')); }

std::string FakeRequest::query() const {
  auto q = target.find('?');
  return q == std::string::npos ? "" : target.substr(q + 1);
}

struct FakeServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread accept_thread;
  std::atomic<bool> stopping{false};
  mutable std::mutex mutex;
  FakeHandler handler;
  std::vector<FakeRequest> seen;
  std::list<std::thread> connections;
  std::list<std::shared_ptr<tcp::socket>> sockets;

  // A socket is closed only under the mutex, so the destructor never works on one that a
  // connection thread is closing at the same moment (asio frees the socket's reactor entry
  // on close, and a second close of the same descriptor can hit one the process has reused).
  void close(tcp::socket& socket) {
    std::lock_guard lock(mutex);
    boost::system::error_code ec;
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
  }

  void serve(std::shared_ptr<tcp::socket> socket) {
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(64 * 1024 * 1024);
      boost::system::error_code ec;
      http::read(*socket, buffer, parser, ec);
      if (ec) return;
      auto& req = parser.get();
      FakeRequest fr;
      fr.method = std::string(req.method_string());
      fr.target = std::string(req.target());
      for (const auto& f : req) fr.headers.emplace_back(lower(std::string(f.name_string())), std::string(f.value()));
      fr.body = req.body();
      FakeHandler h;
      {
        std::lock_guard lock(mutex);
        seen.push_back(fr);
        h = handler;
      }
      FakeResponse resp = h ? h(fr) : FakeResponse{404, {}, "", {}, false, {}};
      if (resp.delay.count() > 0) std::this_thread::sleep_for(resp.delay);
      if (resp.drop) {
        close(*socket);
        return;
      }
      if (resp.stream) {
        std::string head = "HTTP/1.1 " + std::to_string(resp.status) + " " +
                           std::string(http::obsolete_reason(static_cast<http::status>(resp.status))) + "\r\n";
        for (const auto& [k, v] : resp.headers) head += k + ": " + v + "\r\n";
        head += "Connection: close\r\n\r\n";
        asio::write(*socket, asio::buffer(head), ec);
        if (ec) return;
        SocketStream out(*socket);
        resp.stream(out);
        close(*socket);
        return;
      }
      http::response<http::string_body> res{static_cast<http::status>(resp.status), req.version()};
      bool has_type = false;
      for (const auto& [k, v] : resp.headers) {
        res.insert(k, v);
        if (lower(k) == "content-type") has_type = true;
      }
      if (!has_type && !resp.body.empty()) res.set(http::field::content_type, "application/json");
      res.body() = resp.body;
      res.keep_alive(req.keep_alive());
      res.prepare_payload();
      http::write(*socket, res, ec);
      if (ec || !res.keep_alive()) {
        socket->shutdown(tcp::socket::shutdown_send, ec);
        return;
      }
    }
  }
};

FakeServer::FakeServer(FakeHandler handler) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  impl_->accept_thread = std::thread([this] {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(impl_->io);
      boost::system::error_code ec;
      impl_->acceptor.accept(*socket, ec);
      if (impl_->stopping) return;
      if (ec) continue;
      std::lock_guard lock(impl_->mutex);
      impl_->sockets.push_back(socket);
      impl_->connections.emplace_back([this, socket] { impl_->serve(socket); });
    }
  });
}

FakeServer::~FakeServer() {
  impl_->stopping = true;
  boost::system::error_code ec;
  // Wake the blocking accept by connecting to ourselves.
  {
    tcp::socket poke(impl_->io);
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
  }
  // Should the connection fail, shutting the listening socket down wakes the accept too.
  if (ec) ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  // The accepting thread returns on that connection; the acceptor closes once it is gone.
  if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
  impl_->acceptor.close(ec);
  {
    // Wake the connection threads that still wait on their peers. Each closes its own socket;
    // one kept open for keep-alive closes with the server's state.
    std::lock_guard lock(impl_->mutex);
    for (auto& s : impl_->sockets)
      if (s->is_open()) ::shutdown(s->native_handle(), SHUT_RDWR);
  }
  for (auto& t : impl_->connections)
    if (t.joinable()) t.join();
}

std::string FakeServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<FakeRequest> FakeServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

std::size_t FakeServer::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen.size();
}

void FakeServer::set_handler(FakeHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handler = std::move(handler);
}

unsigned short unused_loopback_port() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

}  // namespace tavlin::testing
