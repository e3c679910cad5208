#include "lib/watcher/watcher.h"

#include <system_error>

#include "lib/log.h"
#include "lib/text.h"

namespace tavlin::watcher {
namespace {

constexpr std::string_view kTarget = "watcher";

const char* event_kind_name(EventKind kind) {
  switch (kind) {
    case EventKind::Create: return "Create";
    case EventKind::Remove: return "Remove";
    case EventKind::Modify: return "Modify";
    case EventKind::RenameBoth: return "Modify(Name(Both))";
    case EventKind::RenameFrom: return "Modify(Name(From))";
    case EventKind::RenameTo: return "Modify(Name(To))";
    case EventKind::RenameAny: return "Modify(Name(Any))";
    case EventKind::Access: return "Access";
    case EventKind::Other: return "Other";
  }
  return "Other";
}

std::string show_paths(const std::vector<std::filesystem::path>& paths) {
  std::string out = "[";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i) out += ", ";
    out += to_json_text(Json(paths[i].string()));
  }
  return out + "]";
}

std::string debug_option(const std::optional<std::string>& text) {
  return text ? "Some(" + to_json_text(Json(*text)) + ")" : "None";
}

}  // namespace

const char* watcher_state_name(WatcherState state) {
  switch (state) {
    case WatcherState::Overflow: return "overflow";
    case WatcherState::RootRemoved: return "root-removed";
    case WatcherState::RootMoved: return "root-moved";
  }
  return "overflow";
}

Json watcher_status_payload(WatcherState state, const std::string& root) {
  Json j = Json::object();
  j["state"] = watcher_state_name(state);
  j["root_path"] = root;
  return j;
}

Handler::Handler(std::filesystem::path canonical_root, EmitStep emit, Clock clock)
    : root_(std::move(canonical_root)), documents_(root_ / "documents"), emit_(std::move(emit)), clock_(std::move(clock)) {}

bool Handler::is_watched_path(const std::filesystem::path& path) const {
  if (path.extension() != ".md") return false;
  auto p = path.begin();
  for (auto d = documents_.begin(); d != documents_.end(); ++d, ++p) {
    if (p == path.end() || *p != *d) return false;
  }
  return p != path.end();
}

std::optional<std::string> Handler::relative(const std::filesystem::path& path) const {
  auto rel = path.lexically_relative(root_);
  if (rel.empty()) return std::nullopt;
  std::string text = rel.generic_string();
  if (!text::is_valid_utf8(text)) return std::nullopt;
  return text;
}

void Handler::send(const FileChangePayload& payload) {
  const auto& shown = payload.relative_path ? payload.relative_path : payload.from_path;
  log::debug(kTarget, std::string("emit ") + to_json_text(Json(file_change_kind_name(payload.kind))) + " " +
                          log::escape_for_log(debug_option(shown)));
  emit_(payload);
}

void Handler::emit(FileChangeKind kind, const std::filesystem::path& path) {
  send(FileChangePayload{kind, relative(path), std::nullopt, std::nullopt});
}

void Handler::emit_rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  send(FileChangePayload{FileChangeKind::Rename, std::nullopt, relative(from), relative(to)});
}

void Handler::handle_errors(const std::vector<std::string>& errors) {
  for (const auto& e : errors) log::warn(kTarget, "notify error: " + log::escape_for_log(e));
}

void Handler::handle(const std::vector<Event>& events) {
  for (const auto& event : events) {
    if (event.paths.empty()) continue;
    const auto& first = event.paths.front();
    auto filtered = [&](const std::string& what) { log::write(log::Level::Trace, kTarget, log::escape_for_log(what)); };
    switch (event.kind) {
      case EventKind::Create:
      case EventKind::Remove:
      case EventKind::Modify:
      case EventKind::RenameAny: {
        if (!is_watched_path(first)) {
          filtered(std::string("filtered ") + event_kind_name(event.kind) + " " + show_paths(event.paths));
          break;
        }
        auto kind = event.kind == EventKind::Create   ? FileChangeKind::Create
                    : event.kind == EventKind::Remove ? FileChangeKind::Remove
                                                      : FileChangeKind::Modify;
        emit(kind, first);
        break;
      }
      case EventKind::RenameBoth: {
        if (event.paths.size() < 2 || !(is_watched_path(event.paths[0]) || is_watched_path(event.paths[1]))) {
          filtered("filtered rename " + show_paths({first}) + " -> " +
                   show_paths({event.paths.size() > 1 ? event.paths[1] : std::filesystem::path()}));
          break;
        }
        emit_rename(event.paths[0], event.paths[1]);
        break;
      }
      case EventKind::RenameFrom: {
        if (!is_watched_path(first)) {
          filtered("filtered rename-from " + show_paths({first}));
          break;
        }
        std::optional<std::filesystem::path> previous;
        {
          std::lock_guard lock(pending_mutex_);
          if (pending_rename_) previous = pending_rename_->first;
          pending_rename_ = std::make_pair(first, clock_());
        }
        if (previous) emit(FileChangeKind::Remove, *previous);
        break;
      }
      case EventKind::RenameTo: {
        if (!is_watched_path(first)) {
          filtered("filtered rename-to " + show_paths({first}));
          break;
        }
        std::optional<std::pair<std::filesystem::path, std::chrono::steady_clock::time_point>> pending;
        {
          std::lock_guard lock(pending_mutex_);
          pending.swap(pending_rename_);
        }
        if (!pending) {
          emit(FileChangeKind::Create, first);
        } else if (clock_() - pending->second <= kRenamePairWindow) {
          emit_rename(pending->first, first);
        } else {
          emit(FileChangeKind::Remove, pending->first);
          emit(FileChangeKind::Create, first);
        }
        break;
      }
      case EventKind::Access:
      case EventKind::Other:
        break;
    }
  }
}

// ---- the running watcher and its commands ----

namespace {

struct Running {
  std::shared_ptr<Handler> handler;
  std::unique_ptr<Debouncer> debouncer;
};

std::mutex g_slot_mutex;
std::unique_ptr<Running> g_slot;

std::mutex g_filter_mutex;
std::shared_ptr<const EchoFilter> g_filter;

std::shared_ptr<const EchoFilter> echo_filter() {
  std::lock_guard lock(g_filter_mutex);
  return g_filter;
}
App* g_exit_hooked = nullptr;

// Dropping a watcher joins its thread; do it outside the slot lock.
void drop(std::unique_ptr<Running> running) { running.reset(); }

}  // namespace

void set_echo_filter(EchoFilter filter) {
  auto installed = std::make_shared<const EchoFilter>(std::move(filter));
  std::lock_guard lock(g_filter_mutex);
  g_filter = std::move(installed);
}

Status start_workspace_watcher(App& app, const std::string& root) {
  log::info(kTarget, "starting watcher for " + log::escape_for_log(root));
  std::unique_ptr<Running> old;
  {
    std::lock_guard lock(g_slot_mutex);
    old = std::move(g_slot);
  }
  drop(std::move(old));
  auto filter = echo_filter();
  if (filter && filter->clear) filter->clear();

  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(root, ec);
  if (ec) canonical = root;
  std::filesystem::path documents = canonical / "documents";

  auto running = std::make_unique<Running>();
  App* app_ptr = &app;
  std::string root_as_given = root;
  running->handler = std::make_shared<Handler>(canonical, [app_ptr, root_as_given, filter](const FileChangePayload& payload) {
    if (filter && filter->is_echo && filter->is_echo(payload, root_as_given)) return;
    app_ptr->emit(kFileChangedEvent, to_json(payload));
  });
  std::weak_ptr<Handler> weak = running->handler;
  auto debouncer = Debouncer::create(
      [weak](const std::vector<Event>& events) {
        if (auto h = weak.lock()) h->handle(events);
      },
      [weak](const std::vector<std::string>& errors) {
        if (auto h = weak.lock()) h->handle_errors(errors);
      },
      [app_ptr, root_as_given](WatcherState state) {
        if (state == WatcherState::Overflow)
          log::warn(kTarget, "events were lost; asking for a rescan of " + log::escape_for_log(root_as_given));
        else
          log::warn(kTarget, std::string(state == WatcherState::RootMoved ? "workspace root moved" : "workspace root removed") +
                                 ", watcher stopped: " + log::escape_for_log(root_as_given));
        app_ptr->emit(kWatcherStatusEvent, watcher_status_payload(state, root_as_given));
      });
  if (!debouncer) return Err(debouncer.error());
  running->debouncer = std::move(*debouncer);

  std::error_code stat_ec;
  auto status = std::filesystem::status(documents, stat_ec);
  if (stat_ec || !std::filesystem::exists(status)) {
    log::info(kTarget, "documents dir does not exist yet: " + log::escape_for_log(documents.string()));
  } else if (auto watched = running->debouncer->watch_recursive(documents); !watched) {
    return Err(watched.error());
  }
  if (!ec) {
    if (auto watched = running->debouncer->watch_root(canonical); !watched)
      log::warn(kTarget, "cannot watch the workspace root for removal: " + log::escape_for_log(watched.error()));
  }

  {
    std::lock_guard lock(g_slot_mutex);
    old = std::move(g_slot);
    g_slot = std::move(running);
    if (g_exit_hooked != &app) {
      g_exit_hooked = &app;
      app.on_exit([] { (void)stop_workspace_watcher(); });
    }
  }
  drop(std::move(old));
  log::info(kTarget, "started for " + log::escape_for_log(root));
  return {};
}

Status stop_workspace_watcher() {
  std::unique_ptr<Running> old;
  {
    std::lock_guard lock(g_slot_mutex);
    old = std::move(g_slot);
  }
  drop(std::move(old));
  log::info(kTarget, "stopped");
  return {};
}

void register_commands(CommandTable& commands) {
  commands.add("start_workspace_watcher", Run::Sync, [](CommandContext& ctx) -> Result<Json> {
    auto root = TRY(ctx.text("rootPath"));
    TRY_STATUS(start_workspace_watcher(ctx.app(), root));
    return Json(nullptr);
  });
  commands.add("stop_workspace_watcher", Run::Sync, [](CommandContext&) -> Result<Json> {
    TRY_STATUS(stop_workspace_watcher());
    return Json(nullptr);
  });
}

}  // namespace tavlin::watcher
