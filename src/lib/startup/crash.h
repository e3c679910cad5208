// The crash handler: an unrecoverable failure becomes one error record under the target
// "panic" (its source location and message), and nothing else is printed. Before the logger
// is installed a failure leaves no line. Unrecoverable failures end the process with status 101.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace tavlin::startup {

inline constexpr int kPanicExitStatus = 101;
inline constexpr const char* kPanicTarget = "panic";

struct PanicInfo {
  std::string file;  // empty when the failure has no source location (a signal)
  unsigned line = 0;
  unsigned column = 0;
  std::string message;
};

// "panicked at file:line:column: message" (control characters escaped, so it stays one line).
std::string describe(const PanicInfo& info);

// Logs the failure at error level under "panic" when the logger is installed; otherwise nothing.
void log_panic(const PanicInfo& info);

// Installs log_panic for uncaught exceptions (std::terminate) and fatal signals (SIGSEGV,
// SIGBUS, SIGILL, SIGFPE, SIGABRT). Main thread, once.
void install_crash_handler();

// Start-up cannot go on before the application exists (for example the HTTP clients of the
// managed states cannot be built): one line on standard error, then exit status 101.
[[noreturn]] void fail_start_up(const std::string& message);

// An unrecoverable failure: logged through the crash handler, then exit status 101.
[[noreturn]] void panic(std::string_view message, std::source_location where = std::source_location::current());

}  // namespace tavlin::startup
