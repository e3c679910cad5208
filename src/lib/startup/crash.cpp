/*
 * Turns uncaught exceptions, fatal signals and explicit panics into one log record each. All three
 * routes build a PanicInfo and pass it to log_panic, which writes only once the logger is
 * installed. Exceptions and panics then exit with a fixed status, while a signal is raised again.
 */
#include "lib/startup/crash.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "lib/log.h"

namespace tavlin::startup {
namespace {

// Stack for the signal handler, so a stack overflow can still be reported.
constexpr std::size_t kAltStackBytes = 64 * 1024;
// Set by the first fatal signal and not cleared, so later ones skip the report.
std::atomic<bool> g_handling_signal{false};

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// _Exit runs no destructors or exit handlers and need not flush streams, hence the explicit flush.
[[noreturn]] void end_process() {
  std::fflush(stdout);
  std::_Exit(kPanicExitStatus);
}

void on_terminate() noexcept {
  std::string message = "terminate called without an active exception";
  if (auto current = std::current_exception()) {
    // Rethrowing is how the handler learns the type of the active exception and reaches its
    // what().
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      message = std::string("uncaught exception: ") + e.what();
    } catch (...) {
      message = "uncaught exception of unknown type";
    }
  }
  log_panic(PanicInfo{"", 0, 0, message});
  end_process();
}

void on_fatal_signal(int signal_number, siginfo_t* info, void*) noexcept {
  // A second fault while reporting goes straight to the default action (SA_RESETHAND).
  if (!g_handling_signal.exchange(true)) {
    std::string message = std::string("fatal signal ") + std::to_string(signal_number) + " (" +
                          ::strsignal(signal_number) + ")";
    if (info && (signal_number == SIGSEGV || signal_number == SIGBUS)) {
      char address[32];
      std::snprintf(address, sizeof address, " at address %p", info->si_addr);
      message += address;
    }
    log_panic(PanicInfo{"", 0, 0, message});
  }
  ::raise(signal_number);
}

}  // namespace

// A failure without a file, such as a signal, reads "panicked at <unknown>: fatal signal ...".
std::string describe(const PanicInfo& info) {
  std::string out = "panicked at ";
  if (info.file.empty()) {
    out += "<unknown>";
  } else {
    out += info.file + ":" + std::to_string(info.line) + ":" + std::to_string(info.column);
  }
  out += ": ";
  out += log::escape_for_log(info.message);
  return out;
}

void log_panic(const PanicInfo& info) {
  if (!log::installed()) return;
  log::error(kPanicTarget, describe(info));
}

void install_crash_handler() {
  std::set_terminate(on_terminate);

  // Static because the signal stack must outlive this function. sigaltstack applies only to the
  // calling thread.
  static std::vector<char> alt_stack(kAltStackBytes);
  stack_t ss{};
  ss.ss_sp = alt_stack.data();
  ss.ss_size = alt_stack.size();
  ::sigaltstack(&ss, nullptr);

  struct sigaction action{};
  action.sa_sigaction = on_fatal_signal;
  // SA_RESETHAND restores the default action on entry, and SA_NODEFER leaves the signal unblocked,
  // so the handler's raise() takes effect at once.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (int s : kFatalSignals) ::sigaction(s, &action, nullptr);
}

void fail_start_up(const std::string& message) {
  std::fprintf(stderr, "Morva: %s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(kPanicExitStatus);
}

void panic(std::string_view message, std::source_location where) {
  log_panic(PanicInfo{where.file_name(), where.line(), where.column(), std::string(message)});
  end_process();
}

}  // namespace tavlin::startup
