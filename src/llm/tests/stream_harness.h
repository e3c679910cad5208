// Runs the model commands headless against the loopback provider fakes and records every
// channel message as the exact JSON line the page would receive.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/commands/command_table.h"
#include "lib/credentials/credentials.h"
#include "lib/headless.h"
#include "llm/llm.h"
#include "provider_fakes.h"

namespace tavlin::llm::testing_support {

using Lines = std::vector<std::string>;

// A private data folder (so the backend-mode file is the test's own) and the environment
// the model gateway reads, restored afterwards.
class ScopedEnvironment {
 public:
  ScopedEnvironment() {
    char tmpl[] = "/tmp/tavlin-llm-test.XXXXXX";
    // mkdtemp replaces the X characters in place, which is why tmpl is a writable array and not a
    // pointer to a literal.
    dir_ = mkdtemp(tmpl);
    setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
    // Clears what the shell may have set, so a test sees only the values it sets itself.
    for (const char* name : kVariables) unsetenv(name);
  }
  ~ScopedEnvironment() {
    for (const char* name : kVariables) unsetenv(name);
    // With an error code, remove_all reports filesystem errors through it; an exception leaving a
    // destructor would end the test program.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& dir() const { return dir_; }

 private:
  // Constructor and destructor both walk this list, so a further variable that must not leak into
  // or between tests belongs here.
  static constexpr const char* kVariables[] = {"TAVLIN_BACKEND_MODE", "TAVLIN_ANTHROPIC_BASE_URL",
                                               "TAVLIN_SYNC_SERVER_URL", "TAVLIN_AZURE_OPENAI_RESOURCE",
                                               "TAVLIN_AZURE_OPENAI_DEPLOYMENT", "TAVLIN_AZURE_OPENAI_API_VERSION"};
  std::string dir_;
};

// An empty optional deletes the stored key. A failing ASSERT returns only from this helper, so the
// calling test carries on.
inline void store_credential(credentials::CredentialSlot slot, const std::optional<std::string>& value) {
  if (value)
    ASSERT_TRUE(credentials::set_api_key_for(slot, *value).ok());
  else
    ASSERT_TRUE(credentials::delete_api_key_for(slot).ok());
}

class StreamHarness {
 public:
  explicit StreamHarness(RouterOptions options = {}) : app_(&command_table()) {
    auto registry = LlmStreamRegistry::create(options);
    registry_ = *registry;
    app_.states().manage(registry_);
    // The sink captures this, so the harness has to stay at one address. It ignores the channel
    // number: messages of all channels land in one list, in arrival order.
    app_.set_channel_sink([this](std::uint64_t, const Json& message) {
      std::lock_guard lock(mutex_);
      lines_.push_back(to_json_text(message));
      cv_.notify_all();
    });
  }

  // Passing nullopt leaves requestId out altogether instead of sending null.
  static Json args(const Json& request, const std::optional<std::string>& request_id = std::string("rid-1"),
                   const std::string& stream_id = "stream-1", const std::string& surface = "chat-default") {
    Json a = Json::object();
    a["surfaceId"] = surface;
    a["request"] = request;
    a["streamId"] = stream_id;
    a["onEvent"] = "__CHANNEL__:1";
    if (request_id) a["requestId"] = *request_id;
    return a;
  }

  // The command's answer: "null" or the rejection text.
  std::string call_stream(const Json& request, const std::optional<std::string>& request_id = std::string("rid-1")) {
    return answer_text(app_.call("call_llm_stream", args(request, request_id), "main", std::chrono::seconds(20)));
  }
  std::string call(const std::string& command, Json args = Json::object()) {
    return answer_text(app_.call(command, std::move(args), "main", std::chrono::seconds(20)));
  }
  // A success is serialized and an error is returned as it is, so a successful string result would
  // carry quotes and a rejection text would not.
  static std::string answer_text(const Result<Json>& r) { return r ? to_json_text(*r) : r.error(); }

  // Returns a copy, so the caller can read it unlocked while more lines arrive.
  Lines lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // The count covers all lines since the harness was built, not just new ones. Lines already
  // present satisfy it at once, and false means the timeout passed first.
  bool wait_for_lines(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return lines_.size() >= count; });
  }

  HeadlessApp& app() { return app_; }
  LlmStreamRegistry& registry() { return *registry_; }

 private:
  HeadlessApp app_;
  std::shared_ptr<LlmStreamRegistry> registry_;
  std::mutex mutex_;
  std::condition_variable cv_;
  Lines lines_;
};

}  // namespace tavlin::llm::testing_support
