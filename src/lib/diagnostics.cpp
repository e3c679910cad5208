/*
 * Filters log records by level and target and writes the accepted ones as single text lines.
 * install puts one immutable Settings object in place; event and Span fetch it through current,
 * ask its Filter, and pass accepted records to write_line. Until install has run, events are
 * dropped and new spans start inactive. A span settles whether it is active when it is built, and
 * writes its line, with its duration, when it closes.
 */
#include "diagnostics.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <shared_mutex>

#include "log.h"
#include "text.h"

namespace tavlin::diag {
namespace {

std::shared_mutex g_mutex;
std::shared_ptr<const Settings> g_settings;  // null: nothing installed, nothing written
// Keeps lines from different threads whole. settings.write runs while this is held, so it must not
// log through this module itself.
std::mutex g_write_mutex;

// The returned pointer keeps the settings alive after the lock is released, so a line being
// written survives an uninstall.
std::shared_ptr<const Settings> current() {
  std::shared_lock lock(g_mutex);
  return g_settings;
}

const char* level_colour(Level level) {
  switch (level) {
    case Level::Error:
      return "\x1b[31m";
    case Level::Warn:
      return "\x1b[33m";
    case Level::Info:
      return "\x1b[32m";
    case Level::Debug:
      return "\x1b[34m";
    case Level::Trace:
      return "\x1b[35m";
  }
  return "";
}

// The outer optional is empty when the text names no level; the inner one is empty for "off",
// which is a valid choice that silences a target.
std::optional<std::optional<Level>> parse_level(std::string_view s) {
  std::string l = text::to_lower_ascii(text::trim_ascii(s));
  if (l == "off") return std::optional<Level>{};
  if (l == "error") return std::optional<Level>{Level::Error};
  if (l == "warn") return std::optional<Level>{Level::Warn};
  if (l == "info") return std::optional<Level>{Level::Info};
  if (l == "debug") return std::optional<Level>{Level::Debug};
  if (l == "trace") return std::optional<Level>{Level::Trace};
  return std::nullopt;
}

// Matches whole path segments: "tavlin::http" covers itself and "tavlin::http::client" but not
// "tavlin::https". An empty prefix covers every target.
bool target_matches(std::string_view prefix, std::string_view target) {
  if (prefix.empty()) return true;
  if (target.size() < prefix.size() || target.substr(0, prefix.size()) != prefix) return false;
  return target.size() == prefix.size() || target.substr(prefix.size(), 2) == "::";
}

// Values with blanks, quotes or equals signs are quoted so a line splits back into its fields;
// control characters are escaped so a value cannot start a line of its own.
std::string format_value(std::string_view value) {
  std::string escaped = log::escape_for_log(value);
  // An empty value is quoted too, so it shows as key="" and not as a missing value.
  bool quote = escaped.empty() || escaped.find_first_of(" \"=") != std::string::npos;
  if (!quote) return escaped;
  std::string out = "\"";
  for (char c : escaped) {
    // Backslashes are escaped along with quotes, so a reader can tell a quote inside the value
    // from the closing one.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string timestamp() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
  std::tm tm{};
  // Fills a local struct, because threads reach this before write_line takes its lock and gmtime's
  // shared buffer would be overwritten.
  gmtime_r(&t, &tm);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(micros));
  return buf;
}

// "<time> <LEVEL> <target>: <message> key=value ..." with the level coloured when asked.
void write_line(const Settings& settings, Level level, std::string_view target, std::string_view message,
                const Fields& fields) {
  std::string line = timestamp();
  line += ' ';
  if (settings.colour) line += level_colour(level);
  // Room for the five-character names and the terminator; shorter ones are padded on the left, so
  // INFO becomes " INFO" and the targets line up.
  char level_text[8];
  std::snprintf(level_text, sizeof level_text, "%5s", level_name(level));
  line += level_text;
  if (settings.colour) line += "\x1b[0m";
  line += ' ';
  line += target;
  line += ": ";
  line += log::escape_for_log(message);
  for (const auto& [key, value] : fields) {
    line += ' ';
    line += key;
    line += '=';
    line += format_value(value);
  }
  line += '\n';
  // Locked only once the line is complete, to keep formatting outside the lock; lines may
  // therefore appear slightly out of timestamp order.
  std::lock_guard lock(g_write_mutex);
  if (settings.write) {
    settings.write(line);
  } else {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
}

// Picks the unit by size: 250 microseconds gives "250us", 1500 gives "1.50ms" and 2500000 gives
// "2.500s".
std::string format_duration(std::chrono::steady_clock::duration d) {
  double micros = std::chrono::duration<double, std::micro>(d).count();
  char buf[32];
  if (micros < 1000) {
    std::snprintf(buf, sizeof buf, "%.0fus", micros);
  } else if (micros < 1e6) {
    std::snprintf(buf, sizeof buf, "%.2fms", micros / 1000);
  } else {
    std::snprintf(buf, sizeof buf, "%.3fs", micros / 1e6);
  }
  return buf;
}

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

Result<Filter> Filter::parse(std::string_view text) {
  Filter filter;
  std::size_t start = 0;
  // The <= lets an empty text or a trailing comma reach the empty check: after "warn," start is 5,
  // equal to the size, and the parse fails.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    std::string_view part = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    part = text::trim_ascii(part);
    if (part.empty()) return Err("empty directive");
    Directive d;
    std::size_t eq = part.find('=');
    std::string_view level_text = part;
    if (eq != std::string_view::npos) {
      d.target = std::string(text::trim_ascii(part.substr(0, eq)));
      level_text = part.substr(eq + 1);
      if (d.target.empty()) return Err("directive without a target: " + std::string(part));
    }
    auto level = parse_level(level_text);
    if (!level) {
      // A bare target name ("tavlin::http") enables everything under it.
      if (eq != std::string_view::npos || part.find_first_of(" \t") != std::string_view::npos)
        return Err("unknown level in directive: " + std::string(part));
      d.target = std::string(part);
      level = std::optional<Level>{Level::Trace};
    }
    d.level = *level;
    filter.directives_.push_back(std::move(d));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return filter;
}

// Dereferenced without a check, so kDefaultFilter must stay a text that parse accepts.
Filter Filter::default_filter() { return *Filter::parse(kDefaultFilter); }

// With "warn,tavlin::http=debug", a Debug event for "tavlin::http::client" matches both
// directives; the longer target wins and lets it through, while other targets stay at Warn. The
// final comparison needs Level's values to rise from Error to Trace.
bool Filter::enabled(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    if (!target_matches(d.target, target)) continue;
    // The most specific target wins; among equals, the later directive.
    if (!best || d.target.size() >= best->target.size()) best = &d;
  }
  if (!best || !best->level) return false;
  return static_cast<int>(level) <= static_cast<int>(*best->level);
}

Settings settings_from_environment() {
  Settings s;
  if (const char* f = std::getenv(kFilterVariable)) {
    // A text that fails to parse is ignored, and the filter stays as Settings set it up.
    if (auto parsed = Filter::parse(f)) s.filter = std::move(*parsed);
  }
  s.colour = log::colour_wanted(stdout);
  return s;
}

void init_tracing() { install(settings_from_environment()); }

// The first caller wins; later settings are discarded and false is returned.
bool install(Settings settings) {
  std::unique_lock lock(g_mutex);
  if (g_settings) return false;
  g_settings = std::make_shared<const Settings>(std::move(settings));
  return true;
}

void uninstall_for_testing() {
  std::unique_lock lock(g_mutex);
  g_settings.reset();
}

bool enabled(Level level, std::string_view target) {
  auto s = current();
  return s && s->filter.enabled(level, target);
}

void event(Level level, std::string_view target, std::string_view message, const Fields& fields) {
  // One snapshot serves both the check and the write, so an uninstall in between cannot pull the
  // settings away.
  auto s = current();
  if (!s || !s->filter.enabled(level, target)) return;
  write_line(*s, level, target, message, fields);
}

Span::Span(Level level, std::string target, std::string name, Fields fields)
    : level_(level), target_(std::move(target)), name_(std::move(name)) {
  active_ = enabled(level_, target_);
  if (active_) {
    fields_ = std::move(fields);
    start_ = std::chrono::steady_clock::now();
  }
}

Span::Span(Span&& other) noexcept
    : active_(std::exchange(other.active_, false)),
      level_(other.level_),
      target_(std::move(other.target_)),
      name_(std::move(other.name_)),
      fields_(std::move(other.fields_)),
      start_(other.start_) {}

Span::~Span() { close(); }

// A repeated key replaces the earlier value in its original position, so the closing line holds
// the latest one.
void Span::record(std::string_view key, std::string value) {
  if (!active_) return;
  for (auto& [k, v] : fields_) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  fields_.emplace_back(std::string(key), std::move(value));
}

void Span::close() {
  if (!active_) return;
  // Cleared first, so the destructor does nothing after an explicit close. The filter is not asked
  // again here, but nothing is written if the settings have been uninstalled.
  active_ = false;
  auto s = current();
  if (!s) return;
  Fields fields = std::move(fields_);
  // Elapsed time since construction, including time spent waiting; the steady clock keeps it
  // unaffected by system clock changes.
  fields.emplace_back("time.busy", format_duration(std::chrono::steady_clock::now() - start_));
  write_line(*s, level_, target_, name_ + ": close", fields);
}

}  // namespace tavlin::diag
