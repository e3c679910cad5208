// Reading one document's pages in several worker processes. The engine is not thread-safe,
// so parallel page loading needs processes, each with its own engine. One worker program is
// started afresh (spawned: fork + exec), never forked from this process, whose other threads
// may hold the engine's lock; the worker binds the engine and opens the document, and only
// then, being single-threaded, forks the other workers, which so start with the engine bound
// and the document open. The parent binds no engine of its own for it, and reads no pages
// itself: an engine that crashes on the file takes down a worker, never this process.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>
#include <utility>

#include "lib/fs.h"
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

// One worker's output and what it has said so far.
struct Channel {
  int out = -1;
  std::string pending;                   // output after its last whole record
  bool began = false;                    // its first record (page count or error) was read
  std::optional<WorkerFailure> failure;  // what was wrong with its output
};

// The pages of all workers, put together in order as they arrive.
struct Collected {
  std::optional<int> page_count;
  std::optional<PageAssembler> assembler;  // from the first page count on
  std::map<int, PageText> waiting;         // pages that came before one they follow
};

// Takes one record of a worker's output: the first is the page count or the file's error, each
// later one a page.
void take_record(Channel& c, Record& record, Collected& collected) {
  if (!c.began) {
    c.began = true;
    if (record.kind == RecordKind::Error) {
      c.failure = WorkerFailure{false, std::move(record.error)};
    } else if (record.kind == RecordKind::PageCount) {
      if (collected.page_count && *collected.page_count != record.page_count)
        c.failure = WorkerFailure{true, "PDF workers disagree on the page count"};
      if (!collected.page_count) collected.assembler.emplace(static_cast<std::uint32_t>(std::max(record.page_count, 0)));
      collected.page_count = record.page_count;
    } else {
      c.failure = WorkerFailure{true, "a PDF worker began with a page"};
    }
    return;
  }
  if (record.kind != RecordKind::Page) {
    c.failure = WorkerFailure{true, "a PDF worker wrote a second first record"};
    return;
  }
  // A page record follows its own worker's page count, so the assembler is there.
  PageAssembler& assembler = *collected.assembler;
  if (record.index < assembler.next() || assembler.ended()) return;  // a page after the document's end
  if (record.index > assembler.next()) {
    collected.waiting.insert_or_assign(record.index, std::move(record.page));
    return;
  }
  assembler.add(record.page);
  for (auto it = collected.waiting.begin(); it != collected.waiting.end() && it->first == assembler.next();
       it = collected.waiting.erase(it))
    assembler.add(it->second);
}

// Takes the whole records of freshly read output; at its end, nothing may be left over.
void take_output(Channel& c, Collected& collected, bool at_end) {
  std::size_t at = 0;
  while (!c.failure && at < c.pending.size()) {
    Record record;
    auto size = read_record(std::string_view(c.pending).substr(at), record);
    if (!size) {
      c.failure = WorkerFailure{true, "a PDF worker wrote an unreadable record (" + size.error() + ")"};
    } else if (*size == 0) {
      break;
    } else {
      at += *size;
      take_record(c, record, collected);
    }
  }
  c.pending.erase(0, at);
  if (at_end && !c.failure && !c.pending.empty())
    c.failure = WorkerFailure{true, "a PDF worker's output ends inside a record"};
}

// Why the reading of the workers' output stopped before its end.
enum class Drained { Whole, TookTooLong, TooMuchText, Cancelled };

// Reads every worker's output to its end, all at once, so none waits on a full pipe, and
// takes each record as it comes; gives up at the deadline or past the text bound.
Drained drain(std::vector<Channel>& channels, Collected& collected, std::chrono::steady_clock::time_point deadline,
              const std::stop_token& stop) {
  std::vector<pollfd> fds;
  for (auto& c : channels) fds.push_back({c.out, POLLIN, 0});
  std::size_t open = fds.size();
  std::size_t received = 0;
  char buf[1 << 16];
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (stop.stop_requested()) return Drained::Cancelled;
    if (left.count() <= 0) return Drained::TookTooLong;
    // Woken at least every tenth of a second to see whether the import was cancelled.
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left.count(), 100)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        received += static_cast<std::size_t>(n);
        if (received > kMostTextBytes) return Drained::TooMuchText;
        channels[i].pending.append(buf, static_cast<std::size_t>(n));
        take_output(channels[i], collected, false);
      } else if (n == 0 || errno != EINTR) {
        take_output(channels[i], collected, true);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  return Drained::Whole;
}

// Descriptors of this process, closed together.
struct Descriptors {
  std::vector<int> fds;
  ~Descriptors() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  int add(int fd) {
    fds.push_back(fd);
    return fd;
  }
};

// A copy of fd numbered at least `least` (close-on-exec), so that putting the worker's
// descriptors in their places (1, kTicketsFd, kTicketsFd + 1, ...) cannot overwrite one not yet
// moved.
Result<int> moved_above(int fd, int least) {
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, least);
  if (copy < 0) return Err(std::string("fcntl: ") + std::strerror(errno));
  return copy;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return status;
}

void write_record(const std::string& record) { std::fwrite(record.data(), 1, record.size(), stdout); }

// A record's parts, written and read in order.
template <class T>
void put(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}
void put_text(std::string& out, std::string_view text) {
  put(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
}
std::string record(RecordKind kind, std::string_view body) {
  std::string out;
  out.reserve(1 + sizeof(std::uint32_t) + body.size());
  out += static_cast<char>(kind);
  put_text(out, body);
  return out;
}

// Reads a record's body front to back; a read past its end marks it broken.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  template <class T>
  T get() {
    T value{};
    if (take(sizeof value)) std::memcpy(&value, data_.data() + at_ - sizeof value, sizeof value);
    return value;
  }
  std::string text() {
    const auto size = get<std::uint32_t>();
    if (!take(size)) return {};
    return std::string(data_.substr(at_ - size, size));
  }
  bool ok() const { return ok_; }
  bool whole() const { return ok_ && at_ == data_.size(); }

 private:
  bool take(std::size_t size) {
    if (!ok_ || data_.size() - at_ < size) return ok_ = false;
    at_ += size;
    return true;
  }
  std::string_view data_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// Longer records are taken for damage.
constexpr std::uint32_t kLongestRecord = 1u << 30;

}  // namespace

std::optional<std::string> worker_program() {
  if (const char* env = std::getenv("TAVLIN_PDF_WORKER"); env && *env) {
    if (is_executable(env)) return std::string(env);
    return std::nullopt;
  }
  if (std::string folder = fs::own_folder(); !folder.empty()) {
    if (is_executable(folder + "/" + kWorkerName)) return folder + "/" + kWorkerName;
#ifdef TAVLIN_INSTALLED_LIBS_FROM_BIN
    // The installed tree keeps helper programs in lib/morva beside bin.
    std::string installed = folder + "/" TAVLIN_INSTALLED_LIBS_FROM_BIN "/" + kWorkerName;
    if (is_executable(installed)) return installed;
#endif
  }
#ifdef TAVLIN_PDF_WORKER_BUILD_PATH
  if (is_executable(TAVLIN_PDF_WORKER_BUILD_PATH)) return std::string(TAVLIN_PDF_WORKER_BUILD_PATH);
#endif
  return std::nullopt;
}

unsigned free_cores(unsigned cores, double load_average, unsigned running, unsigned allowed) {
  cores = std::max(cores, 1u);
  allowed = std::clamp(allowed, 1u, cores);
  const double busy = std::max(0.0, std::min(load_average, static_cast<double>(running)));
  // The machine's run queue may lie on the allowed cores or beside them: no more than either
  // leaves free.
  const double free = std::min(static_cast<double>(allowed), static_cast<double>(cores) - busy);
  return free < 1.0 ? 1u : static_cast<unsigned>(std::lround(free));
}

unsigned allowed_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return std::max(std::thread::hardware_concurrency(), 1u);
  return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
}

unsigned worker_limit() {
  if (const char* env = std::getenv("TAVLIN_PDF_WORKERS"); env && *env) {
    long n = std::strtol(env, nullptr, 10);
    return n < 2 ? 1u : static_cast<unsigned>(std::min<long>(n, kMostRequestedWorkers));
  }
  // A process bound to some cores (taskset, a container's share) has those alone for its workers.
  const unsigned allowed = allowed_cores();
  const unsigned cores = std::max(std::thread::hardware_concurrency(), allowed);
  if (allowed < 2) return 1;
  // "load1 load5 load15 running/total last-pid": the running count includes this process.
  double load = 0;
  unsigned running = 1;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    double five = 0, fifteen = 0;
    unsigned total = 0;
    if (std::fscanf(f, "%lf %lf %lf %u/%u", &load, &five, &fifteen, &running, &total) != 5) load = 0, running = 1;
    std::fclose(f);
  }
  return std::min(free_cores(cores, load, running > 0 ? running - 1 : 0, allowed), kMostWorkers);
}

void lower_to_worker_priority(pid_t pid) {
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
  // A failure only leaves the worker at the priority it had.
  if (errno == 0 && current < kWorkerNice) ::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), kWorkerNice);
}

WorkerCores::WorkerCores() {
  CPU_ZERO(&allowed_);
  if (::sched_getaffinity(0, sizeof allowed_, &allowed_) != 0) return;
  here_ = ::sched_getcpu();
  if (here_ >= CPU_SETSIZE || (here_ >= 0 && !CPU_ISSET(here_, &allowed_))) here_ = -1;
}

int WorkerCores::move(pid_t pid, unsigned nth) const {
  const int cores = CPU_COUNT(&allowed_);
  if (here_ < 0 || cores < 2) return -1;
  const unsigned steps = nth % static_cast<unsigned>(cores - 1) + 1;
  int cpu = here_;
  for (unsigned taken = 0; taken < steps;) {
    cpu = (cpu + 1) % CPU_SETSIZE;
    if (CPU_ISSET(cpu, &allowed_)) ++taken;
  }
  // Bound to that core alone, the process is moved there at once; bound to all of them again,
  // it stays there until the system has reason to move it.
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  if (::sched_setaffinity(pid, sizeof one, &one) != 0) return -1;
  ::sched_setaffinity(pid, sizeof allowed_, &allowed_);
  return cpu;
}

int take_page(PageTickets& tickets, int pages, bool from_back) {
  std::atomic_ref<std::uint64_t> taken(tickets.taken);
  std::uint64_t seen = taken.load();
  for (;;) {
    const std::uint64_t front = seen & 0xffffffffu, back = seen >> 32;
    if (pages <= 0 || front + back >= static_cast<std::uint64_t>(pages)) return -1;
    if (taken.compare_exchange_weak(seen, from_back ? seen + (std::uint64_t{1} << 32) : seen + 1))
      return static_cast<int>(from_back ? static_cast<std::uint64_t>(pages) - 1 - back : front);
  }
}

unsigned workers_for_pages(int pages, unsigned limit, int pages_per_worker) {
  limit = std::max(limit, 1u);
  if (pages_per_worker <= 0) return limit;
  long shares = (std::max(pages, 1) + pages_per_worker - 1) / pages_per_worker;
  if (pages >= kLeastPagesForTwoWorkers) shares = std::max(shares, 2L);
  return static_cast<unsigned>(std::clamp<long>(shares, 1, limit));
}

std::string page_count_record(int page_count) {
  std::string body;
  put(body, static_cast<std::int32_t>(page_count));
  return record(RecordKind::PageCount, body);
}

std::string error_record(std::string_view message) { return record(RecordKind::Error, message); }

std::string page_record(int index, const PageText& page) {
  std::string body;
  std::size_t text_size = page.ghost_example.size();
  for (const auto& b : page.blocks) text_size += b.text.size();
  body.reserve(64 + text_size + page.blocks.size() * 24);
  put(body, static_cast<std::int32_t>(index));
  put(body, static_cast<std::uint8_t>(page.readable));
  put(body, static_cast<std::uint64_t>(page.raw_chars));
  put(body, static_cast<std::uint64_t>(page.kept_chars));
  put(body, static_cast<std::uint64_t>(page.ghosts_dropped));
  put_text(body, page.ghost_example);
  put(body, static_cast<std::uint32_t>(page.blocks.size()));
  for (const auto& b : page.blocks) {
    put_text(body, b.text);
    for (float v : b.box) put(body, v);
  }
  return record(RecordKind::Page, body);
}

Result<std::size_t> read_record(std::string_view data, Record& out) {
  constexpr std::size_t kHead = 1 + sizeof(std::uint32_t);
  if (data.size() < kHead) return std::size_t{0};
  std::uint32_t size = 0;
  std::memcpy(&size, data.data() + 1, sizeof size);
  const char kind = data[0];
  if (kind != static_cast<char>(RecordKind::PageCount) && kind != static_cast<char>(RecordKind::Error) &&
      kind != static_cast<char>(RecordKind::Page))
    return Err("unknown kind");
  if (size > kLongestRecord) return Err("too long");
  if (data.size() - kHead < size) return std::size_t{0};
  Reader body(data.substr(kHead, size));
  out = Record{};
  out.kind = static_cast<RecordKind>(kind);
  switch (out.kind) {
    case RecordKind::PageCount:
      out.page_count = body.get<std::int32_t>();
      break;
    case RecordKind::Error:
      out.error = std::string(data.substr(kHead, size));
      return kHead + size;
    case RecordKind::Page: {
      out.index = body.get<std::int32_t>();
      out.page.readable = body.get<std::uint8_t>() != 0;
      out.page.raw_chars = body.get<std::uint64_t>();
      out.page.kept_chars = body.get<std::uint64_t>();
      out.page.ghosts_dropped = body.get<std::uint64_t>();
      out.page.ghost_example = body.text();
      const auto blocks = body.get<std::uint32_t>();
      for (std::uint32_t i = 0; i < blocks && body.ok(); ++i) {
        LayoutBlock block;
        block.text = body.text();
        for (float& v : block.box) v = body.get<float>();
        out.page.blocks.push_back(std::move(block));
      }
      break;
    }
  }
  if (!body.whole()) return Err("its parts do not fill it");
  return kHead + size;
}

namespace {

// Whether this process runs one thread only, so that a fork of it is whole.
bool single_threaded() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8) == 1;
  return false;
}

// Writes the page count, then each page taken from the tickets. Returns the exit status.
int read_pages(OpenedPdf& pdf, PageTickets& tickets, bool from_back) {
  const int pages = pdf.page_count();
  write_record(page_count_record(pages));
  std::atomic_ref<int> stop(tickets.stop);
  for (;;) {
    const int i = take_page(tickets, pages, from_back);
    if (i < 0) break;
    if (const int s = stop.load(); s != 0 && i >= s) {
      // The document ended before this page; the pages before it are still wanted.
      if (from_back) continue;
      break;
    }
    PageText page = pdf.extract_page(i);
    write_record(page_record(i, page));
    if (!page.readable) {
      // The document ends at its first unreadable page: no later page is wanted.
      int s = stop.load();
      while ((s == 0 || i + 1 < s) && !stop.compare_exchange_weak(s, i + 1)) {
      }
      if (!from_back) break;
    }
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int run_worker(const std::string& path, unsigned count, PageTickets& tickets, int pages_per_worker) {
  const int first_other = kTicketsFd + 1, end_other = kTicketsFd + static_cast<int>(count);
  auto close_others = [&] {
    for (int fd = first_other; fd < end_other; ++fd) ::close(fd);
  };
  auto pdf = OpenedPdf::open(path);
  if (!pdf) {
    write_record(error_record(pdf.error()));
    return 0;
  }
  // The document is left to the end of the process: taking it apart object by object would
  // only cost time.
  OpenedPdf& document = *new OpenedPdf(std::move(*pdf));
  std::vector<pid_t> others;
  // A short document is read by fewer workers; the outputs of those not started just end.
  const unsigned started = workers_for_pages(document.page_count(), count, pages_per_worker);
  if (started > 1 && single_threaded()) {
    // The fonts of a document's pages are mostly the same, and loading them is much of a page's
    // work: they are read once here, with the first page, for every copy forked after.
    document.load_page(0);
    const WorkerCores cores;
    std::fflush(nullptr);
    for (int fd = first_other; fd < kTicketsFd + static_cast<int>(started); ++fd) {
      const pid_t pid = ::fork();
      if (pid < 0) break;  // the workers started so far read the whole document
      if (pid > 0) cores.move(pid, static_cast<unsigned>(fd - first_other));
      if (pid == 0) {
        if (::dup2(fd, STDOUT_FILENO) < 0) ::_exit(1);
        close_others();
        const int status = read_pages(document, tickets, fd + 1 == kTicketsFd + static_cast<int>(started));
        ::_exit(status);
      }
      others.push_back(pid);
    }
  }
  close_others();
  const int status = read_pages(document, tickets, false);
  ::close(STDOUT_FILENO);  // this worker's output ends here, whatever the others still write
  return end_like_others(status, others);
}

int end_like_others(int status, const std::vector<pid_t>& others) {
  std::optional<int> failed;  // how the first other worker that did not end well ended
  for (pid_t pid : others) {
    const int ended = wait_for(pid);
    if (!failed && ended != 0) failed = ended;  // 0: exited with status 0
  }
  if (!failed) return status;
  if (*failed != -1 && WIFSIGNALED(*failed)) {
    // Ended by the same signal, so the starter reads it as the engine stopping on the file;
    // the worker that took the signal has left its core already.
    const int signal = WTERMSIG(*failed);
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    return 128 + signal;  // a signal that does not end a process
  }
  return *failed != -1 && WIFEXITED(*failed) ? WEXITSTATUS(*failed) : 1;
}

std::variant<ExtractPdfResult, WorkerFailure> extract_in_workers(const std::string& path, unsigned count,
                                                                 const std::string& program,
                                                                 const ExtractLimits& limits) {
  static_assert(std::atomic_ref<int>::is_always_lock_free && std::atomic_ref<std::uint64_t>::is_always_lock_free,
                "the tickets are shared between processes");
  count = std::max(count, 1u);
  // What the first worker gets: its own output on 1, the tickets on kTicketsFd, and the
  // outputs for the workers it starts after them. Each is first moved above that range.
  const int least = kTicketsFd + static_cast<int>(count);
  Descriptors ours;      // read ends, kept
  Descriptors passed;    // the worker's, closed here once it has them
  // The tickets start at zero: a fresh memory file is zero-filled.
  int tickets = ::memfd_create("tavlin-pdf-pages", MFD_CLOEXEC);
  if (tickets < 0) return WorkerFailure{true, std::string("memfd_create: ") + std::strerror(errno)};
  passed.add(tickets);
  if (::ftruncate(tickets, sizeof(PageTickets)) != 0)
    return WorkerFailure{true, std::string("ftruncate: ") + std::strerror(errno)};
  auto moved = moved_above(tickets, least);
  if (!moved) return WorkerFailure{true, moved.error()};
  tickets = passed.add(*moved);
  std::vector<Channel> channels(count);
  std::vector<int> outputs;
  for (auto& c : channels) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return WorkerFailure{true, std::string("pipe: ") + std::strerror(errno)};
    c.out = ours.add(fds[0]);
    passed.add(fds[1]);
    auto output = moved_above(fds[1], least);
    if (!output) return WorkerFailure{true, output.error()};
    outputs.push_back(passed.add(*output));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outputs[0], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, tickets, kTicketsFd);
  for (unsigned i = 1; i < count; ++i)
    posix_spawn_file_actions_adddup2(&actions, outputs[i], kTicketsFd + static_cast<int>(i));
  // Nothing else of this process (sockets, watches, other extractions' pipes) reaches it.
  posix_spawn_file_actions_addclosefrom_np(&actions, least);
  std::string count_text = std::to_string(count), memory_text = std::to_string(limits.worker_memory),
              share_text = std::to_string(std::max(limits.pages_per_worker, 0));
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(path.c_str()),
                             count_text.data(), memory_text.data(), share_text.data(), nullptr};
  // In a process group of its own, so the workers it forks can be stopped with it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  for (int& fd : passed.fds) ::close(std::exchange(fd, -1));
  if (rc != 0) return WorkerFailure{true, std::string("spawn ") + program + ": " + std::strerror(rc)};
  // At once, before it has opened the document and forked the others (the worker program
  // lowers itself as well, so no copy of it starts at this process's priority).
  lower_to_worker_priority(pid);

  Collected collected;
  const Drained drained = drain(channels, collected, std::chrono::steady_clock::now() + limits.time, limits.stop);
  if (drained != Drained::Whole) {
    ::kill(-pid, SIGKILL);
    wait_for(pid);
    if (drained == Drained::Cancelled) return WorkerFailure{false, kCancelledText};
    if (drained == Drained::TookTooLong)
      return WorkerFailure{false, "failed to extract PDF: reading it took longer than " +
                                      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limits.time).count()) +
                                      " seconds, the most an import may take"};
    return WorkerFailure{false, "failed to extract PDF: its text is larger than " + std::to_string(kMostTextBytes >> 20) +
                                    " MiB, the most an import reads"};
  }
  const int status = wait_for(pid);

  if (WIFSIGNALED(status))
    return WorkerFailure{false, "failed to extract PDF: the text engine stopped on this file (signal " +
                                    std::to_string(WTERMSIG(status)) + "); the file is damaged, or needs more than the " +
                                    std::to_string(limits.worker_memory >> 20) + " MiB of memory an import may use"};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return WorkerFailure{true, "a PDF worker ended with status " + std::to_string(WEXITSTATUS(status)) +
                                   (WEXITSTATUS(status) == kExecFailed ? " (its program could not be run)" : "")};
  // The first worker speaks for the file; the others may have had nothing to say (a file it
  // could not open, or a machine that would not start them).
  if (!channels[0].failure && !channels[0].began) return WorkerFailure{true, "a PDF worker wrote nothing"};
  for (auto& c : channels)
    if (c.failure) return *c.failure;
  if (!collected.page_count) return WorkerFailure{true, "no PDF worker gave a page count"};
  // A page missing before the document's end means a worker stopped short.
  PageAssembler& assembler = *collected.assembler;
  if (!assembler.ended())
    return WorkerFailure{true, "a PDF worker left page " + std::to_string(assembler.next() + 1) + " out"};
  return assembler.finish();
}

Result<ExtractPdfResult> extract_blocking(const std::string& path, std::stop_token stop) {
  // Always in a worker process, even for one page: there its memory, time and text are bounded
  // and an engine that fails on the file cannot take this process with it. As many workers as
  // the document's pages make worth starting, on the cores that other work leaves free.
  {
    const unsigned count = worker_limit();
    if (auto program = worker_program()) {
      ExtractLimits limits;
      limits.stop = stop;
      limits.pages_per_worker = kPagesPerWorker;
      auto outcome = extract_in_workers(path, count, *program, limits);
      if (auto* result = std::get_if<ExtractPdfResult>(&outcome)) return std::move(*result);
      auto& failure = std::get<WorkerFailure>(outcome);
      if (!failure.fall_back) return Err(failure.message);
      log::warn(kLogTarget, "PDF workers unavailable (" + failure.message + "); extracting in this process");
    }
  }
  return extract_in_process(path);
}

}  // namespace tavlin::pdf
