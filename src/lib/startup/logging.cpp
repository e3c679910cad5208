#include "lib/log.h"
#include "lib/startup/startup.h"

namespace tavlin::startup {

Status set_up_logging(App& app, const std::optional<std::string>& log_folder) {
  if (!log_folder) return Err("no folder for the log file: neither XDG_STATE_HOME nor HOME is set");
  auto file = log::make_file_sink(*log_folder, kLogFileName);
  if (!file) return Err(file.error());
  std::vector<std::unique_ptr<log::Sink>> sinks;
  sinks.push_back(log::make_stream_sink(stdout));
  sinks.push_back(std::move(*file));
  sinks.push_back(log::make_event_sink(app));
  log::install(std::move(sinks));
  return {};
}

}  // namespace tavlin::startup
