// The boundary between the window shell's IPC and its plug-in services. The IPC layer hands
// every call named "plugin:<service>|<command>" to the PluginHost; the host checks the calling
// window's permission set before running the service's command.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/app.h"
#include "lib/dispatch.h"
#include "lib/json.h"
#include "lib/result.h"

namespace tavlin::shell {

struct PluginCall {
  std::string service;  // e.g. "fs"
  std::string command;  // e.g. "read_text_file"
  Json args = Json::object();
  std::string window;   // calling window's label
  std::string origin;   // the calling page's origin, e.g. "tavlin-app://localhost"
  std::shared_ptr<Reply> reply;
};

// One file's bytes between a page and the file-system service, carried raw instead of as JSON:
// the read of a whole file, or a whole-file write (plain or atomic). The command names are the
// file-system service's own ("read_file", "write_file", "write_atomic"), so the call gets the
// same permission check, scopes and errors as the JSON call of that name.
struct BytesCall {
  std::string command;
  std::string path;
  std::vector<std::pair<std::string, std::string>> params;  // the request's other parameters
  std::string body;     // the bytes to write; empty for a read
  std::string window;   // calling window's label
  std::string origin;   // the calling page's origin
  // Called once, on any thread: the file's bytes for a read, nothing for a write, or the error.
  std::function<void(Result<std::string>)> done;
};

// A body the hosted sync service holds for a workspace, downloaded by the native side so that
// large files never pass through a page: the service's address is the configured one and the
// bearer the signed-in session's, never anything a page names. Hands the body to `sink` piece by
// piece as it arrives (a false answer stops the download); fails with an error whose text begins
// with kSyncBodyMissing when the service does not hold the body. Runs on a task's thread.
using SyncBodySink = std::function<bool(std::string_view piece)>;
using SyncBodyFetch = std::function<Status(App& app, const std::string& workspace_id, const std::string& body_hash,
                                           const SyncBodySink& sink)>;
// Registers a write about to happen with the watcher's self-write table (workspace-relative path
// and the bytes' hash), so the change is not reported as one made outside the app.
using SelfWriteRegistration = std::function<void(const std::string& relative_path, const std::string& hash)>;
inline constexpr const char* kSyncBodyMissing = "sync body missing";
inline constexpr const char* kSyncBodyMismatch = "sync body hash mismatch";
// No sync body larger than this is downloaded, whatever size its change declares.
inline constexpr std::uint64_t kSyncBodyCeiling = 1ULL << 30;

class PluginHost {
 public:
  virtual ~PluginHost() = default;
  // Main thread. Checks and runs one bytes call, answering through call.done. Returns false
  // only for a command the host has no bytes form of (the caller answers not-found).
  virtual bool handle_bytes(App&, BytesCall) { return false; }
  // Main thread. Takes the call and answers it through call.reply (a refusal by the permission
  // set answers "Command plugin:<service>|<command> not allowed by ACL"). Returns false only
  // for a service or command that does not exist (the shell then answers not-found).
  virtual bool handle(App& app, PluginCall call) = 0;
};

}  // namespace tavlin::shell
