// The process-wide logger: records with a target, a level, a message and key-value fields,
// written to every installed sink. Safe to call from any thread. Records logged before the
// logger is installed, or below Info, are dropped.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace tavlin {
class App;
}

namespace tavlin::log {

enum class Level { Error = 5, Warn = 4, Info = 3, Debug = 2, Trace = 1 };

const char* level_name(Level level);  // "ERROR" ... "TRACE"

struct Field {
  std::string key;
  std::string value;
};

struct Record {
  Level level = Level::Info;
  std::string target;
  std::string message;
  std::vector<Field> fields;
  std::chrono::system_clock::time_point time;
  const char* file = "";
  unsigned line = 0;
};

// "[2026-03-05][14:07:09][target][LEVEL] message" (UTC, zero-padded); fields not included.
std::string common_line(const Record& record);
// Colour, "[LEVEL]", reset, blank, common line, " key=value" per field, newline; without the
// two escapes when `colour` is false.
std::string format_stdout_line(const std::string& common, const Record& record, bool colour = true);

// Whether lines written to `stream` take colour escapes: not when NO_COLOR is set to a
// non-empty (valid UTF-8) text, nor when the stream is not a terminal (a pipe, a file, the desktop's journal).
bool colour_wanted(FILE* stream);

// Which records the logger keeps: by default every record at Info or above; set_filter (at
// start, from the log-level variable) replaces that rule.
void set_filter(std::function<bool(Level, std::string_view target)> enabled);

class Sink {
 public:
  virtual ~Sink() = default;
  // Called with one whole line at a time; implementations serialise their own writes.
  virtual void write(const Record& record, const std::string& common) = 0;
};

// Installs the sinks and activates the logger (threshold Info). Replaces earlier sinks.
void install(std::vector<std::unique_ptr<Sink>> sinks);
void uninstall();
bool installed();

void write(Record record);
void write(Level level, std::string_view target, std::string_view message, std::vector<Field> fields = {},
           std::source_location where = std::source_location::current());

inline void error(std::string_view target, std::string_view message, std::vector<Field> fields = {},
                  std::source_location where = std::source_location::current()) {
  write(Level::Error, target, message, std::move(fields), where);
}
inline void warn(std::string_view target, std::string_view message, std::vector<Field> fields = {},
                 std::source_location where = std::source_location::current()) {
  write(Level::Warn, target, message, std::move(fields), where);
}
inline void info(std::string_view target, std::string_view message, std::vector<Field> fields = {},
                 std::source_location where = std::source_location::current()) {
  write(Level::Info, target, message, std::move(fields), where);
}
inline void debug(std::string_view target, std::string_view message, std::vector<Field> fields = {},
                  std::source_location where = std::source_location::current()) {
  write(Level::Debug, target, message, std::move(fields), where);
}

// Escapes control characters (newlines included) so caller-supplied text cannot forge lines.
std::string escape_for_log(std::string_view text);

// Outside text (a path, an address) as one log line shows it: escaped as by escape_for_log and
// cut to its first `limit` bytes (on a character boundary), a cut text ending in "…" and its
// whole length, so no text can make a line long enough to push the earlier ones out of the file.
inline constexpr std::size_t kLogTextPrefix = 160;
std::string bounded_for_log(std::string_view text, std::size_t limit = kLogTextPrefix);

// Standard-output sink (or any FILE*), in the line format, coloured when colour_wanted(stream).
std::unique_ptr<Sink> make_stream_sink(FILE* stream);

// The log file: the common line of each record, one per line, in `folder`/`file_name`. The
// folder is made with its parents. A file that already holds `limit` bytes or more is started
// afresh; so is a non-empty file that the next line would take past `limit`: the full file is
// kept as one old copy, `file_name` with ".1" appended, replacing the copy before it. Both
// files are readable by their owner only.
inline constexpr std::size_t kLogFileLimit = 40'000;
Result<std::unique_ptr<Sink>> make_file_sink(const std::string& folder, const std::string& file_name,
                                             std::size_t limit = kLogFileLimit);

// The web-view sink: every record as the event "log://log" {message: common line, level:
// 1 TRACE .. 5 ERROR} to every window, each emission its own task on the app's runtime.
// The app must outlive the sink (uninstall the logger first).
std::unique_ptr<Sink> make_event_sink(App& app);
inline constexpr const char* kLogEvent = "log://log";

}  // namespace tavlin::log
