// The diagnostics output: structured spans and events (today the HTTP clients' request spans)
// written to standard output, separate from the log. Process-wide and thread-safe.
//
// Filter: the environment variable TAVLIN_LOG, a comma-separated list of directives, each
// either a level ("debug") or a target prefix with a level ("tavlin::http=trace"). Levels are
// off, error, warn, info, debug and trace; the most specific matching target wins. When the
// variable is unset or does not parse, the filter is "info,tavlin::http::request=debug".
// Colour: on, unless NO_COLOR is set to a non-empty text.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.h"

namespace tavlin::diag {

inline constexpr const char* kFilterVariable = "TAVLIN_LOG";
inline constexpr const char* kDefaultFilter = "info,tavlin::http::request=debug";

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

const char* level_name(Level level);  // "ERROR" ... "TRACE"

class Filter {
 public:
  // Parses the directive list; an unknown level or an empty directive is an error.
  static Result<Filter> parse(std::string_view text);
  static Filter default_filter();

  bool enabled(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;  // empty: every target
    std::optional<Level> level;  // none: off
  };
  std::vector<Directive> directives_;
};

using Fields = std::vector<std::pair<std::string, std::string>>;

struct Settings {
  Filter filter = Filter::default_filter();
  bool colour = true;
  // Receives one whole line (newline included) at a time; standard output when unset.
  std::function<void(std::string_view line)> write;
};

// The filter from TAVLIN_LOG and the colour decision from NO_COLOR, writing to standard output.
Settings settings_from_environment();

// Installs the process-wide diagnostics output from the environment. Leaves an output that is
// already installed in place.
void init_tracing();
// Installs these settings unless an output is already installed; true when installed.
bool install(Settings settings);
// Removes the installed output (tests).
void uninstall_for_testing();

// True when a record of this level and target would be written.
bool enabled(Level level, std::string_view target);

// Writes one event line.
void event(Level level, std::string_view target, std::string_view message, const Fields& fields = {});

// A span: its fields are collected while it runs and written as one line when it closes, with
// its busy time. Movable, not copyable. When the filter refuses it at creation it records
// nothing.
class Span {
 public:
  Span(Level level, std::string target, std::string name, Fields fields = {});
  ~Span();
  Span(Span&& other) noexcept;
  Span& operator=(Span&&) = delete;
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

  bool active() const { return active_; }
  // Adds or replaces a field.
  void record(std::string_view key, std::string value);
  // Writes the line now (the destructor then does nothing).
  void close();

 private:
  bool active_ = false;
  Level level_;
  std::string target_;
  std::string name_;
  Fields fields_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace tavlin::diag
