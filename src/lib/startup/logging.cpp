#include "lib/diagnostics.h"
#include "lib/log.h"
#include "lib/startup/startup.h"

namespace tavlin::startup {
namespace {

// The log keeps what TAVLIN_LOG asks for, the same directives as the diagnostics output; unset
// or unreadable, every record at Info or above.
void apply_level_variable() {
  const char* text = std::getenv(diag::kFilterVariable);
  if (!text) return;
  auto filter = diag::Filter::parse(text);
  if (!filter) return;
  log::set_filter([filter = std::move(*filter)](log::Level level, std::string_view target) {
    // The two level scales run in opposite directions (Error is 5 here, 1 there).
    auto as_diag = static_cast<diag::Level>(6 - static_cast<int>(level));
    return filter.enabled(as_diag, target);
  });
}

}  // namespace

Status set_up_logging(App& app, const std::optional<std::string>& log_folder) {
  if (!log_folder) return Err("no folder for the log file: neither XDG_STATE_HOME nor HOME is set");
  auto file = log::make_file_sink(*log_folder, kLogFileName);
  if (!file) return Err(file.error());
  std::vector<std::unique_ptr<log::Sink>> sinks;
  sinks.push_back(log::make_stream_sink(stdout));
  sinks.push_back(std::move(*file));
  sinks.push_back(log::make_event_sink(app));
  apply_level_variable();
  log::install(std::move(sinks));
  return {};
}

}  // namespace tavlin::startup
