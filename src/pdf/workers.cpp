// Reading one document's pages in several worker processes. The engine is not thread-safe,
// so parallel page loading needs processes, each with its own engine; and they are started
// afresh (fork + exec), never forked from this process, whose other threads may hold the
// engine's lock. The parent binds no engine of its own for it.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include "lib/log.h"
#include "pdf/pages.h"

extern char** environ;

namespace tavlin::pdf {
namespace {

constexpr const char* kLogTarget = "pdf";
constexpr const char* kWorkerName = "tavlin-pdf-worker";
// Exit status of a worker whose program could not be run at all.
constexpr int kExecFailed = 127;

bool is_executable(const std::string& path) { return !path.empty() && ::access(path.c_str(), X_OK) == 0; }

std::string own_folder() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string exe(buf, static_cast<std::size_t>(n));
  auto slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

// One worker and what it has said so far.
struct Worker {
  pid_t pid = -1;
  int out = -1;
  std::string pending;                   // output after its last whole line
  bool began = false;                    // its first line (page count or error) was read
  std::optional<WorkerFailure> failure;  // what was wrong with its output
};

// The lines of all workers, put together as they arrive.
struct Collected {
  std::optional<int> page_count;
  std::map<int, PageText> pages;
};

// Takes one line of a worker's output: the first is the page count or the file's error, each
// later one a page.
void take_line(Worker& w, std::string_view text, Collected& collected) {
  if (w.failure) return;
  auto line = parse_json(text);
  if (!line || !line->is_object()) {
    w.failure = WorkerFailure{true, "a PDF worker wrote an unreadable line"};
    return;
  }
  if (!w.began) {
    w.began = true;
    if (line->contains("error") && (*line)["error"].is_string()) {
      w.failure = WorkerFailure{false, (*line)["error"].get<std::string>()};
    } else if (line->contains("page_count") && (*line)["page_count"].is_number_integer()) {
      const int n = (*line)["page_count"].get<int>();
      if (collected.page_count && *collected.page_count != n)
        w.failure = WorkerFailure{true, "PDF workers disagree on the page count"};
      collected.page_count = n;
    } else {
      w.failure = WorkerFailure{true, "a PDF worker began with an unreadable line"};
    }
    return;
  }
  auto page = page_from_json(*line);
  if (!page) {
    w.failure = WorkerFailure{true, page.error()};
    return;
  }
  collected.pages.insert_or_assign(page->first, std::move(page->second));
}

// Takes the whole lines of freshly read output; at the end of the output, what is left too.
void take_output(Worker& w, Collected& collected, bool at_end) {
  std::size_t at = 0;
  for (std::size_t end; (end = w.pending.find('\n', at)) != std::string::npos; at = end + 1)
    take_line(w, std::string_view(w.pending).substr(at, end - at), collected);
  w.pending.erase(0, at);
  if (at_end && !w.pending.empty()) {
    take_line(w, w.pending, collected);
    w.pending.clear();
  }
}

// Starts one worker with its standard output on a pipe, the shared tickets on kTicketsFd and
// its standard error shared with ours (its log lines reach the same place as this process's).
Result<Worker> spawn_worker(const std::string& program, const std::string& path, int tickets) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Err(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, tickets, kTicketsFd);
  // Nothing else of this process (sockets, watches, other workers' pipes) reaches the worker.
  posix_spawn_file_actions_addclosefrom_np(&actions, kTicketsFd + 1);
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return Err(std::string("spawn ") + program + ": " + std::strerror(rc));
  }
  Worker worker;
  worker.pid = pid;
  worker.out = fds[0];
  return worker;
}

// Reads every worker's output to its end, all at once, so none waits on a full pipe, and
// takes each line as it comes.
void drain(std::vector<Worker>& workers, Collected& collected) {
  std::vector<pollfd> fds;
  for (auto& w : workers) fds.push_back({w.out, POLLIN, 0});
  std::size_t open = fds.size();
  char buf[1 << 16];
  while (open > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        workers[i].pending.append(buf, static_cast<std::size_t>(n));
        take_output(workers[i], collected, false);
      } else if (n == 0 || errno != EINTR) {
        take_output(workers[i], collected, true);
        ::close(fds[i].fd);
        workers[i].out = -1;
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return status;
}

void write_line(const Json& line) {
  std::string text = to_json_text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace

std::optional<std::string> worker_program() {
  if (const char* env = std::getenv("TAVLIN_PDF_WORKER"); env && *env) {
    if (is_executable(env)) return std::string(env);
    return std::nullopt;
  }
  if (std::string folder = own_folder(); !folder.empty() && is_executable(folder + "/" + kWorkerName))
    return folder + "/" + kWorkerName;
#ifdef TAVLIN_PDF_WORKER_BUILD_PATH
  if (is_executable(TAVLIN_PDF_WORKER_BUILD_PATH)) return std::string(TAVLIN_PDF_WORKER_BUILD_PATH);
#endif
  return std::nullopt;
}

unsigned worker_count_for(const std::string& path) {
  if (const char* env = std::getenv("TAVLIN_PDF_WORKERS"); env && *env) {
    long n = std::strtol(env, nullptr, 10);
    return n < 2 ? 0 : static_cast<unsigned>(std::min<long>(n, 64));
  }
  const unsigned cores = std::thread::hardware_concurrency();
  if (cores < 2) return 0;
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || st.st_size < static_cast<off_t>(kWorkerFileBytes)) return 0;
  return std::min(cores, kMostWorkers);
}

Json page_to_json(int index, const PageText& page) {
  Json blocks = Json::array();
  for (const auto& b : page.blocks) blocks.push_back(Json::array({b.text, b.box[0], b.box[1], b.box[2], b.box[3]}));
  Json line = Json::object();
  line["index"] = index;
  line["readable"] = page.readable;
  line["raw"] = page.raw_chars;
  line["kept"] = page.kept_chars;
  line["ghosts"] = page.ghosts_dropped;
  line["ghost_example"] = page.ghost_example;
  line["blocks"] = std::move(blocks);
  return line;
}

Result<std::pair<int, PageText>> page_from_json(const Json& line) {
  try {
    PageText page;
    const int index = line.at("index").get<int>();
    page.readable = line.at("readable").get<bool>();
    page.raw_chars = line.at("raw").get<std::size_t>();
    page.kept_chars = line.at("kept").get<std::size_t>();
    page.ghosts_dropped = line.at("ghosts").get<std::size_t>();
    page.ghost_example = line.at("ghost_example").get<std::string>();
    for (const Json& b : line.at("blocks")) {
      LayoutBlock block;
      block.text = b.at(0).get<std::string>();
      // Written from 32-bit floats as doubles, so they come back exactly.
      for (std::size_t i = 0; i < 4; ++i) block.box[i] = static_cast<float>(b.at(i + 1).get<double>());
      page.blocks.push_back(std::move(block));
    }
    return std::pair<int, PageText>(index, std::move(page));
  } catch (const std::exception& e) {
    return Err(std::string("unreadable page record: ") + e.what());
  }
}

int run_worker(const std::string& path, PageTickets& tickets) {
  auto pdf = OpenedPdf::open(path);
  if (!pdf) {
    write_line(Json{{"error", pdf.error()}});
    return 0;
  }
  const int pages = pdf->page_count();
  write_line(Json{{"page_count", pages}});
  std::atomic_ref<int> next(tickets.next), stop(tickets.stop);
  for (;;) {
    const int i = next.fetch_add(1);
    if (i >= pages) break;
    if (const int s = stop.load(); s != 0 && i >= s) break;  // the document ended before this page
    PageText page = pdf->extract_page(i);
    write_line(page_to_json(i, page));
    if (!page.readable) {
      // The document ends at its first unreadable page: no later page is wanted.
      int s = stop.load();
      while ((s == 0 || i + 1 < s) && !stop.compare_exchange_weak(s, i + 1)) {
      }
      break;
    }
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

std::variant<ExtractPdfResult, WorkerFailure> extract_in_workers(const std::string& path, unsigned count,
                                                                 const std::string& program) {
  static_assert(std::atomic_ref<int>::is_always_lock_free, "the tickets are shared between processes");
  // The tickets start at zero: a fresh memory file is zero-filled.
  const int tickets = ::memfd_create("tavlin-pdf-pages", MFD_CLOEXEC);
  if (tickets < 0) return WorkerFailure{true, std::string("memfd_create: ") + std::strerror(errno)};
  if (::ftruncate(tickets, sizeof(PageTickets)) != 0) {
    const int error = errno;
    ::close(tickets);
    return WorkerFailure{true, std::string("ftruncate: ") + std::strerror(error)};
  }
  std::vector<Worker> workers;
  for (unsigned i = 0; i < count; ++i) {
    auto worker = spawn_worker(program, path, tickets);
    if (!worker) {
      ::close(tickets);
      for (auto& w : workers) ::close(w.out);
      for (auto& w : workers) wait_for(w.pid);
      return WorkerFailure{true, worker.error()};
    }
    workers.push_back(std::move(*worker));
  }
  ::close(tickets);
  Collected collected;
  drain(workers, collected);

  std::optional<WorkerFailure> failure;
  for (auto& w : workers) {
    const int status = wait_for(w.pid);
    if (failure) continue;
    if (WIFSIGNALED(status)) {
      failure = WorkerFailure{false, "failed to extract PDF: the text engine stopped on this file (signal " +
                                         std::to_string(WTERMSIG(status)) + ")"};
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      failure = WorkerFailure{true, "a PDF worker ended with status " + std::to_string(WEXITSTATUS(status)) +
                                        (WEXITSTATUS(status) == kExecFailed ? " (its program could not be run)" : "")};
    } else if (w.failure) {
      failure = std::move(w.failure);
    } else if (!w.began) {
      failure = WorkerFailure{true, "a PDF worker wrote nothing"};
    }
  }
  if (failure) return *failure;
  if (!collected.page_count) return WorkerFailure{true, "no PDF worker gave a page count"};
  const int page_count = *collected.page_count;
  const auto& pages = collected.pages;

  // A page missing before the first unreadable one means a worker stopped short.
  for (int i = 0; i < page_count; ++i) {
    auto it = pages.find(i);
    if (it == pages.end()) return WorkerFailure{true, "a PDF worker left page " + std::to_string(i + 1) + " out"};
    if (!it->second.readable) break;
  }
  return assemble_pages(static_cast<std::uint32_t>(page_count), [&](int index) -> const PageText* {
    auto it = pages.find(index);
    return it == pages.end() ? nullptr : &it->second;
  });
}

Result<ExtractPdfResult> extract_blocking(const std::string& path) {
  if (const unsigned count = worker_count_for(path); count >= 2) {
    if (auto program = worker_program()) {
      auto outcome = extract_in_workers(path, count, *program);
      if (auto* result = std::get_if<ExtractPdfResult>(&outcome)) return std::move(*result);
      auto& failure = std::get<WorkerFailure>(outcome);
      if (!failure.fall_back) return Err(failure.message);
      log::warn(kLogTarget, "PDF workers unavailable (" + failure.message + "); extracting in this process");
    }
  }
  return extract_in_process(path);
}

}  // namespace tavlin::pdf
