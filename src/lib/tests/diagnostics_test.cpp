/*
 * Checks the diagnostics from the filter text down to the finished line. Filter::parse is tried on
 * its own first, then the settings read from the environment, then events and spans sent through
 * an installed writer that collects the lines. Environment and installation belong to the whole
 * process, so EnvGuard and Capture put them back when they leave scope.
 */
#include "lib/diagnostics.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace tavlin::diag {
namespace {

TEST(DiagnosticsFilter, DirectivesPickTheMostSpecificTarget) {
  struct Case {
    const char* filter;
    Level level;
    const char* target;
    bool enabled;
  };
  // The most specific matching target decides, wherever it stands in the list. A target without a
  // level lets everything through for itself and nothing for others. In "info,info=error" the
  // first word is a level and the second a target, so target "info" gets errors only. Case and
  // outer spaces do not matter.
  const Case cases[] = {
      {kDefaultFilter, Level::Info, "tavlin::bridge", true},
      {kDefaultFilter, Level::Debug, "tavlin::bridge", false},
      {kDefaultFilter, Level::Debug, "tavlin::http::request", true},
      {kDefaultFilter, Level::Trace, "tavlin::http::request", false},
      {kDefaultFilter, Level::Debug, "tavlin::http::requests", false},  // a prefix ends at "::"
      {"error", Level::Info, "tavlin::http::request", false},
      {"error", Level::Error, "tavlin::http::request", true},
      {"warn,tavlin::http=trace", Level::Trace, "tavlin::http::request", true},
      {"warn,tavlin::http=trace", Level::Info, "tavlin::llm", false},
      {"warn,tavlin::http=trace", Level::Warn, "tavlin::llm", true},
      {"tavlin::http=trace,warn", Level::Trace, "tavlin::http", true},
      {"info,tavlin::http=off", Level::Error, "tavlin::http::request", false},
      {"off", Level::Error, "anything", false},
      {"tavlin::http", Level::Trace, "tavlin::http::request", true},
      {"tavlin::http", Level::Error, "tavlin::llm", false},
      {" DEBUG ", Level::Debug, "x", true},
      {"info,info=error", Level::Info, "info", false},
  };
  for (const auto& c : cases) {
    auto f = Filter::parse(c.filter);
    // Asserted because the next line reads the filter, which a failed parse does not hold.
    ASSERT_TRUE(f.ok()) << c.filter << ": " << f.error();
    EXPECT_EQ(f->enabled(c.level, c.target), c.enabled) << c.filter << " / " << c.target;
  }
  // One bad directive rejects the whole text: an empty one, a missing target, an unknown or
  // missing level, or a space inside.
  for (const char* bad : {"", "info,", ",info", "=debug", "tavlin=loud", "tavlin::http=", "two words"}) {
    EXPECT_FALSE(Filter::parse(bad).ok()) << bad;
  }
}

// Remembers one variable and restores it at the end of the scope, also when an assertion leaves
// the test early.
struct EnvGuard {
  explicit EnvGuard(const char* name) : name(name) {
    // Copied into a string, because a later setenv may invalidate the pointer getenv returned.
    if (const char* v = std::getenv(name)) saved = v;
  }
  ~EnvGuard() {
    // A variable that was unset before is removed again, not left with an empty value.
    if (saved) {
      setenv(name, saved->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  void set(const char* value) {
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  const char* name;
  std::optional<std::string> saved;
};

TEST(DiagnosticsSettings, FilterAndColourComeFromTheEnvironment) {
  EnvGuard filter(kFilterVariable), colour("NO_COLOR");
  struct Case {
    const char* filter;
    const char* no_colour;
    // Asked at Debug for the HTTP request target, which the default filter lets through;
    // info_enabled asks at Info for the bridge.
    bool debug_span_enabled;
    bool info_enabled;
    bool colour;
  };
  const Case cases[] = {
      {nullptr, nullptr, true, true, true},
      {"error", "", false, false, true},
      {"not a filter", "1", true, true, false},  // unparsable: the default filter
      {"trace", "\xff", true, true, true},       // NO_COLOR that is not text leaves colour on
      {"off", "yes", false, false, false},
  };
  for (const auto& c : cases) {
    filter.set(c.filter);
    colour.set(c.no_colour);
    // Read again for each case, so the variables have to be set first.
    Settings s = settings_from_environment();
    EXPECT_EQ(s.filter.enabled(Level::Debug, "tavlin::http::request"), c.debug_span_enabled) << c.filter;
    EXPECT_EQ(s.filter.enabled(Level::Info, "tavlin::bridge"), c.info_enabled) << c.filter;
    // Colour goes only to a terminal: under a test runner standard output is a pipe or a file.
    EXPECT_EQ(s.colour, c.colour && ::isatty(STDOUT_FILENO) == 1) << (c.no_colour ? c.no_colour : "(unset)");
  }
}

// Installs a writer that stores lines and removes it on destruction. The writer captures `this`,
// so it must be gone before the members are.
class Capture {
 public:
  explicit Capture(bool colour) {
    // An installation left from before would make install refuse this one.
    uninstall_for_testing();
    Settings s;
    s.colour = colour;
    s.write = [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    };
    EXPECT_TRUE(install(std::move(s)));
  }
  ~Capture() { uninstall_for_testing(); }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST(DiagnosticsOutput, LinesCarryLevelTargetMessageAndQuotedFields) {
  Capture capture(false);
  event(Level::Warn, "tavlin::http::request", "first\nforged line", {{"plain", "v"}, {"spaced", "a \"b\""}});
  // The default filter stops at Info for this target, so this leaves no line and the count below
  // stays at two.
  event(Level::Debug, "tavlin::bridge", "filtered out");
  {
    // The span writes its line when it is destroyed, so its block has to close before the lines
    // are read. Recording a known field replaces its value in place, GET by POST; a new field goes
    // to the end.
    Span span(Level::Info, "tavlin::http::request", "HTTP request", {{"http.request.method", "GET"}});
    span.record("http.response.status_code", "200");
    span.record("http.request.method", "POST");
  }
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  // The newline in the message is escaped, so one event cannot pass for two. A value with spaces
  // or quotes is quoted and escaped; a plain one stays bare.
  EXPECT_NE(lines[0].find("  WARN tavlin::http::request: first\\nforged line plain=v spaced=\"a \\\"b\\\"\"\n"),
            std::string::npos)
      << lines[0];
  // The first newline found is also the last character, so there is no other.
  EXPECT_EQ(lines[0].find('\n'), lines[0].size() - 1);
  EXPECT_NE(lines[1].find("  INFO tavlin::http::request: HTTP request: close http.request.method=POST "
                          "http.response.status_code=200 time.busy="),
            std::string::npos)
      << lines[1];
  EXPECT_EQ(lines[1].find('\x1b'), std::string::npos);
}

TEST(DiagnosticsOutput, ColourIsOnUnlessTurnedOffAndTheFirstInstallStays) {
  Capture capture(true);
  // Set after Capture has installed with colour on. If init_tracing replaced that installation,
  // NO_COLOR would turn colour off and the last check would fail.
  EnvGuard colour("NO_COLOR");
  colour.set("1");
  init_tracing();  // already installed: left in place, colour stays on
  EXPECT_FALSE(install(Settings{}));
  event(Level::Error, "t", "m");
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  // The colour covers the level alone: it is reset before the target.
  EXPECT_NE(lines[0].find("\x1b[31mERROR\x1b[0m t: m\n"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace tavlin::diag
