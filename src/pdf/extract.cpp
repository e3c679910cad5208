#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <functional>
#include <limits>
#include <utility>
#include <vector>
#include <optional>

#include "lib/log.h"
#include "lib/text.h"
#include "pdf/engine.h"
#include "pdf/layout.h"
#include "pdf/pdf.h"
#include "pdf/pages.h"
#include "pdf/sanitize.h"

namespace tavlin::pdf {
namespace {

constexpr const char* kLogTarget = "pdf";
constexpr float kGhostPassRatio = 0.5f;       // a page with a segment this garbled gets the ghost pass
constexpr std::size_t kGhostExampleChars = 40;
constexpr float kLeastTypicalHeight = 1.0f;
constexpr const char* kBlockSeparator = "\n\n";

std::string open_error(std::string_view description) { return "failed to open PDF: " + std::string(description); }

std::string engine_error_text(unsigned long code) {
  switch (code) {
    case kFpdfErrFile: return "the file could not be opened or read";
    case kFpdfErrFormat: return "not a PDF file, or the file is damaged or incomplete";
    case kFpdfErrPassword: return "the PDF is password-protected";
    case kFpdfErrSecurity: return "the PDF uses an unsupported security scheme";
    case kFpdfErrPage: return "the PDF's pages could not be read";
    default: return "unknown engine error (code " + std::to_string(code) + ")";
  }
}

// The file the engine reads on demand.
class PdfFile {
 public:
  static Result<std::unique_ptr<PdfFile>> open(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Err(open_error(std::strerror(errno)));
    std::unique_ptr<PdfFile> file(new PdfFile(fd));
    struct stat st{};
    if (::fstat(fd, &st) != 0) return Err(open_error(std::strerror(errno)));
    if (S_ISDIR(st.st_mode)) return Err(open_error(std::strerror(EISDIR)));
    if (st.st_size == 0) return Err(open_error("the file is empty"));
    file->access_.m_FileLen = static_cast<unsigned long>(st.st_size);
    file->access_.m_GetBlock = &PdfFile::read_block;
    file->access_.m_Param = file.get();
    return file;
  }
  ~PdfFile() { ::close(fd_); }
  PdfFile(const PdfFile&) = delete;
  PdfFile& operator=(const PdfFile&) = delete;

  FPDF_FILEACCESS* access() { return &access_; }

 private:
  explicit PdfFile(int fd) : fd_(fd) {}

  // Reads size bytes at position whole, or fails.
  bool read_whole(unsigned long position, unsigned char* buffer, unsigned long size) const {
    unsigned long done = 0;
    while (done < size) {
      ssize_t n = ::pread(fd_, buffer + done, size - done, static_cast<off_t>(position + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<unsigned long>(n);
    }
    return true;
  }

  // Engine thread (under the engine lock). The engine asks for small pieces (often 512 bytes)
  // near one another: they are served from a window of the file read in one call.
  static int read_block(void* param, unsigned long position, unsigned char* buffer, unsigned long size) noexcept {
    auto* self = static_cast<PdfFile*>(param);
    if (size == 0) return 1;
    if (size > kWindowBytes / 2) return self->read_whole(position, buffer, size) ? 1 : 0;
    if (position < self->window_start_ || position - self->window_start_ + size > self->window_size_) {
      if (self->window_.empty()) self->window_.resize(kWindowBytes);
      const unsigned long length = self->access_.m_FileLen;
      if (position >= length || length - position < size) return self->read_whole(position, buffer, size) ? 1 : 0;
      const unsigned long fill = std::min<unsigned long>(kWindowBytes, length - position);
      self->window_size_ = 0;
      if (!self->read_whole(position, self->window_.data(), fill)) return self->read_whole(position, buffer, size) ? 1 : 0;
      self->window_start_ = position;
      self->window_size_ = fill;
    }
    std::memcpy(buffer, self->window_.data() + (position - self->window_start_), size);
    return 1;
  }

  static constexpr unsigned long kWindowBytes = 64 << 10;
  int fd_;
  FPDF_FILEACCESS access_{};
  std::vector<unsigned char> window_;  // the file's bytes from window_start_, window_size_ of them
  unsigned long window_start_ = 0;
  unsigned long window_size_ = 0;
};

// Closes an engine handle with `Close` under the engine lock; never destroy one while holding
// the lock.
template <auto Close>
struct LockedCloser {
  const PdfiumApi* api;
  template <typename Handle>
  void operator()(Handle* handle) const {
    std::lock_guard lock(engine_mutex());
    (api->*Close)(handle);
  }
};
using DocumentCloser = LockedCloser<&PdfiumApi::FPDF_CloseDocument>;
using Document = std::unique_ptr<FpdfDocument, DocumentCloser>;

// These two close without locking: they only live inside a locked scope.
struct PageCloser {
  const PdfiumApi* api;
  void operator()(FpdfPage* page) const { api->FPDF_ClosePage(page); }
};
struct TextPageCloser {
  const PdfiumApi* api;
  void operator()(FpdfTextPage* text_page) const { api->FPDFText_ClosePage(text_page); }
};

struct RawPage {
  float width = 0;
  float height = 0;
  std::vector<TextSegment> segments;  // in the engine's order; text not blank
};

constexpr double kLeastCharExtent = 0.01;  // points: thinner character boxes take no part in a box

// One character of a run that has a box: its index on the page and its box's left and right.
struct BoxedChar {
  int index = 0;
  double left = 0, right = 0;
};

// A character of a run as it was drawn, kept while the next one may be set against it.
struct DrawnChar {
  std::size_t at = 0;  // where its text starts in the run's text
  unsigned int code = 0;
  double left = 0, bottom = 0, right = 0, top = 0;
};

// One run of characters from the same text-showing operation, as it is being collected.
struct Run {
  FPDF_PAGEOBJECT object = nullptr;
  std::string text;
  std::string pending_spaces;  // generated spaces, kept only when the run goes on after them
  double left = 0, bottom = 0, right = 0, top = 0;
  bool has_box = false;
  double size = 0, baseline = 0;  // of its first character with a box (see TextSegment)
  std::vector<BoxedChar> boxed;   // each character with a box, in order
  std::optional<DrawnChar> last;  // the character before the next one, when it has a box
};

constexpr std::size_t kFewestSpacedLetters = 4;
constexpr double kMostLetterSpacing = 0.45;  // × the size: a wider gap between spaced letters is a word's
constexpr double kLeastLetterSpacing = 0.05;  // × the size: letters closer than this are not spaced apart
constexpr double kWordSpacingStretch = 1.6;  // × the usual letter gap: a wider one parts two words

// Where the pen goes after the letter: the end of its advance (its ink's right where the engine
// gives none).
double pen_end(const PdfiumApi& api, FPDF_TEXTPAGE tp, const BoxedChar& c) {
  FsRectF loose{};
  if (api.FPDFText_GetLooseCharBox && api.FPDFText_GetLooseCharBox(tp, c.index, &loose) && std::isfinite(loose.right))
    return loose.right;
  return c.right;
}

// Where the letter ends for its neighbour's spacing: its advance, or its ink where that reaches
// farther. The ink alone would make the gaps beside a narrow letter ("I") look wide.
double letter_end(const PdfiumApi& api, FPDF_TEXTPAGE tp, const BoxedChar& c) {
  return std::max(c.right, pen_end(api, tp, c));
}

// Where the letter starts for its neighbour's spacing: its origin (its ink's left where the
// engine gives none).
double letter_start(const PdfiumApi& api, FPDF_TEXTPAGE tp, const BoxedChar& c) {
  double x = 0, y = 0;
  if (api.FPDFText_GetCharOrigin(tp, c.index, &x, &y) && std::isfinite(x)) return x;
  return c.left;
}

// A heading set in capitals spaced apart ("A R T I C L E  I N F O") reads with spaces inside its
// words, for the engine takes a letter's gap for a word break: every gap, or only some (those
// beside a narrow letter). A run made only of capitals and single spaces, whose letters lie at a
// regular, narrow spacing (but set apart: capitals set close whose ink is wider than their
// advance, a script's, are left as the engine reads them), is such a heading: a space stays only
// where the gap is clearly wider than the usual letter gap, and none is added.
void join_spaced_letters(Run& run, const PdfiumApi& api, FPDF_TEXTPAGE tp) {
  const std::string_view text = text::trim(run.text);
  if (run.size <= 0 || run.boxed.size() < kFewestSpacedLetters) return;
  std::string letters;
  std::vector<bool> spaced;  // whether a space stands before each letter
  bool space = false, any_space = false;
  for (char c : text) {
    if (c == ' ') {
      if (space) return;
      space = any_space = true;
      continue;
    }
    if (c < 'A' || c > 'Z') return;
    letters += c;
    spaced.push_back(space);
    space = false;
  }
  if (!any_space || letters.size() != run.boxed.size()) return;
  std::vector<double> gaps;
  double end = letter_end(api, tp, run.boxed[0]);
  for (std::size_t i = 1; i < run.boxed.size(); ++i) {
    gaps.push_back(letter_start(api, tp, run.boxed[i]) - end);
    end = letter_end(api, tp, run.boxed[i]);
  }
  std::vector<double> sorted = gaps;
  std::sort(sorted.begin(), sorted.end());
  const double usual = sorted[(sorted.size() - 1) / 2];  // the lower median: a letter's gap
  if (!(usual >= kLeastLetterSpacing * run.size)) return;
  const double word_gap = kWordSpacingStretch * usual;
  for (std::size_t i = 0; i < gaps.size(); ++i)
    if (spaced[i + 1] && gaps[i] <= word_gap && gaps[i] > kMostLetterSpacing * run.size) return;
  std::string joined(1, letters[0]);
  for (std::size_t i = 1; i < letters.size(); ++i) {
    if (spaced[i] && gaps[i - 1] > word_gap) joined += ' ';
    joined += letters[i];
  }
  run.text = std::move(joined);
}

// The combining form of an accent that a typesetter draws as a glyph of its own over a letter
// (TeX's accents in fonts without accented letters); 0 for any other character. The characters
// of plain text (the ASCII caret, grave and tilde) are left as they are.
char32_t combining_accent(unsigned int code) {
  switch (code) {
    case 0x00B4: return 0x0301;  // acute
    case 0x02CA: return 0x0301;
    case 0x02CB: return 0x0300;  // grave
    case 0x02C6: return 0x0302;  // circumflex
    case 0x02DC: return 0x0303;  // tilde
    case 0x00A8: return 0x0308;  // diaeresis
    case 0x00AF: return 0x0304;  // macron
    case 0x02C9: return 0x0304;
    case 0x02D8: return 0x0306;  // breve
    case 0x02C7: return 0x030C;  // caron
    case 0x02D9: return 0x0307;  // dot above
    case 0x02DA: return 0x030A;  // ring above
    case 0x02DD: return 0x030B;  // double acute
    default: return 0;
  }
}

// Whether the character is a letter an accent may be set over (the dotless i and j included).
bool accentable(unsigned int code) {
  return (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z') ||
         (code >= 0xC0 && code < 0x2000 && code != 0xD7 && code != 0xF7 && !combining_accent(code) &&
          !(code >= 0x02B0 && code < 0x0370));
}

// Whether an accent's box stands over a letter's: its middle within the letter's width, and it
// lies in the letter's upper half or above it.
bool stands_over(const DrawnChar& accent, const DrawnChar& letter) {
  const double middle = (accent.left + accent.right) * 0.5;
  return middle >= letter.left && middle <= letter.right && accent.bottom >= (letter.bottom + letter.top) * 0.5;
}

// The letter with the accent set over it, as a letter and a combining mark: a dotless i or j
// under an accent is the usual i or j.
void append_accented(std::string& out, unsigned int letter, char32_t mark) {
  if (letter == 0x0131) letter = 'i';
  if (letter == 0x0237) letter = 'j';
  text::append_utf8(out, static_cast<char32_t>(letter));
  text::append_utf8(out, mark);
}

void append_code_point(std::string& out, unsigned int code) {
  const bool scalar = code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
  text::append_utf8(out, scalar ? static_cast<char32_t>(code) : char32_t{0xFFFD});
}

// The engine reports a hyphen that breaks a word at the end of a line as U+0002.
constexpr unsigned int kEngineSoftHyphen = 0x02;
constexpr const char* kSoftHyphen = "\u00AD";

// Whether character i is the last of its line: the text ends, the engine breaks the line after
// it, or the next character belongs to another text-showing operation.
bool ends_line(const PdfiumApi& api, FPDF_TEXTPAGE tp, int i, int chars, FPDF_PAGEOBJECT object) {
  for (int next = i + 1; next < chars; ++next) {
    const unsigned int code = api.FPDFText_GetUnicode(tp, next);
    if (api.FPDFText_IsGenerated(tp, next) == 1) {
      if (code == '\r' || code == '\n') return true;
      continue;
    }
    return api.FPDFText_GetTextObject(tp, next) != object;
  }
  return true;
}

// A space the engine inferred after the run's last character (before the next operation's
// text) stays at the run's end: the page has a word break there even where the next piece is
// set so close that the gap alone would not tell.
void finish_run(Run& run, std::vector<TextSegment>& segments, const PdfiumApi& api, FPDF_TEXTPAGE tp) {
  if (run.has_box && !text::trim(run.text).empty()) {
    join_spaced_letters(run, api, tp);
    if (!run.pending_spaces.empty()) run.text += ' ';
    const double pen_left = letter_start(api, tp, run.boxed.front()), pen_right = pen_end(api, tp, run.boxed.back());
    segments.push_back(TextSegment{std::move(run.text), static_cast<float>(run.left), static_cast<float>(run.bottom),
                                   static_cast<float>(run.right), static_cast<float>(run.top),
                                   static_cast<float>(run.size), static_cast<float>(run.baseline),
                                   static_cast<float>(pen_left), static_cast<float>(pen_right)});
  }
  // The next run reuses the boxes' storage.
  std::vector<BoxedChar> boxed = std::move(run.boxed);
  boxed.clear();
  run = Run{};
  run.boxed = std::move(boxed);
}

// Reads one page's text pieces; nullopt when the page cannot be loaded. Takes the engine lock.
// `loaded` is the page already loaded (see OpenedPdf::load_page), taken over and closed here;
// null to load it now.
//
// A piece is a run of consecutive characters drawn by one text-showing operation (as a rule
// one run of text on one line), with its text made of exactly those characters. Asking the
// engine for "the text inside the run's rectangle" instead would also pick up any other text
// drawn on the same spot, so an undecodable copy lying over a readable line would leak into
// it and the readable line would come out twice.
std::optional<RawPage> read_page(const PdfiumApi& api, FPDF_DOCUMENT document, int index, FpdfPage* loaded) {
  std::lock_guard lock(engine_mutex());
  std::unique_ptr<FpdfPage, PageCloser> page(loaded ? loaded : api.FPDF_LoadPage(document, index), PageCloser{&api});
  if (!page) return std::nullopt;
  RawPage raw;
  raw.width = api.FPDF_GetPageWidthF(page.get());
  raw.height = api.FPDF_GetPageHeightF(page.get());
  std::unique_ptr<FpdfTextPage, TextPageCloser> text_page(api.FPDFText_LoadPage(page.get()), TextPageCloser{&api});
  if (!text_page) return raw;
  FPDF_TEXTPAGE tp = text_page.get();
  const int chars = api.FPDFText_CountChars(tp);
  Run run;
  for (int i = 0; i < chars; ++i) {
    const unsigned int code = api.FPDFText_GetUnicode(tp, i);
    if (api.FPDFText_IsGenerated(tp, i) == 1) {
      // Inferred word gaps inside a run stay; inferred line breaks end nothing by themselves.
      if (run.object && code != '\r' && code != '\n') append_code_point(run.pending_spaces, code);
      continue;
    }
    FPDF_PAGEOBJECT object = api.FPDFText_GetTextObject(tp, i);
    double left = 0, right = 0, bottom = 0, top = 0;
    bool boxed = api.FPDFText_GetCharBox(tp, i, &left, &right, &bottom, &top);
    if (left > right) std::swap(left, right);
    if (bottom > top) std::swap(bottom, top);
    boxed = boxed && right - left >= kLeastCharExtent && top - bottom >= kLeastCharExtent;
    if (object != run.object) {
      finish_run(run, raw.segments, api, tp);
      run.object = object;
    }
    // An accent drawn as a glyph of its own over the letter before or after it in the same
    // operation is that letter's mark (the engine may have taken the narrow gap beside it for a
    // space).
    const DrawnChar drawn{run.text.size(), code, left, bottom, right, top};
    const bool accent_after = boxed && run.last && combining_accent(code) && accentable(run.last->code) &&
                              stands_over(drawn, *run.last);
    const bool accent_before = boxed && run.last && combining_accent(run.last->code) && accentable(code) &&
                               stands_over(*run.last, drawn);
    if (accent_after) {
      run.pending_spaces.clear();
      text::append_utf8(run.text, combining_accent(code));
      run.last.reset();
      continue;
    }
    if (accent_before) {
      run.pending_spaces.clear();
      run.text.resize(run.last->at);
      append_accented(run.text, code, combining_accent(run.last->code));
      run.boxed.back() = BoxedChar{i, left, right};
      run.left = std::min(run.left, left), run.right = std::max(run.right, right);
      run.bottom = std::min(run.bottom, bottom), run.top = std::max(run.top, top);
      run.last.reset();
      continue;
    }
    run.text += run.pending_spaces;
    run.pending_spaces.clear();
    run.last.reset();
    const std::size_t at = run.text.size();
    if (code == kEngineSoftHyphen && ends_line(api, tp, i, chars, object))
      run.text += kSoftHyphen;  // the layout joins the word again
    else
      append_code_point(run.text, code);
    if (!boxed) continue;
    run.last = DrawnChar{at, code, left, bottom, right, top};
    run.boxed.push_back(BoxedChar{i, left, right});
    if (!run.has_box) {
      run.left = left, run.right = right, run.bottom = bottom, run.top = top;
      run.has_box = true;
      // The type's size as drawn: the size the text state names, scaled as the text is (a
      // producer may set 1-point type scaled up).
      double x = 0, y = 0;
      FsMatrix m{};
      if (api.FPDFText_GetMatrix(tp, i, &m) && api.FPDFText_GetCharOrigin(tp, i, &x, &y) && std::isfinite(y)) {
        const double size = api.FPDFText_GetFontSize(tp, i) * std::hypot(static_cast<double>(m.c), static_cast<double>(m.d));
        if (size > 0 && std::isfinite(size)) run.size = size, run.baseline = y;
      }
    } else {
      run.left = std::min(run.left, left), run.right = std::max(run.right, right);
      run.bottom = std::min(run.bottom, bottom), run.top = std::max(run.top, top);
    }
  }
  finish_run(run, raw.segments, api, tp);
  return raw;
}

// A log-safe, double-quoted form of text: quotes, backslashes and control characters escaped.
std::string quoted_for_log(std::string_view value) {
  std::string out = "\"";
  for (std::size_t i = 0; i < value.size();) {
    std::size_t start = i;
    char32_t c = text::decode_utf8(value, i);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      out += buf;
    } else {
      out.append(value.substr(start, i - start));
    }
  }
  return out + "\"";
}

std::size_t char_count(const std::vector<TextSegment>& segments) {
  std::size_t n = 0;
  for (const auto& s : segments) n += text::code_point_count(s.text);
  return n;
}

// The page's typical text height: the upper median of the segment heights, at least 1.
float typical_height(const std::vector<TextSegment>& segments) {
  std::vector<float> heights;
  heights.reserve(segments.size());
  for (const auto& s : segments) heights.push_back(std::fabs(s.top - s.bottom));
  std::sort(heights.begin(), heights.end());
  return std::max(heights[heights.size() / 2], kLeastTypicalHeight);
}

// The shortest decimal text of the float, read back as a double, so JSON shows 0.1, not
// 0.10000000149011612.
Json float_number(float value) {
  if (!std::isfinite(value)) return nullptr;
  char buf[32];
  auto written = std::to_chars(buf, buf + sizeof buf, value);
  double shortest = 0;
  std::from_chars(buf, written.ptr, shortest);
  return shortest;
}

}  // namespace

Json to_json(const ExtractPdfResult& result) {
  Json blocks = Json::array();
  auto& block_list = blocks.get_ref<Json::array_t&>();
  block_list.reserve(result.blocks.size());
  for (const auto& b : result.blocks) {
    Json box = Json::array();
    auto& values = box.get_ref<Json::array_t&>();
    values.reserve(b.bbox.size());
    for (float v : b.bbox) values.push_back(float_number(v));
    Json block = Json::object();
    block.get_ref<Json::object_t&>().reserve(3);
    block["block_index"] = b.block_index;
    block["page_no"] = b.page_no;
    block["bbox"] = std::move(box);
    block_list.push_back(std::move(block));
  }
  Json out = Json::object();
  out["markdown"] = result.markdown;
  out["page_count"] = result.page_count;
  out["blocks"] = std::move(blocks);
  out["status"] = result.status;
  out["extractor"] = result.extractor;
  out["extractor_version"] = result.extractor_version;
  return out;
}

// A page loaded ahead of its reading; closed under the engine lock if it is never read.
using LoadedPageCloser = LockedCloser<&PdfiumApi::FPDF_ClosePage>;
using LoadedPage = std::unique_ptr<FpdfPage, LoadedPageCloser>;

struct OpenedPdf::Impl {
  const PdfiumApi* api = nullptr;
  std::unique_ptr<PdfFile> file;
  Document document{nullptr, DocumentCloser{nullptr}};
  int pages = 0;
  // Declared after the document, so closed before it.
  LoadedPage ahead{nullptr, LoadedPageCloser{nullptr}};
  int ahead_index = -1;
};

OpenedPdf::OpenedPdf(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OpenedPdf::OpenedPdf(OpenedPdf&&) noexcept = default;
OpenedPdf& OpenedPdf::operator=(OpenedPdf&&) noexcept = default;
OpenedPdf::~OpenedPdf() = default;

int OpenedPdf::page_count() const { return impl_->pages; }

Result<OpenedPdf> OpenedPdf::open(const std::string& path) {
  auto impl = std::make_unique<Impl>();
  impl->api = TRY(pdfium());
  impl->file = TRY(PdfFile::open(path));
  FpdfDocument* raw_document = nullptr;
  unsigned long load_error = kFpdfErrSuccess;
  {
    std::lock_guard lock(engine_mutex());
    raw_document = impl->api->FPDF_LoadCustomDocument(impl->file->access(), nullptr);
    if (raw_document)
      impl->pages = std::max(impl->api->FPDF_GetPageCount(raw_document), 0);
    else
      load_error = impl->api->FPDF_GetLastError();
  }
  if (!raw_document) return Err(open_error(engine_error_text(load_error)));
  impl->document = Document(raw_document, DocumentCloser{impl->api});
  if (impl->pages > kMostPages)
    return Err("failed to extract PDF: it has " + std::to_string(impl->pages) + " pages, more than the " +
               std::to_string(kMostPages) + " an import reads");
  return OpenedPdf(std::move(impl));
}

void OpenedPdf::load_page(int index) {
  impl_->ahead.reset();
  impl_->ahead_index = -1;
  if (index < 0 || index >= impl_->pages) return;
  FpdfPage* page = nullptr;
  {
    std::lock_guard lock(engine_mutex());
    page = impl_->api->FPDF_LoadPage(impl_->document.get(), index);
  }
  // A page that does not load is tried again, and found unreadable, when it is read.
  if (!page) return;
  impl_->ahead = LoadedPage(page, LoadedPageCloser{impl_->api});
  impl_->ahead_index = index;
}

PageText OpenedPdf::extract_page(int index) {
  PageText out;
  FpdfPage* loaded = nullptr;
  if (impl_->ahead && impl_->ahead_index == index) {
    loaded = impl_->ahead.release();
    impl_->ahead_index = -1;
  }
  std::optional<RawPage> page = read_page(*impl_->api, impl_->document.get(), index, loaded);
  if (!page) return out;
  out.readable = true;
  std::vector<TextSegment> segments = std::move(page->segments);
  out.raw_chars = char_count(segments);

  const bool garbled = std::any_of(segments.begin(), segments.end(),
                                   [](const TextSegment& s) { return garbage_ratio(s.text) >= kGhostPassRatio; });
  if (garbled) {
    GhostSplit split = drop_ghost_duplicates(std::move(segments));
    segments = std::move(split.kept);
    out.ghosts_dropped = split.dropped.size();
    if (!split.dropped.empty())
      out.ghost_example = std::string(text::take_code_points(split.dropped.front().text, kGhostExampleChars));
  }

  std::vector<TextSegment> clean;
  clean.reserve(segments.size());
  for (auto& s : segments) {
    s.text = strip_garbage(s.text);
    if (text::trim(s.text).empty()) continue;
    out.kept_chars += text::code_point_count(s.text);
    clean.push_back(std::move(s));
  }
  if (clean.empty()) return out;

  const float h = typical_height(clean);
  layout_region(std::move(clean), 0, out.blocks, h, page->width, page->height);
  return out;
}

PageAssembler::PageAssembler(std::uint32_t page_count) {
  result_.page_count = page_count;
  ended_ = page_count == 0;
}

void PageAssembler::add(const PageText& page) {
  if (ended_) return;
  const std::uint32_t page_no = static_cast<std::uint32_t>(next_) + 1;
  if (!page.readable) {
    ended_ = true;  // the rest of the document is unreadable: keep what came before
    return;
  }
  raw_total_ += page.raw_chars;
  kept_total_ += page.kept_chars;
  if (page.ghosts_dropped > 0)
    ghost_notes_.push_back("deghost page " + std::to_string(page_no) + ": dropped " +
                           std::to_string(page.ghosts_dropped) + " ghost segment(s), e.g. " +
                           quoted_for_log(page.ghost_example));
  for (const auto& block : page.blocks) {
    if (!result_.markdown.empty()) result_.markdown += kBlockSeparator;
    result_.markdown += block.text;
    result_.blocks.push_back(ProvBlock{static_cast<std::uint32_t>(result_.blocks.size()), page_no, block.box});
  }
  ++next_;
  if (next_ >= static_cast<int>(result_.page_count)) ended_ = true;
}

ExtractPdfResult PageAssembler::finish() {
  for (const auto& note : ghost_notes_) log::info(kLogTarget, note);
  const std::size_t dropped = raw_total_ > kept_total_ ? raw_total_ - kept_total_ : 0;
  const bool degraded = extraction_degraded(raw_total_, kept_total_);
  const bool has_text = !text::trim(result_.markdown).empty();
  if (degraded && has_text)
    log::warn(kLogTarget, "extraction degraded: dropped " + std::to_string(dropped) + "/" +
                              std::to_string(raw_total_) + " chars as undecodable; flagging needs_enhanced");
  result_.status = degraded || !has_text ? kStatusNeedsEnhanced : kStatusOk;
  return std::move(result_);
}

Result<ExtractPdfResult> extract_in_process(const std::string& path) {
  OpenedPdf pdf = TRY(OpenedPdf::open(path));
  // Pages are read one at a time, in order; none is read after an unreadable one.
  PageAssembler pages(static_cast<std::uint32_t>(pdf.page_count()));
  while (!pages.ended()) pages.add(pdf.extract_page(pages.next()));
  return pages.finish();
}

}  // namespace tavlin::pdf
