// The agent bridge: a loopback HTTP server through which agent tools of the same user query
// and extend the open workspace. Each forwarded request becomes a request event for the
// front-end, whose answer comes back through the bridge_respond_* commands.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "lib/app.h"
#include "lib/dispatch.h"
#include "lib/json.h"
#include "lib/result.h"

namespace tavlin::bridge {

class BridgeState;

// The application version published in the discovery file.
inline constexpr const char* kVersion = "0.1.8";

inline constexpr std::chrono::milliseconds kBridgeWaitDefault{5000};
inline constexpr std::chrono::milliseconds kPendingCreateHoldDefault{120000};
inline constexpr std::chrono::milliseconds kFindPapersWaitDefault{30000};
inline constexpr std::size_t kMaxConnectionsDefault = 512;
inline constexpr std::size_t kAuthorisedShareDefault = 64;
inline constexpr std::chrono::milliseconds kFirstHeaderWaitDefault{2000};

struct BridgeOptions {
  // How long a forwarded request waits for the front-end's answer, from just after the emit.
  std::chrono::milliseconds wait = kBridgeWaitDefault;
  std::chrono::milliseconds find_papers_wait = kFindPapersWaitDefault;
  // Delivers a request event to every window; the error is the event service's. Unset: App::emit.
  std::function<Status(App&, std::string_view event, const Json& payload)> emit;
  // How long a create-source request that timed out still holds back a retry with the same
  // client_request_id (the retry waits for the first call's answer, or is told to retry later).
  std::chrono::milliseconds pending_create_hold = kPendingCreateHoldDefault;
  // Connections served at once, so idle callers cannot use up the process's file descriptors
  // (an agent needs a handful; a load test a few dozen).
  std::size_t max_connections = kMaxConnectionsDefault;
  // Of those, how many only connections that have presented the token may hold. The others go
  // to connections still waiting for their first request head; when they are all taken, the
  // one that has waited longest is closed for a newcomer (once it has had a short while), so
  // callers without the token that hold their connections open (or reopen them as they close)
  // cannot keep an agent out.
  std::size_t authorised_share = kAuthorisedShareDefault;
  // How long a connection that has not yet sent an authorised request may take over its
  // request head; after one it gets the ordinary read timeout.
  std::chrono::milliseconds first_header_wait = kFirstHeaderWaitDefault;
};

struct BridgeStartError {
  enum class Kind { Token, Bind, Write };
  Kind kind;
  std::string os_error;
  // "failed to bind bridge socket: …", "failed to write bridge.json: …"
  std::string text() const;
};

// Makes the token, binds 127.0.0.1 on a free port, registers BridgeState, writes the discovery
// file and starts serving on the runtime's io_context. Yields the port. Runs on the calling
// thread (a runtime task in the app; the test's own thread in tests).
Result<std::uint16_t, BridgeStartError> start_bridge(App& app, std::string version, BridgeOptions options = {});

// The set-up step's task: spawns the start-up on the runtime with the app's version; a
// failure is logged and the app runs on without the bridge. Also registers shutdown_cleanup
// as an exit hook. Any thread.
void start(App& app, std::string version = kVersion);

// Removes the discovery file (the Exit run event). A missing file is not an error.
void shutdown_cleanup();

// The discovery file's path.
std::string bridge_json_path();

// bridge_set_ready, bridge_documents_changed, bridge_status_snapshot and the ten bridge_respond_*
// commands.
void register_commands(CommandTable& table);

}  // namespace tavlin::bridge
