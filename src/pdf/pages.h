// The extraction in steps: open a PDF, turn each page into its blocks, and put the pages
// together in order. The steps let the pages of one document be read in several processes
// (each binding its own engine) and put together exactly as one process would.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <optional>
#include <utility>
#include <variant>
#include <string>
#include <string_view>
#include <vector>

#include <sched.h>
#include <sys/types.h>

#include "lib/json.h"
#include "lib/result.h"
#include "pdf/layout.h"
#include "pdf/pdf.h"

namespace tavlin::pdf {

// One page's share of the result.
struct PageText {
  bool readable = false;          // false: the page could not be loaded (the document ends there)
  std::size_t raw_chars = 0;      // characters the engine gave
  std::size_t kept_chars = 0;     // characters left after the garbage filters
  std::size_t ghosts_dropped = 0; // ghost copies dropped from the page
  std::string ghost_example;      // the start of the first dropped ghost copy
  std::vector<LayoutBlock> blocks;
};

// An open document of the process-wide engine.
class OpenedPdf {
 public:
  static Result<OpenedPdf> open(const std::string& path);
  OpenedPdf(OpenedPdf&&) noexcept;
  OpenedPdf& operator=(OpenedPdf&&) noexcept;
  ~OpenedPdf();

  int page_count() const;
  // Takes the engine lock while it reads the page.
  PageText extract_page(int index);
  // Loads the page's content now, to be read later by extract_page (in this process or a copy
  // of it forked in between). Loading a page reads the fonts it uses into the document, where
  // every page read after it finds them; the later reading of this page skips the load.
  void load_page(int index);

 private:
  struct Impl;
  explicit OpenedPdf(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The result from the pages in order, taken one at a time (as they come from the workers, or
// as this process reads them); the first unreadable page ends the document. Logs each page's
// dropped ghosts and a degraded extraction only when it is finished, so a result given up half
// way logs nothing.
class PageAssembler {
 public:
  explicit PageAssembler(std::uint32_t page_count);
  // The index of the page wanted next.
  int next() const { return next_; }
  // Whether the document has ended: every page is in, or an unreadable one came.
  bool ended() const { return ended_; }
  // Takes page next(); does nothing once the document has ended.
  void add(const PageText& page);
  ExtractPdfResult finish();

 private:
  ExtractPdfResult result_;
  int next_ = 0;
  bool ended_ = false;
  std::size_t raw_total_ = 0, kept_total_ = 0;
  std::vector<std::string> ghost_notes_;
};

// The whole extraction in this process, one page after another.
Result<ExtractPdfResult> extract_in_process(const std::string& path);

// ---- bounds ----
// What one extraction may take. A small file can claim a page tree of millions of pages, or
// one content stream that inflates to gigabytes: past these the import is refused with a
// sentence instead of holding the machine. A long book has a few thousand pages; its text is a
// few megabytes; reading it takes seconds.
inline constexpr int kMostPages = 10000;
inline constexpr std::size_t kMostTextBytes = std::size_t{64} << 20;
inline constexpr std::size_t kMostWorkerMemoryBytes = std::size_t{1536} << 20;
inline constexpr int kExtractSeconds = 120;
struct ExtractLimits {
  std::chrono::milliseconds time{std::chrono::seconds(kExtractSeconds)};
  std::size_t worker_memory = kMostWorkerMemoryBytes;
  std::stop_token stop;  // the writer cancelled the import
  // Each worker's least share of the pages (0: every worker asked for is started).
  int pages_per_worker = 0;
};
inline constexpr const char* kCancelledText = "PDF import cancelled";

// ---- worker processes ----

// The worker program's path: TAVLIN_PDF_WORKER, else tavlin-pdf-worker beside this program,
// else the one in this build; nullopt when none is there.
std::optional<std::string> worker_program();

// The most workers an extraction may start: TAVLIN_PDF_WORKERS when set (0 or 1: one), else the
// cores not busy with other work among those this process may run on (the machine's cores less
// its run queue, at least one, at most kMostWorkers). How many of them a document gets follows
// its pages (kPagesPerWorker).
inline constexpr unsigned kMostWorkers = 8;
// The most TAVLIN_PDF_WORKERS may ask for.
inline constexpr unsigned kMostRequestedWorkers = 64;
unsigned worker_limit();
// The scheduling niceness the workers run at: they take every core the program leaves idle, but
// the program's own threads (the page's among them) come first when they have work, so a long
// extraction never holds the window up.
inline constexpr int kWorkerNice = 10;
// Lowers the process `pid` (0: this one) to kWorkerNice, unless it is lower already.
void lower_to_worker_priority(pid_t pid);
// Where the workers this process forks start: each on a core of its own, the ones after the
// core this process ran on when this was made (of those it may run on). A forked process starts
// on its parent's core and is seldom moved within the few milliseconds a short document takes,
// so the workers would take turns on one core while the others stand idle.
class WorkerCores {
 public:
  WorkerCores();
  // Moves the process `pid`, the `nth` forked (from 0), to its core, where it may then go on to
  // any of them: where that core is busy after all, the system moves it on as it would any
  // other. Returns the core, or -1 where the process is left where it is (one core only, or the
  // system refused).
  int move(pid_t pid, unsigned nth) const;

 private:
  cpu_set_t allowed_;
  int here_ = -1;
};
// The cores free now, given the machine's cores and its run queue (the one-minute load average
// and the tasks running this moment, the lower of the two: a burst that has ended does not count),
// for a process that may run on `allowed` of the machine's `cores` (all of them by default): no
// more than the allowed cores, nor than the machine's run queue leaves free.
unsigned free_cores(unsigned cores, double load_average, unsigned running, unsigned allowed = ~0u);
// The cores this process may run on (its affinity mask), at least one.
unsigned allowed_cores();
// A worker's share of a document: starting another process for fewer pages costs more than it saves.
inline constexpr int kPagesPerWorker = 6;
// A shorter document of this many pages or more is read by two workers all the same: the first
// worker loads the first page, and with it the fonts of most of the document, before it forks
// the second, which so costs little and halves the pages that follow.
inline constexpr int kLeastPagesForTwoWorkers = 3;
// How many of at most `limit` workers a document of `pages` pages is read in.
unsigned workers_for_pages(int pages, unsigned limit, int pages_per_worker = kPagesPerWorker);

// What could not be done with workers: when `fall_back` is set the extraction runs in this
// process instead (the workers could not be started or spoke nonsense); otherwise `message`
// is the answer (the file's own error, or a worker that died on the file).
struct WorkerFailure {
  bool fall_back = false;
  std::string message;
};

// The pages the workers of one extraction share out, in memory all of them map. Each worker
// takes the next page until the document's pages are all taken, so a worker that runs slower
// (a busy core, heavier pages) reads fewer pages and they all finish at about the same time:
// the first workers from the front, the last one forked from the back, so that the one that
// starts last does not end with a page of its own after the others have ended. `taken` counts
// the pages taken from the front (its low half) and from the back (its high half). `stop`, once
// set, is one more than the first unreadable page met: no page after it is wanted. Only read
// and written atomically.
struct PageTickets {
  std::uint64_t taken = 0;
  int stop = 0;
};
// Takes the next page of a document of `pages` pages from the front or the back; -1 when all
// are taken.
int take_page(PageTickets& tickets, int pages, bool from_back);
// The descriptor the first worker finds the tickets' memory file on; the outputs for the
// workers it starts follow it (kTicketsFd + 1, ...).
inline constexpr int kTicketsFd = 3;

// Reads the document in `count` worker processes sharing its pages out.
std::variant<ExtractPdfResult, WorkerFailure> extract_in_workers(const std::string& path, unsigned count,
                                                                 const std::string& program,
                                                                 const ExtractLimits& limits = {});

// The first worker's side: opens `path`, starts the other count - 1 workers as copies of this
// process (the engine bound and the document open), and each writes the pages it takes from
// `tickets` to its own output as records (see below). Returns the exit status; ends this
// process by a signal that ended one of the others.
// With `pages_per_worker`, fewer are started when the document is short (workers_for_pages).
int run_worker(const std::string& path, unsigned count, PageTickets& tickets, int pages_per_worker = 0);

// Waits for the other workers and gives `status`, or the exit status of the first that failed;
// when one was ended by a signal, ends this process by the same signal.
int end_like_others(int status, const std::vector<pid_t>& others);

// What a worker writes, one record after another: first its page count or the file's error,
// then one record per page it read. A record is its kind (one byte), the length of what follows
// (4 bytes) and that many bytes; numbers in this machine's byte order, box values as their
// 32-bit floats, so they come back exactly.
enum class RecordKind : char { PageCount = 'N', Error = 'E', Page = 'P' };
struct Record {
  RecordKind kind = RecordKind::Error;
  int page_count = 0;  // PageCount
  std::string error;   // Error
  int index = 0;       // Page: its index and text
  PageText page;
};
std::string page_count_record(int page_count);
std::string error_record(std::string_view message);
std::string page_record(int index, const PageText& page);

// Reads the record at the start of `data` into `record` and gives its size in bytes; 0 when
// `data` holds only the start of one; an error when the bytes are no record.
Result<std::size_t> read_record(std::string_view data, Record& record);

}  // namespace tavlin::pdf
