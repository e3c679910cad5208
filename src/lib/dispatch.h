// The command dispatcher: a fixed table of named commands, each synchronous (run on the main
// thread inside the call) or asynchronous (run as a task on the runtime), answering with a JSON
// value or an error string.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app.h"
#include "json.h"
#include "result.h"

namespace tavlin {

// Takes exactly one answer.
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void resolve(Json value) = 0;
  virtual void reject(std::string error) = 0;
};

struct Call {
  std::string command;
  Json args = Json::object();  // the argument record; camelCase keys
  std::string window;          // label of the calling window
  std::shared_ptr<Reply> reply;
};

// Reads one call's arguments by the rules of their kinds, in the order the handler asks.
// Every reader fails with the dispatcher's "invalid args" texts.
class CommandContext {
 public:
  CommandContext(App& app, const Call& call) : app_(app), call_(call) {}

  App& app() { return app_; }
  const std::string& command() const { return call_.command; }
  const std::string& window() const { return call_.window; }

  Result<std::string> text(std::string_view key) const;
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<std::optional<std::uint32_t>> optional_u32(std::string_view key) const;
  Result<std::optional<std::int64_t>> optional_i64(std::string_view key) const;
  // A record parameter: the raw JSON value under the key (absent -> missing-key error).
  // The owning module turns it into its record type and reports mismatches through invalid().
  Result<Json> record(std::string_view key) const;
  Result<std::string> enumeration(std::string_view key, std::initializer_list<std::string_view> variants) const;
  Result<std::optional<std::string>> optional_enumeration(std::string_view key,
                                                          std::initializer_list<std::string_view> variants) const;
  Result<std::shared_ptr<Channel>> channel(std::string_view key) const;

  // The managed state registered for T, or the state-not-managed error.
  template <class T>
  Result<std::shared_ptr<T>> state() const {
    auto s = app_.states().get<T>();
    if (!s) return Err(state_not_managed_text());
    return s;
  }

  // "invalid args `{key}` for command `{command}`: {description}"
  std::string invalid(std::string_view key, std::string_view description) const;
  std::string missing(std::string_view key) const;
  std::string state_not_managed_text() const;

 private:
  const Json* find(std::string_view key) const;

  App& app_;
  const Call& call_;
};

using Handler = std::function<Result<Json>(CommandContext&)>;

enum class Run { Sync, Async };

class CommandTable {
 public:
  struct Entry {
    std::string name;
    Run run;
    Handler handler;
  };

  // Adds a command. Names are unique; adding one twice is a programming error (aborts).
  void add(std::string name, Run run, Handler handler);
  // Exact, case-sensitive lookup; lengths compared first.
  const Entry* find(std::string_view name) const;
  std::size_t size() const { return count_; }
  std::vector<std::string> names() const;

 private:
  std::unordered_map<std::size_t, std::vector<Entry>> by_length_;
  std::size_t count_ = 0;
};

// Takes the call and returns true when its name is in the table; the answer then goes through
// call.reply. Returns false (the call dropped unanswered) for any other name.
// Main thread: a synchronous command runs inside this call.
bool dispatch(const CommandTable& table, App& app, Call call);

// The text the shell rejects an unknown command with.
std::string command_not_found_text(std::string_view name);

}  // namespace tavlin
