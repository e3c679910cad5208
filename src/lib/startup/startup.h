// The program's start-up: text defaults, diagnostics, crash handler, the window shell with
// its plug-ins, the managed states and handlers, the application context (made on its own
// thread), then the event loop. The handlers are public so they can be tested on their own.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app.h"
#include "lib/result.h"
#include "shell/gtk/shell.h"

namespace tavlin {

// Runs the program; returns its exit status when the event loop ends. Main thread.
int run(int argc, char** argv);

namespace startup {

inline constexpr const char* kVersionText = "0.1.8";
inline constexpr const char* kLogTarget = "tavlin_lib";
inline constexpr const char* kLogFileName = "Morva.log";
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
inline constexpr const char* kMenuCommandEvent = "tavlin://menu-command";
// The menu items whose id goes to the pages as "tavlin://menu-command"; the main page decides
// what each does.
inline constexpr std::array<std::string_view, 5> kForwardedMenuCommands{"save", "snapshot", "new-document",
                                                                         "open-workspace", "check-for-updates"};

struct CommandLine {
  shell::Options options;
  bool help = false;
  bool version = false;
  std::vector<std::string> unknown;  // options the program does not know
};
inline constexpr const char* kHelpText =
    "Usage: morva [OPTION...] [tavlin://...]\n"
    "Editor for longform research writing.\n"
    "\n"
    "  --capture     show the capture window (of the running Morva, when one runs)\n"
    "  --version     print the version and exit\n"
    "  --help        print this help and exit\n"
    "\n"
    "A tavlin:// address is handed to the running Morva, or opened by the new one.\n";
// --help, --version, --capture; --automation (tests driving the app through WebDriver) and
// --single-instance (with --automation: keep the single-instance behaviour); other arguments
// are URLs.
CommandLine parse_command_line(int argc, char** argv);

// Raises the soft limit on open files to the hard one (the common soft 1,024 is too few for a
// workspace of many files with a busy bridge and watcher). Answers the soft limit now in force.
unsigned long long raise_open_file_limit();

// Closing "main" hides it; every other window and event keeps the shell's default.
void handle_window_event(App& app, shell::WindowEvent& event);
// Exit: the shutdown hooks run after this (App::on_exit). Reopen (a second launch) shows,
// raises and focuses "main".
void handle_run_event(App& app, const shell::RunEvent& event);
// The one-time set-up step, after the windows exist.
Status setup_app(App& app);

// The application menu, File, Edit and Help, in this order.
menu::MenuBar build_menu_bar();
bool is_forwarded_menu_command(std::string_view id);
// Every click or key equivalent of one of the program's own menu items, by the item's id
// (exact, case-sensitive). Main thread; never fails, failures end in a log line.
void handle_menu_event(App& app, std::string_view item_id);

// The logging plug-in: standard output, Morva.log in `log_folder`, and the web views.
Status set_up_logging(App& app, const std::optional<std::string>& log_folder);

}  // namespace startup
}  // namespace tavlin
