/*
 * Brings the bridge up in the background: start() registers the exit cleanup and spawns
 * start_bridge() on the runtime, logging a failure rather than returning it. start_bridge() makes
 * a token, listens on an IPv4 loopback port, registers the shared state, writes the descriptor and
 * then spawns the serving coroutine. Each step needs results of earlier ones, since the descriptor
 * carries both the token and the port.
 */
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <unistd.h>

#include "bridge/bridge.h"
#include "bridge/discovery.h"
#include "bridge/server.h"
#include "bridge/state.h"
#include "lib/crypto.h"
#include "lib/log.h"

namespace tavlin::bridge {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr const char* kTarget = "tavlin_lib::bridge";
constexpr std::size_t kTokenBytes = 32;

Unexpected<BridgeStartError> fail(BridgeStartError::Kind kind, std::string os_error) {
  return make_unexpected(BridgeStartError{kind, std::move(os_error)});
}

// Codes of the system category are worded by os_error_text; other categories number their errors
// differently, so they supply their own message.
std::string socket_error_text(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category()) return os_error_text(ec.value());
  return ec.message();
}

}  // namespace

std::string BridgeStartError::text() const {
  switch (kind) {
    case Kind::Token: return "failed to create bridge token: " + os_error;
    case Kind::Bind: return "failed to bind bridge socket: " + os_error;
    case Kind::Write: return "failed to write bridge.json: " + os_error;
  }
  return os_error;
}

Result<std::uint16_t, BridgeStartError> start_bridge(App& app, std::string version, BridgeOptions options) {
  auto bytes = crypto::random_bytes(kTokenBytes);
  if (!bytes) return fail(BridgeStartError::Kind::Token, bytes.error());
  // Two hex digits per byte: 32 random bytes become a 64-character token that is plain text.
  std::string token = crypto::hex_encode(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));

  // Listening from here on: a tool that connects as soon as the file appears waits in the
  // queue until serving starts.
  tcp::acceptor acceptor(app.runtime().io());
  boost::system::error_code ec;
  acceptor.open(tcp::v4(), ec);
  // Port 0 lets the system pick a free port, which is read back below. Every step runs only while
  // ec is clear, so the first failure reaches the single check.
  if (!ec) acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  std::uint16_t port = 0;
  if (!ec) port = acceptor.local_endpoint(ec).port();
  if (ec) return fail(BridgeStartError::Kind::Bind, socket_error_text(ec));

  auto state = std::make_shared<BridgeState>(token, std::move(version), port);
  app.states().manage<BridgeState>(state);

  // The version was moved into the state above, so it has to be read back from there.
  auto written = write_bridge_descriptor(
      BridgeDescriptor{port, token, state->version(), static_cast<std::uint32_t>(::getpid())});
  if (!written) {
    acceptor.close(ec);
    return fail(BridgeStartError::Kind::Write, written.error());
  }
  log::debug(kTarget, "bridge: wrote " + log::escape_for_log(*written));

  auto ctx = std::make_shared<BridgeContext>(BridgeContext{&app, state, std::move(options)});
  // The coroutine takes over the acceptor and shares ctx, but ctx holds a plain App pointer, so
  // the app must outlive serving.
  asio::co_spawn(app.runtime().io(), serve(std::move(acceptor), ctx), asio::detached);
  log::debug(kTarget, "bridge listening on 127.0.0.1:" + std::to_string(port));
  return port;
}

void start(App& app, std::string version) {
  app.post_main([&app] { app.on_exit([] { shutdown_cleanup(); }); });
  // The task holds app by reference and may run after start() has returned, whereas the version is
  // its own copy.
  app.runtime().spawn([&app, version = std::move(version)] {
    auto started = start_bridge(app, version);
    if (!started) log::error("tavlin_lib", "bridge: failed to start: " + started.error().text());
  });
}

}  // namespace tavlin::bridge
