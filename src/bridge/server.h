// The bridge's HTTP side: caller checks, routes and the forwarding handlers.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <optional>
#include <string_view>

#include "bridge/bridge.h"
#include "bridge/replies.h"
#include "bridge/state.h"

namespace tavlin::bridge {

inline constexpr std::size_t kBodyLimit = 4 * 1024 * 1024;

// What every handler sees: the app (for events), the shared state and the options.
struct BridgeContext {
  App* app;
  std::shared_ptr<BridgeState> state;
  BridgeOptions options;
};

// Host "127.0.0.1", "localhost" or "[::1]", alone or followed by ":" and anything.
bool is_loopback_host(std::string_view host);
// http or https, "://", a loopback name, then nothing or ":" or "/" and anything.
bool is_safe_localhost_origin(std::string_view origin);

struct CallerHeaders {
  std::optional<std::string_view> host;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> authorization;
  std::optional<std::uint64_t> content_length;
};
// The answer refusing a request, or none when it passes the body limit, the host-and-origin
// check and the bearer check (in that order).
std::optional<HttpAnswer> check_caller(const CallerHeaders& headers, std::string_view token);

// Accepts connections until the io_context stops. Runs on the runtime's io threads.
boost::asio::awaitable<void> serve(boost::asio::ip::tcp::acceptor acceptor, std::shared_ptr<BridgeContext> ctx);

}  // namespace tavlin::bridge
