#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/headless.h"
#include "lib/log.h"
#include "pdf/pages.h"
#include "pdf/pdf.h"

namespace tavlin::pdf {
namespace {

namespace fs = std::filesystem;

std::string fixture(const std::string& name) { return std::string(TAVLIN_PDF_FIXTURES_DIR) + "/" + name; }

const std::string kReplacement = "\xEF\xBF\xBD";

// Records what the extraction logs while a test runs.
class LogCapture {
 public:
  LogCapture() {
    std::vector<std::unique_ptr<log::Sink>> sinks;
    sinks.push_back(std::make_unique<Sink>(shared_));
    log::install(std::move(sinks));
  }
  ~LogCapture() { log::uninstall(); }

  std::vector<log::Record> records() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->records;
  }
  std::vector<std::string> messages(log::Level level) const {
    std::vector<std::string> out;
    for (const auto& r : records())
      if (r.level == level && r.target == "pdf") out.push_back(r.message);
    return out;
  }

 private:
  struct Shared {
    mutable std::mutex mutex;
    std::vector<log::Record> records;
  };
  struct Sink : log::Sink {
    explicit Sink(std::shared_ptr<Shared> s) : shared(std::move(s)) {}
    void write(const log::Record& record, const std::string&) override {
      std::lock_guard lock(shared->mutex);
      shared->records.push_back(record);
    }
    std::shared_ptr<Shared> shared;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

std::vector<std::string> split_blocks(const std::string& markdown) {
  std::vector<std::string> out;
  if (markdown.empty()) return out;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = markdown.find("\n\n", start);
    out.push_back(markdown.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return out;
    start = end + 2;
  }
}

std::size_t line_count(const std::string& block) { return static_cast<std::size_t>(std::count(block.begin(), block.end(), '\n')) + 1; }

ExtractPdfResult extract(const std::string& name) {
  auto result = extract_blocking(fixture(name));
  EXPECT_TRUE(result.ok()) << name << ": " << (result.ok() ? "" : result.error());
  return result.ok() ? *result : ExtractPdfResult{};
}

TEST(Extract, a_two_column_paper_reads_header_title_left_column_right_column_footer) {
  ExtractPdfResult r = extract("two_columns.pdf");
  EXPECT_EQ(r.page_count, 2u);
  EXPECT_EQ(r.status, "ok");
  EXPECT_EQ(r.extractor, "pdfium");
  EXPECT_EQ(r.extractor_version, "chromium/7763");

  // Blocks and paragraphs correspond one to one; exactly one blank line between blocks.
  std::vector<std::string> blocks = split_blocks(r.markdown);
  ASSERT_EQ(blocks.size(), r.blocks.size());
  ASSERT_EQ(blocks.size(), 15u);
  EXPECT_EQ(r.markdown.find("\n\n\n"), std::string::npos);
  EXPECT_NE(r.markdown.front(), '\n');
  EXPECT_NE(r.markdown.back(), '\n');
  for (std::size_t i = 0; i < r.blocks.size(); ++i) EXPECT_EQ(r.blocks[i].block_index, i);

  // Page 1: header, title, three paragraphs of five lines per column, footer. Page 2: header,
  // two paragraphs of four lines per column, footer.
  struct Expected {
    std::uint32_t page;
    const char* text;  // exact text, or null for a column paragraph
    std::size_t lines;
    float left;        // where the block starts, as a fraction of the page width
  };
  constexpr float kLeftColumn = 72.0f / 612, kRightColumn = 324.0f / 612;
  const std::vector<Expected> expected{
      {1, "Journal of Test Documents - Volume 7", 1, 0.32f}, {1, "Layered Reading Order", 1, 0.34f},
      {1, nullptr, 5, kLeftColumn}, {1, nullptr, 5, kLeftColumn}, {1, nullptr, 5, kLeftColumn},
      {1, nullptr, 5, kRightColumn}, {1, nullptr, 5, kRightColumn}, {1, nullptr, 5, kRightColumn},
      {1, "- 1 -", 1, 0.48f},
      {2, "Journal of Test Documents - Volume 7", 1, 0.32f},
      {2, nullptr, 4, kLeftColumn}, {2, nullptr, 4, kLeftColumn},
      {2, nullptr, 4, kRightColumn}, {2, nullptr, 4, kRightColumn},
      {2, "- 2 -", 1, 0.48f},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& e = expected[i];
    const auto& b = r.blocks[i];
    SCOPED_TRACE("block " + std::to_string(i) + ": " + blocks[i]);
    EXPECT_EQ(b.page_no, e.page);
    if (e.text) {
      EXPECT_EQ(blocks[i], e.text);
    }
    EXPECT_EQ(line_count(blocks[i]), e.lines);
    EXPECT_NEAR(b.bbox[0], e.left, 0.01f);
    EXPECT_LT(b.bbox[0], b.bbox[2]);
    EXPECT_LT(b.bbox[1], b.bbox[3]);
    for (float v : b.bbox) {
      EXPECT_GE(v, 0.0f);
      EXPECT_LE(v, 1.0f);
    }
  }
  // Vertical places: the header's baseline at 760 points and the footer's at 40 (of 792).
  EXPECT_NEAR(r.blocks[0].bbox[3], 32.0f / 792, 0.002f);
  EXPECT_NEAR(r.blocks[8].bbox[3], 752.0f / 792, 0.002f);
  // The columns' first paragraphs start level with each other, below the title.
  EXPECT_FLOAT_EQ(r.blocks[2].bbox[1], r.blocks[5].bbox[1]);
  EXPECT_GT(r.blocks[2].bbox[1], r.blocks[1].bbox[3]);
}

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Documents set by different producers, each beside the text it was made from (one paragraph
// a line): the Markdown holds the same words, one block per paragraph, and one box per block.
TEST(Extract, typeset_documents_read_back_their_words_one_block_per_paragraph) {
  struct Case {
    const char* name;
    const char* what;
  };
  for (Case c : {Case{"groff_ms", "kerned, justified and hyphenated by groff"},
                 Case{"pango", "ligatures set by Pango and Cairo"},
                 Case{"indented", "paragraphs marked only by a first-line indent"},
                 Case{"hyphenated", "words hyphenated at line ends"},
                 Case{"three_columns", "a centred title over three columns"},
                 Case{"line_feeds", "a glyph read as a line feed inside a piece"},
                 Case{"double_spaced", "lines set farther apart than a single-spaced paragraph gap"},
                 Case{"tight_boxes", "lines of short letters, whose boxes lie farther from their neighbours"},
                 Case{"note_marks", "note marks and close pieces with no space character between words"},
                 Case{"letter_spaced", "headings in capitals spaced apart over single capitals set apart by spaces"},
                 Case{"accents", "accents drawn as glyphs of their own over the letters before and after them"},
                 Case{"script_marks", "marks, exponents and indices in smaller type with no space character beside them"}}) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.what);
    std::ifstream source(fixture(std::string(c.name) + ".txt"));
    ASSERT_TRUE(source) << "missing source text";
    std::vector<std::string> paragraphs;
    for (std::string line; std::getline(source, line);)
      if (!line.empty()) paragraphs.push_back(line);

    ExtractPdfResult r = extract(std::string(c.name) + ".pdf");
    std::vector<std::string> blocks = split_blocks(r.markdown);
    EXPECT_EQ(blocks.size(), r.blocks.size());
    ASSERT_EQ(blocks.size(), paragraphs.size()) << r.markdown;
    for (std::size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(words_of(blocks[i]), words_of(paragraphs[i])) << "block " << i;
  }
}

TEST(Extract, a_single_column_page_is_not_split) {
  ExtractPdfResult r = extract("single_column.pdf");
  std::vector<std::string> blocks = split_blocks(r.markdown);
  ASSERT_EQ(blocks.size(), 3u);
  for (const auto& b : blocks) EXPECT_EQ(line_count(b), 4u) << b;
  EXPECT_EQ(r.status, "ok");
}

TEST(Extract, a_scanned_document_has_pages_but_no_text_and_needs_a_better_extractor) {
  LogCapture logs;
  ExtractPdfResult r = extract("scanned.pdf");
  EXPECT_EQ(r.page_count, 2u);
  EXPECT_EQ(r.markdown, "");
  EXPECT_TRUE(r.blocks.empty());
  EXPECT_EQ(r.status, "needs_enhanced");
  EXPECT_TRUE(logs.messages(log::Level::Warn).empty());
}

TEST(Extract, a_page_of_blank_text_yields_no_block) {
  ExtractPdfResult r = extract("blank_text.pdf");
  ASSERT_EQ(r.blocks.size(), 1u);
  EXPECT_EQ(r.blocks[0].page_no, 2u);
  EXPECT_EQ(r.blocks[0].block_index, 0u);
  EXPECT_EQ(r.markdown, "only words here");
  EXPECT_EQ(r.status, "ok");
}

TEST(Extract, a_page_that_cannot_be_loaded_ends_the_extraction_there) {
  ExtractPdfResult r = extract("broken_page.pdf");
  EXPECT_EQ(r.page_count, 3u);  // the engine's count, though only the first page was read
  EXPECT_EQ(r.markdown, "the first page reads");
  ASSERT_EQ(r.blocks.size(), 1u);
  EXPECT_EQ(r.blocks[0].page_no, 1u);
  EXPECT_EQ(r.status, "ok");
}

TEST(Extract, an_undecodable_copy_on_top_of_the_title_is_dropped_and_logged) {
  LogCapture logs;
  ExtractPdfResult r = extract("ghost_layer.pdf");
  std::vector<std::string> blocks = split_blocks(r.markdown);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0], "Ghosts In The Text Layer");
  EXPECT_EQ(line_count(blocks[1]), 12u);
  EXPECT_EQ(r.markdown.find(kReplacement), std::string::npos);
  EXPECT_EQ(r.status, "ok");
  std::string ghost_text;
  for (int i = 0; i < 24; ++i) ghost_text += kReplacement;
  EXPECT_EQ(logs.messages(log::Level::Info),
            std::vector<std::string>{"deghost page 1: dropped 1 ghost segment(s), e.g. \"" + ghost_text + "\""});
}

TEST(Extract, the_share_of_undecodable_text_decides_the_status) {
  struct Case {
    const char* file;
    const char* status;
    bool warned;
    std::size_t lines;
  };
  for (Case c : {Case{"garbled_quarter.pdf", "needs_enhanced", true, 15}, Case{"garbled_tenth.pdf", "ok", false, 18}}) {
    SCOPED_TRACE(c.file);
    LogCapture logs;
    ExtractPdfResult r = extract(c.file);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.markdown.find(kReplacement), std::string::npos);
    std::size_t lines = 0;
    for (const auto& b : split_blocks(r.markdown)) lines += line_count(b);
    EXPECT_EQ(lines, c.lines);  // the undecodable lines are gone
    auto warnings = logs.messages(log::Level::Warn);
    ASSERT_EQ(warnings.size(), c.warned ? 1u : 0u);
    if (c.warned) {
      EXPECT_TRUE(warnings[0].starts_with("extraction degraded: dropped ")) << warnings[0];
      EXPECT_TRUE(warnings[0].ends_with(" chars as undecodable; flagging needs_enhanced")) << warnings[0];
    }
  }
}

class BrokenInputs : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tavlin-pdf-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& bytes) {
    std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  fs::path dir_;
};

TEST_F(BrokenInputs, every_unreadable_file_fails_with_a_clear_text) {
  struct Case {
    const char* name;
    std::string path;
    std::string error;
  };
  const std::vector<Case> cases{
      {"missing file", (dir_ / "absent.pdf").string(), "failed to open PDF: No such file or directory"},
      {"a folder", dir_.string(), "failed to open PDF: Is a directory"},
      {"empty file", write("empty.pdf", ""), "failed to open PDF: the file is empty"},
      {"not a PDF", write("notes.pdf", "These are plain notes, not a PDF.\n"),
       "failed to open PDF: not a PDF file, or the file is damaged or incomplete"},
      {"only a header", write("header.pdf", "%PDF-1.7\n"),
       "failed to open PDF: not a PDF file, or the file is damaged or incomplete"},
      {"truncated", fixture("truncated.pdf"), "failed to open PDF: not a PDF file, or the file is damaged or incomplete"},
      {"password-protected", fixture("password.pdf"), "failed to open PDF: the PDF is password-protected"},
  };
  for (const auto& c : cases) {
    auto result = extract_blocking(c.path);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
}

// Pages read in worker processes come together exactly as one process reads them, and the
// workers' failures either fall back to this process or answer for the file.
class Workers : public BrokenInputs {
 protected:
  std::string program() {
    auto found = worker_program();
    EXPECT_TRUE(found.has_value()) << "the worker program is built beside the tests";
    return found.value_or("");
  }
  std::string script(const std::string& name, const std::string& body) {
    std::string path = write(name, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
};

TEST_F(Workers, give_the_same_result_as_one_process_for_every_fixture_and_worker_count) {
  const std::vector<std::string> files{"two_columns.pdf", "single_column.pdf", "scanned.pdf", "ghost_layer.pdf",
                                       "garbled_quarter.pdf", "broken_page.pdf", "groff_ms.pdf", "pango.pdf",
                                       "hyphenated.pdf", "three_columns.pdf", "line_feeds.pdf"};
  // What the extraction logs about the file: its ghosts and a degraded extraction.
  auto notes = [](const LogCapture& logs) {
    std::vector<std::string> out = logs.messages(log::Level::Info);
    for (auto& w : logs.messages(log::Level::Warn)) out.push_back(w);
    return out;
  };
  for (const auto& f : files) {
    std::optional<Result<ExtractPdfResult>> alone;
    std::vector<std::string> alone_notes;
    {
      LogCapture logs;
      alone.emplace(extract_in_process(fixture(f)));
      alone_notes = notes(logs);
    }
    ASSERT_TRUE(alone->ok()) << f;
    for (unsigned count : {2u, 3u, 5u}) {
      LogCapture logs;
      auto outcome = extract_in_workers(fixture(f), count, program());
      ASSERT_TRUE(std::holds_alternative<ExtractPdfResult>(outcome))
          << f << ": " << std::get<WorkerFailure>(outcome).message;
      EXPECT_EQ(to_json(std::get<ExtractPdfResult>(outcome)).dump(), to_json(**alone).dump()) << f << " in " << count;
      EXPECT_EQ(notes(logs), alone_notes) << f << " in " << count;
    }
  }
}

// As many workers as the pages are worth and the cores other work leaves free: a page or two
// is read by one, a short paper by two, a long book by all the free cores, and a busy machine
// gets fewer.
TEST(WorkerCount, follows_the_pages_and_the_free_cores) {
  struct Free {
    unsigned cores;
    double load;
    unsigned running;
    unsigned free;
  };
  for (Free c : {Free{8, 0.2, 0, 8}, Free{8, 3.6, 5, 4}, Free{8, 15.6, 2, 6}, Free{8, 15.6, 20, 1}, Free{2, 1.0, 1, 1},
                 Free{4, 40, 40, 1}})
    EXPECT_EQ(free_cores(c.cores, c.load, c.running), c.free) << c.cores << " cores, load " << c.load << ", " << c.running << " running";
  struct Pages {
    int pages;
    unsigned limit;
    unsigned workers;
  };
  // A paper of a few pages gets a second worker, and one more per kPagesPerWorker pages after.
  for (Pages c : {Pages{1, 8, 1}, Pages{kLeastPagesForTwoWorkers - 1, 8, 1}, Pages{kLeastPagesForTwoWorkers, 8, 2},
                  Pages{kLeastPagesForTwoWorkers, 1, 1}, Pages{kPagesPerWorker, 8, 2}, Pages{2 * kPagesPerWorker, 8, 2},
                  Pages{2 * kPagesPerWorker + 1, 8, 3}, Pages{200, 8, 8}, Pages{200, 3, 3}, Pages{0, 8, 1},
                  Pages{30, 1, 1}})
    EXPECT_EQ(workers_for_pages(c.pages, c.limit), c.workers) << c.pages << " pages, at most " << c.limit;
  // Without a share every worker asked for is started (as the cases above with fixtures need).
  EXPECT_EQ(workers_for_pages(2, 5, 0), 5u);
}

// A process bound to a few of the machine's cores starts no more workers than those cores take,
// nor than the machine's load leaves free.
TEST(WorkerCount, keeps_to_the_cores_the_process_may_run_on) {
  struct Allowed {
    unsigned cores;
    double load;
    unsigned running;
    unsigned allowed;
    unsigned free;
  };
  for (Allowed c : {Allowed{15, 0.1, 0, 4, 4}, Allowed{15, 5.0, 6, 4, 4}, Allowed{15, 13, 13, 4, 2},
                    Allowed{15, 30, 30, 4, 1}, Allowed{8, 3.6, 5, 8, 4}, Allowed{8, 0, 0, 1, 1},
                    Allowed{8, 0, 0, 20, 8}})
    EXPECT_EQ(free_cores(c.cores, c.load, c.running, c.allowed), c.free)
        << c.allowed << " of " << c.cores << " cores, load " << c.load << ", " << c.running << " running";

  // worker_limit() on a thread bound to one core: one worker, whatever the machine has.
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  int first = 0;
  while (!CPU_ISSET(first, &before)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const char* requested = std::getenv("TAVLIN_PDF_WORKERS");
  const std::optional<std::string> kept = requested ? std::optional<std::string>(requested) : std::nullopt;
  unsetenv("TAVLIN_PDF_WORKERS");
  EXPECT_EQ(allowed_cores(), 1u);
  EXPECT_EQ(worker_limit(), 1u);
  if (kept) setenv("TAVLIN_PDF_WORKERS", kept->c_str(), 1);
  ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
}

TEST_F(Workers, answer_the_files_own_error) {
  auto outcome = extract_in_workers(fixture("password.pdf"), 2, program());
  ASSERT_TRUE(std::holds_alternative<WorkerFailure>(outcome));
  EXPECT_FALSE(std::get<WorkerFailure>(outcome).fall_back);
  EXPECT_EQ(std::get<WorkerFailure>(outcome).message, "failed to open PDF: the PDF is password-protected");
}

TEST_F(Workers, that_cannot_run_or_speak_nonsense_leave_the_work_to_this_process) {
  struct Case {
    const char* name;
    std::string worker;
    const char* message;
  };
  const std::vector<Case> cases{
      {"no such program", (dir_ / "absent-worker").string(), "spawn "},
      {"nonsense output", script("babble", "echo 'not json'"), "a PDF worker wrote an unreadable record"},
      {"no output", script("silent", "exit 0"), "a PDF worker wrote nothing"},
      {"a page left out", script("short", "printf 'N\\004\\000\\000\\000\\003\\000\\000\\000'"),
       "a PDF worker left page 1 out"},
      {"output cut inside a record", script("cut", "printf 'N\\004\\000'"), "a PDF worker's output ends inside a record"},
      {"failing status", script("failing", "exit 3"), "a PDF worker ended with status 3"},
  };
  for (const auto& c : cases) {
    auto outcome = extract_in_workers(fixture("two_columns.pdf"), 2, c.worker);
    ASSERT_TRUE(std::holds_alternative<WorkerFailure>(outcome)) << c.name;
    const auto& failure = std::get<WorkerFailure>(outcome);
    EXPECT_TRUE(failure.fall_back) << c.name << ": " << failure.message;
    EXPECT_EQ(failure.message.rfind(c.message, 0), 0u) << c.name << ": " << failure.message;
  }
}

// The workers yield the cores to this program's threads: a worker runs below this process's
// priority (here one that ends with its niceness as its status). This process lowers the worker
// just after starting it, so the script waits, a bounded number of looks, for that to happen.
TEST_F(Workers, run_below_the_program_that_starts_them) {
  errno = 0;
  const int own = ::getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  const std::string wanted = std::to_string(std::max(own, kWorkerNice));
  auto outcome = extract_in_workers(
      fixture("two_columns.pdf"), 2,
      script("nice", "for i in $(seq 2000); do n=$(nice); [ \"$n\" -ge " + wanted + " ] && break; done; exit $n"));
  ASSERT_TRUE(std::holds_alternative<WorkerFailure>(outcome));
  EXPECT_EQ(std::get<WorkerFailure>(outcome).message, "a PDF worker ended with status " + std::to_string(std::max(own, kWorkerNice)));
}

TEST_F(Workers, one_that_the_engine_brings_down_fails_the_file_without_bringing_down_this_process) {
  auto outcome = extract_in_workers(fixture("two_columns.pdf"), 2, script("crash", "kill -SEGV $$"));
  ASSERT_TRUE(std::holds_alternative<WorkerFailure>(outcome));
  EXPECT_FALSE(std::get<WorkerFailure>(outcome).fall_back);
  EXPECT_EQ(std::get<WorkerFailure>(outcome).message,
            "failed to extract PDF: the text engine stopped on this file (signal 11); the file is damaged, or needs more "
            "than the 1536 MiB of memory an import may use");
}

// A small file must not hold the machine: a page tree claiming a million pages, a stream that
// inflates to 800 MiB and a worker that never finishes each end with a sentence, soon.
TEST_F(Workers, an_extraction_past_its_bounds_ends_with_a_clear_error) {
  auto million = extract_blocking(fixture("million_pages.pdf"));
  ASSERT_FALSE(million.ok());
  EXPECT_EQ(million.error(), "failed to extract PDF: it has 1000000 pages, more than the 10000 an import reads");

  auto inflating = extract_blocking(fixture("inflating_stream.pdf"));
  ASSERT_FALSE(inflating.ok());
  EXPECT_EQ(inflating.error().rfind("failed to extract PDF: the text engine stopped on this file (signal ", 0), 0u) << inflating.error();
  EXPECT_NE(inflating.error().find("needs more than the 1536 MiB of memory an import may use"), std::string::npos);

  ExtractLimits limits;
  limits.time = std::chrono::seconds(1);
  auto started = std::chrono::steady_clock::now();
  auto outcome = extract_in_workers(fixture("two_columns.pdf"), 2, script("stuck", "sleep 30"), limits);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  ASSERT_TRUE(std::holds_alternative<WorkerFailure>(outcome));
  EXPECT_FALSE(std::get<WorkerFailure>(outcome).fall_back);
  EXPECT_EQ(std::get<WorkerFailure>(outcome).message,
            "failed to extract PDF: reading it took longer than 1 seconds, the most an import may take");
}

TEST(WorkerPages, a_page_record_comes_back_exactly) {
  PageText page;
  page.readable = true;
  page.raw_chars = 12;
  page.kept_chars = 10;
  page.ghosts_dropped = 1;
  page.ghost_example = "\xC3\xA9t\xC3\xA9 \"q\"";
  page.blocks.push_back({"First line\nsecond", {0.1f, 0.123456789f, 0.9f, 1.0f / 3.0f}});
  page.blocks.push_back({"", {0.0f, 0.5f, 1.0f, 0.75f}});
  const std::string written = page_record(7, page);
  Record back;
  auto size = read_record(written + "more", back);
  ASSERT_TRUE(size.ok()) << size.error();
  EXPECT_EQ(*size, written.size());
  EXPECT_EQ(back.kind, RecordKind::Page);
  EXPECT_EQ(back.index, 7);
  EXPECT_TRUE(back.page.readable);
  EXPECT_EQ(back.page.raw_chars, 12u);
  EXPECT_EQ(back.page.kept_chars, 10u);
  EXPECT_EQ(back.page.ghosts_dropped, 1u);
  EXPECT_EQ(back.page.ghost_example, page.ghost_example);
  ASSERT_EQ(back.page.blocks.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(back.page.blocks[i].text, page.blocks[i].text);
    EXPECT_EQ(back.page.blocks[i].box, page.blocks[i].box);
  }

  Record count, error;
  ASSERT_TRUE(read_record(page_count_record(200), count).ok());
  EXPECT_EQ(count.kind, RecordKind::PageCount);
  EXPECT_EQ(count.page_count, 200);
  ASSERT_TRUE(read_record(error_record("failed to open PDF: the file is empty"), error).ok());
  EXPECT_EQ(error.kind, RecordKind::Error);
  EXPECT_EQ(error.error, "failed to open PDF: the file is empty");
}

// Output cut anywhere inside a record waits for more; bytes that are no record are refused.
TEST(WorkerPages, a_record_is_read_only_whole_and_only_when_it_is_one) {
  PageText page;
  page.readable = true;
  page.blocks.push_back({"Some words", {0.1f, 0.2f, 0.3f, 0.4f}});
  const std::string written = page_record(3, page);
  for (std::size_t cut = 0; cut < written.size(); ++cut) {
    Record r;
    auto size = read_record(std::string_view(written).substr(0, cut), r);
    ASSERT_TRUE(size.ok()) << cut;
    EXPECT_EQ(*size, 0u) << cut;
  }
  std::string short_body = written;  // one byte less in the body than its blocks need
  short_body.pop_back();
  const std::uint32_t shorter = static_cast<std::uint32_t>(short_body.size() - 5);
  std::memcpy(short_body.data() + 1, &shorter, sizeof shorter);
  std::string long_body = written + "x";  // a byte more than its parts
  const std::uint32_t longer = static_cast<std::uint32_t>(long_body.size() - 5);
  std::memcpy(long_body.data() + 1, &longer, sizeof longer);
  const std::vector<std::pair<const char*, std::string>> broken{
      {"text", "not a record at all\n"},
      {"a body shorter than its parts", short_body},
      {"a body longer than its parts", long_body},
      {"a length past any page", std::string("P\xff\xff\xff\xff", 5)},
  };
  for (const auto& [name, bytes] : broken) {
    Record r;
    EXPECT_FALSE(read_record(bytes, r).ok()) << name;
  }
}

// A page loaded ahead (as the first worker does before it forks the others) reads as one loaded
// when it is read, whatever is read in between, and a page loaded ahead but never read, or one
// past the document's end, changes nothing.
TEST(PagesLoadedAhead, read_as_pages_loaded_when_they_are_read) {
  auto text_of = [](const PageText& page) {
    std::ostringstream out;
    out << page.readable << ' ' << page.raw_chars << ' ' << page.kept_chars << ' ' << page.ghosts_dropped;
    for (const auto& b : page.blocks) out << '|' << b.text << '@' << b.box[0] << ',' << b.box[1] << ',' << b.box[2] << ',' << b.box[3];
    return out.str();
  };
  struct Case {
    const char* file;
    int ahead;               // the page loaded ahead
    std::vector<int> reads;  // the pages read after it, in order
  };
  const std::vector<Case> cases{
      {"two_columns.pdf", 0, {0, 1}},  {"two_columns.pdf", 0, {1, 0}}, {"two_columns.pdf", 1, {0, 1, 1}},
      {"two_columns.pdf", 0, {1}},     {"two_columns.pdf", 2, {0, 1}}, {"two_columns.pdf", -1, {1, 0}},
      {"broken_page.pdf", 0, {0, 1, 2}}, {"broken_page.pdf", 1, {0, 1, 2}}, {"broken_page.pdf", 2, {2, 1, 0}},
  };
  for (const auto& c : cases) {
    auto fresh = OpenedPdf::open(fixture(c.file));
    auto ahead = OpenedPdf::open(fixture(c.file));
    ASSERT_TRUE(fresh.ok() && ahead.ok()) << c.file;
    ahead->load_page(c.ahead);
    for (int i : c.reads)
      EXPECT_EQ(text_of(ahead->extract_page(i)), text_of(fresh->extract_page(i)))
          << c.file << ": page " << i << " after page " << c.ahead << " was loaded ahead";
  }
}

// The pages are taken from the front by the first workers and from the back by the last one,
// each once, until they meet.
TEST(WorkerPages, are_taken_each_once_from_the_front_and_the_back) {
  struct Case {
    int pages;
    std::vector<bool> from_back;  // who takes, in turn
    std::vector<int> taken;       // what each gets
  };
  const std::vector<Case> cases{
      {3, {false, true, false, true}, {0, 2, 1, -1}},
      {4, {false, true, true, false, false}, {0, 3, 2, 1, -1}},
      {2, {true, true, false}, {1, 0, -1}},
      {1, {false, true}, {0, -1}},
      {0, {false, true}, {-1, -1}},
  };
  for (const auto& c : cases) {
    PageTickets tickets;
    for (std::size_t i = 0; i < c.from_back.size(); ++i)
      EXPECT_EQ(take_page(tickets, c.pages, c.from_back[i]), c.taken[i]) << c.pages << " pages, take " << i;
  }
  // Workers taking at once from both ends still take every page once.
  PageTickets tickets;
  constexpr int kPages = 20000;
  std::vector<int> front, back;
  std::thread from_back([&] {
    for (int i; (i = take_page(tickets, kPages, true)) >= 0;) back.push_back(i);
  });
  for (int i; (i = take_page(tickets, kPages, false)) >= 0;) front.push_back(i);
  from_back.join();
  std::vector<int> all = front;
  all.insert(all.end(), back.begin(), back.end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kPages));
  for (int i = 0; i < kPages; ++i) ASSERT_EQ(all[i], i);
}

// Workers just forked start each on a core of its own, other than the one of the process that
// forked them, and may then run on any core this process may.
TEST(WorkerCores, forked_workers_are_moved_to_cores_of_their_own) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  if (CPU_COUNT(&allowed) < 2) GTEST_SKIP() << "one core only";
  const int count = std::min(CPU_COUNT(&allowed) - 1, 3);
  // Field 39 of /proc/PID/stat: the core the process runs on, or is queued on.
  auto core_of = [](pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 39 && fields >> field; ++i) {
    }
    return std::atoi(field.c_str());
  };
  // The workers run until this process has looked where they run.
  int stop[2];
  ASSERT_EQ(::pipe(stop), 0);
  struct Seen {
    int given, runs_on;
    bool bound_alike;
  };
  std::vector<Seen> seen;
  std::vector<pid_t> workers;
  const WorkerCores cores;
  // This process then keeps to its core, so the workers are forked there, as they would be
  // were it not moved by the system in between.
  const int here = ::sched_getcpu();
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(here, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  for (int i = 0; i < count; ++i) {
    const pid_t pid = ::fork();
    if (pid < 0) break;
    if (pid == 0) {
      ::close(stop[1]);
      ::fcntl(stop[0], F_SETFL, O_NONBLOCK);
      char c;
      while (::read(stop[0], &c, 1) < 0) {
      }
      ::_exit(0);
    }
    workers.push_back(pid);
    const int given = cores.move(pid, static_cast<unsigned>(i));
    cpu_set_t its;
    const bool bound_alike = sched_getaffinity(pid, sizeof its, &its) == 0 && CPU_EQUAL(&its, &allowed);
    const int runs_on = core_of(pid);
    seen.push_back(Seen{given, runs_on, bound_alike});
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
  ::close(stop[0]);
  ::close(stop[1]);
  for (pid_t pid : workers) {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(count)) << "fork failed";
  std::vector<int> given;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const Seen& s = seen[i];
    EXPECT_GE(s.given, 0) << "worker " << i << " left where it was forked, on core " << s.runs_on;
    EXPECT_NE(s.given, here) << "worker " << i;
    EXPECT_NE(s.runs_on, here) << "worker " << i << " waits its turn on the core of the process that forked it";
    EXPECT_TRUE(s.bound_alike) << "worker " << i << " is bound to other cores than this process";
    given.push_back(s.given);
  }
  std::sort(given.begin(), given.end());
  EXPECT_EQ(std::unique(given.begin(), given.end()), given.end()) << "two workers given one core";
}

// The first worker ends the way the first of the workers it started that failed ended, so the
// extraction reads a crash in any of them as the engine stopping on the file.
TEST(WorkerEnd, the_first_worker_ends_as_the_first_failed_other_worker) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Starts one other worker per entry: an exit status, or minus a signal it ends by.
  auto run = [](std::vector<int> endings, int own_status) {
    std::vector<pid_t> others;
    for (int ending : endings) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        if (ending < 0) {
          std::signal(-ending, SIG_DFL);
          ::raise(-ending);
        }
        ::_exit(ending < 0 ? 0 : ending);
      }
      others.push_back(pid);
    }
    std::exit(end_like_others(own_status, others));
  };
  EXPECT_EXIT(run({0, 0}, 0), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(run({}, 1), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(run({0, 3, 4}, 0), testing::ExitedWithCode(3), "");
  EXPECT_EXIT(run({0, -SIGTERM, 3}, 0), testing::KilledBySignal(SIGTERM), "");
  EXPECT_EXIT(run({3, -SIGTERM}, 0), testing::ExitedWithCode(3), "");
}

TEST(ExtractJson, keys_come_in_order_and_boxes_in_their_shortest_form) {
  ExtractPdfResult r;
  r.markdown = "one\n\ntwo";
  r.page_count = 3;
  r.blocks = {ProvBlock{0, 1, {0.1f, 0.25f, 0.7f, 1.0f}}, ProvBlock{1, 3, {0.0f, 0.5f, 0.333333343f, 0.9f}}};
  r.status = "ok";
  EXPECT_EQ(to_json(r).dump(),
            R"({"markdown":"one\n\ntwo","page_count":3,"blocks":[{"block_index":0,"page_no":1,"bbox":[0.1,0.25,0.7,1.0]},)"
            R"({"block_index":1,"page_no":3,"bbox":[0.0,0.5,0.33333334,0.9]}],"status":"ok","extractor":"pdfium",)"
            R"("extractor_version":"chromium/7763"})");
}

// The command as the front-end calls it, through the dispatcher and the blocking pool.
class ExtractCommand : public testing::Test {
 protected:
  ExtractCommand() { register_commands(table_); }
  CommandTable table_;
};

TEST_F(ExtractCommand, answers_the_result_or_the_error_text) {
  HeadlessApp app(&table_);
  auto ok = app.call("extract_pdf", Json{{"filePath", fixture("two_columns.pdf")}});
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(*ok, to_json(extract("two_columns.pdf")));

  auto locked = app.call("extract_pdf", Json{{"filePath", fixture("password.pdf")}});
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error(), "failed to open PDF: the PDF is password-protected");

  auto missing = app.call("extract_pdf", Json::object());
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().starts_with("invalid args `filePath` for command `extract_pdf`")) << missing.error();
}

// A running extraction stops when the writer cancels its import; an id that runs nothing is
// answered false.
TEST_F(ExtractCommand, a_running_extraction_is_cancelled_by_its_id) {
  std::string dir = (fs::temp_directory_path() / "tavlin-pdf-cancel-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string stuck = dir + "/stuck";
  std::ofstream(stuck) << "#!/bin/sh\nsleep 30\n";
  fs::permissions(stuck, fs::perms::owner_all);
  ::setenv("TAVLIN_PDF_WORKER", stuck.c_str(), 1);
  HeadlessApp app(&table_);
  auto started = std::chrono::steady_clock::now();
  auto running = std::async(std::launch::async, [&] {
    return app.call("extract_pdf", Json{{"filePath", fixture("two_columns.pdf")}, {"extractionId", "import-1"}}, "main",
                    std::chrono::seconds(20));
  });
  Result<Json> cancelled = Json(false);
  for (int i = 0; i < 100 && cancelled.ok() && *cancelled == Json(false); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    cancelled = app.call("cancel_extract_pdf", Json{{"extractionId", "import-1"}});
  }
  ASSERT_TRUE(cancelled.ok()) << cancelled.error();
  EXPECT_EQ(*cancelled, Json(true));
  auto answer = running.get();
  ::unsetenv("TAVLIN_PDF_WORKER");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "PDF import cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(*app.call("cancel_extract_pdf", Json{{"extractionId", "import-1"}}), Json(false));
  fs::remove_all(dir);
}

TEST_F(ExtractCommand, extractions_on_several_threads_at_once_give_the_same_answers_as_one_at_a_time) {
  const std::vector<std::string> files{"two_columns.pdf", "ghost_layer.pdf", "garbled_quarter.pdf", "scanned.pdf",
                                       "password.pdf", "single_column.pdf"};
  std::vector<std::string> expected;
  for (const auto& f : files) {
    auto r = extract_blocking(fixture(f));
    expected.push_back(r.ok() ? to_json(*r).dump() : r.error());
  }

  HeadlessApp app(&table_);
  constexpr int kThreads = 6, kRounds = 3;
  std::vector<std::future<std::vector<std::string>>> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.push_back(std::async(std::launch::async, [&, t] {
      std::vector<std::string> answers;
      for (int round = 0; round < kRounds; ++round) {
        const std::string& f = files[(t + round) % files.size()];
        // Half through the command, half straight on this thread.
        if (t % 2 == 0) {
          auto r = app.call("extract_pdf", Json{{"filePath", fixture(f)}}, "main", std::chrono::seconds(60));
          answers.push_back(r.ok() ? r->dump() : r.error());
        } else {
          auto r = extract_blocking(fixture(f));
          answers.push_back(r.ok() ? to_json(*r).dump() : r.error());
        }
      }
      return answers;
    }));
  }
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(workers[t].wait_for(std::chrono::seconds(120)), std::future_status::ready);
    std::vector<std::string> answers = workers[t].get();
    for (int round = 0; round < kRounds; ++round)
      EXPECT_EQ(answers[round], expected[(t + round) % files.size()]) << "thread " << t << " round " << round;
  }
}

}  // namespace
}  // namespace tavlin::pdf
