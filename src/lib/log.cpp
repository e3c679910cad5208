/*
 * Passes log records from any thread to the installed sinks and builds the text they write. A
 * record is dropped unless the logger is installed and the filter, or the default threshold, keeps
 * it; its common line is then built once and given to each sink under a shared lock. Installing,
 * uninstalling and setting the filter take that lock exclusively, so they wait for writes in
 * progress. Several threads can be inside one sink at once, which is why the stream and file sinks
 * have a mutex of their own.
 */
#include "log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "app.h"
#include "fs.h"
#include "json.h"
#include "text.h"
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <shared_mutex>

namespace tavlin::log {
namespace {

std::shared_mutex g_sinks_mutex;
std::vector<std::unique_ptr<Sink>> g_sinks;
// Lets write() turn a record away without locking. If uninstall() comes in after that check, the
// loop simply finds no sinks.
std::atomic<bool> g_installed{false};
// Guarded by g_sinks_mutex; none: Info and above.
std::function<bool(Level, std::string_view)> g_filter;

bool kept(Level level, std::string_view target) {
  std::shared_lock lock(g_sinks_mutex);
  // The filter runs with the lock held, so it must not log or call set_filter, install or
  // uninstall: g_sinks_mutex is not recursive.
  if (g_filter) return g_filter(level, target);
  return static_cast<int>(level) >= static_cast<int>(Level::Info);
}

const char* level_colour(Level level) {
  switch (level) {
    case Level::Error:
      return "\x1b[31m";
    case Level::Warn:
      return "\x1b[33m";
    case Level::Info:
      return "\x1b[36m";
    default:
      return "\x1b[2m";
  }
}

class StreamSink : public Sink {
 public:
  explicit StreamSink(FILE* stream) : stream_(stream), colour_(colour_wanted(stream)) {}
  void write(const Record& record, const std::string& common) override {
    std::string line = format_stdout_line(common, record, colour_);
    // The line is formatted before locking and written whole under the lock, so lines from
    // different threads do not mix.
    std::lock_guard lock(mutex_);
    if (std::fwrite(line.data(), 1, line.size(), stream_) != line.size()) {
      std::fprintf(stderr, "log: failed to write to output stream\n");
    }
    // Pipes and files are fully buffered by stdio; the flush sends each line out at once.
    std::fflush(stream_);
  }

 private:
  FILE* stream_;
  bool colour_;
  std::mutex mutex_;
};

// Appends common lines to one file, replacing the file when it is full. One writer per file
// is assumed (the running program), so the size is tracked here rather than asked each time.
class FileSink : public Sink {
 public:
  FileSink(std::string path, std::size_t limit) : path_(std::move(path)), limit_(limit) {}
  ~FileSink() override {
    if (fd_ >= 0) ::close(fd_);
  }

  // Must succeed before the sink is shared: until then fd_ is -1 and write() drops its lines. It
  // takes no lock, as no other thread knows the sink yet.
  Status open_at_start() {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kFileMode);
    if (fd_ < 0) return Err("cannot open the log file " + path_ + ": " + std::strerror(errno));
    // A file left by an older version may be readable by others.
    (void)::fchmod(fd_, kFileMode);
    struct stat st{};
    if (::fstat(fd_, &st) != 0) return Err("cannot read the size of the log file " + path_ + ": " + std::strerror(errno));
    // Bytes left by an earlier run count towards the limit.
    size_ = static_cast<std::size_t>(st.st_size);
    if (size_ >= limit_) return start_afresh();
    return {};
  }

  void write(const Record&, const std::string& common) override {
    std::string line = common + "\n";
    std::lock_guard lock(mutex_);
    // With limit 100 and size 90, a 10-byte line (newline included) still fits and an 11-byte one
    // starts a new file. The size_ > 0 test lets a line longer than the limit go into an empty
    // file instead of setting that empty file aside.
    if (size_ > 0 && size_ + line.size() > limit_) {
      if (auto s = start_afresh(); !s) {
        std::fprintf(stderr, "log: %s\n", s.error().c_str());
        return;
      }
    }
    if (fd_ < 0) return;
    std::size_t written = 0;
    // write() may take only part of the line or be interrupted by a signal, so the loop carries on
    // from the first unwritten byte.
    while (written < line.size()) {
      ssize_t n = ::write(fd_, line.data() + written, line.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        std::fprintf(stderr, "log: failed to write to %s: %s\n", path_.c_str(), std::strerror(errno));
        break;
      }
      written += static_cast<std::size_t>(n);
    }
    // Adds only what reached the file, so the count stays right after a failed write.
    size_ += written;
  }

 private:
  // Keeps the full file as the one old copy and begins an empty one in its place.
  Status start_afresh() {
    // Runs under mutex_, or before the sink is shared. Clearing fd_ straight after the close keeps
    // the destructor from closing the same descriptor again if a later step fails.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    size_ = 0;
    // ENOENT means the file is already gone, so there is nothing to keep and a new one can be
    // created.
    if (::rename(path_.c_str(), (path_ + ".1").c_str()) != 0 && errno != ENOENT)
      return Err("cannot set the full log file " + path_ + " aside: " + std::strerror(errno));
    fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
    if (fd_ < 0) return Err("cannot create the log file " + path_ + ": " + std::strerror(errno));
    return {};
  }

  static constexpr mode_t kFileMode = 0600;
  std::string path_;
  std::size_t limit_;
  std::mutex mutex_;
  int fd_ = -1;
  std::size_t size_ = 0;
};

class EventSink : public Sink {
 public:
  explicit EventSink(App& app) : app_(app) {}
  void write(const Record& record, const std::string& common) override {
    Json payload = Json::object();
    payload["message"] = common;
    payload["level"] = static_cast<int>(record.level);
    // The task captures the App pointer and its own payload, not the sink, so it can still run
    // after the sink is destroyed.
    App* app = &app_;
    app_.runtime().spawn([app, payload = std::move(payload)] { app->emit(kLogEvent, payload); });
  }

 private:
  App& app_;
};

}  // namespace

const char* level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "INFO";
}

std::string common_line(const Record& record) {
  std::time_t t = std::chrono::system_clock::to_time_t(record.time);
  std::tm tm{};
  // gmtime_r fills the caller's tm; gmtime's shared buffer would be overwritten by other threads.
  gmtime_r(&t, &tm);
  char stamp[40];
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 2 print as 2026-03.
  std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d][%02d:%02d:%02d]", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out = stamp;
  out += "[";
  out += record.target;
  out += "][";
  out += level_name(record.level);
  out += "] ";
  out += record.message;
  return out;
}

bool colour_wanted(FILE* stream) {
  const char* no_colour = std::getenv("NO_COLOR");
  if (no_colour && *no_colour && text::is_valid_utf8(no_colour)) return false;
  // A null stream gets no colour, and the test keeps it away from fileno.
  return stream && ::isatty(::fileno(stream)) == 1;
}

void set_filter(std::function<bool(Level, std::string_view target)> enabled) {
  std::unique_lock lock(g_sinks_mutex);
  g_filter = std::move(enabled);
}

// A Warn record with the field id=7 and no colour gives "[WARN] ", the common line, then " id=7"
// and a newline.
std::string format_stdout_line(const std::string& common, const Record& record, bool colour) {
  std::string fields;
  for (const auto& f : record.fields) {
    fields += ' ';
    fields += f.key;
    fields += '=';
    fields += f.value;
  }
  std::string out = colour ? level_colour(record.level) : "";
  out += "[";
  out += level_name(record.level);
  out += colour ? "]\x1b[0m " : "] ";
  out += common;
  out += fields;
  out += '\n';
  return out;
}

void install(std::vector<std::unique_ptr<Sink>> sinks) {
  // Waits for running writes, then destroys the earlier sinks with the lock held, so a sink's
  // destructor must not log.
  std::unique_lock lock(g_sinks_mutex);
  g_sinks = std::move(sinks);
  g_installed = true;
}

// On return no thread is inside a sink and all of them are destroyed. The filter stays for a later
// install().
void uninstall() {
  std::unique_lock lock(g_sinks_mutex);
  g_installed = false;
  g_sinks.clear();
}

bool installed() { return g_installed.load(); }

void write(Record record) {
  // kept() releases its shared lock before the one below is taken; one thread must not hold a
  // shared_mutex twice.
  if (!g_installed.load() || !kept(record.level, record.target)) return;
  std::string common = common_line(record);
  std::shared_lock lock(g_sinks_mutex);
  for (auto& sink : g_sinks) sink->write(record, common);
}

void write(Level level, std::string_view target, std::string_view message, std::vector<Field> fields,
           std::source_location where) {
  // Checked before the strings are copied, to keep dropped records cheap. The other overload
  // checks again, so the filter is asked twice about a kept record.
  if (!g_installed.load() || !kept(level, target)) return;
  Record r;
  r.level = level;
  r.target = std::string(target);
  r.message = std::string(message);
  r.fields = std::move(fields);
  r.time = std::chrono::system_clock::now();
  r.file = where.file_name();
  r.line = where.line();
  write(std::move(r));
}

std::string escape_for_log(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // As unsigned char, UTF-8 bytes from 0x80 up pass through unchanged; as signed values they would
  // fall below 0x20 and be escaped.
  for (unsigned char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string bounded_for_log(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return escape_for_log(text);
  // With limit 4 the 6-byte text "abc€" has a continuation byte at index 4, so cut moves back to 3
  // and the result is "abc… (6 bytes)". Escaping comes after the cut, so the output can be longer
  // than the limit.
  std::size_t cut = limit;
  // Back to the start of a UTF-8 sequence, so the prefix never ends inside a character.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
  return escape_for_log(text.substr(0, cut)) + "\u2026 (" + std::to_string(text.size()) + " bytes)";
}

std::unique_ptr<Sink> make_stream_sink(FILE* stream) { return std::make_unique<StreamSink>(stream); }

Result<std::unique_ptr<Sink>> make_file_sink(const std::string& folder, const std::string& file_name,
                                             std::size_t limit) {
  if (auto made = fs::create_directories(folder); !made)
    return Err("cannot create the log folder: " + made.error());
  std::string path = folder;
  // Both "logs" and "logs/" lead to "logs/" plus the file name.
  if (!path.empty() && path.back() != '/') path += '/';
  path += file_name;
  auto sink = std::make_unique<FileSink>(path, limit);
  TRY_STATUS(sink->open_at_start());
  return std::unique_ptr<Sink>(std::move(sink));
}

std::unique_ptr<Sink> make_event_sink(App& app) { return std::make_unique<EventSink>(app); }

}  // namespace tavlin::log
