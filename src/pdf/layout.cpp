#include "pdf/layout.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "lib/text.h"

namespace tavlin::pdf {
namespace {

constexpr float kLineTolerance = 0.6f;   // × h: a segment joins a line this close to its centre
constexpr float kParagraphGap = 1.6f;    // × h: a larger gap between lines always starts a paragraph
constexpr float kDisplaySpace = 2.5f;    // × h: the most space under a display of several lines
constexpr float kSameRowWidth = 0.1f;    // share of the wider: a table's rows are about as wide as its head
constexpr float kWiderCells = 2.0f;      // a table's right cells are this many times as wide as its left ones
constexpr std::size_t kMostLinesAlone = 3;  // a table's left cells: at most one in 3 without a cell beside it
constexpr float kLeastIndent = 0.8f;     // × h: a line starting this far right of the column's edge is indented
constexpr float kMostIndent = 6.0f;      // × h: farther in is centred or set apart, not a first-line indent
constexpr float kWordGap = 0.2f;         // × the line's text height: a wider gap between pieces is a space
constexpr float kSizeWordGap = 0.2f;     // × the type's size: a wider gap between pieces is a space
constexpr float kSizeChange = 0.12f;     // sizes further apart than this share differ
// × the size: a baseline moved this far is raised or lowered (a lone index is set 0.15 lower,
// which the engine may read a hair less)
constexpr float kShiftedBaseline = 0.12f;
constexpr float kLogoKern = 0.1f;         // × the size: a raised letter kerned this far under the one before
constexpr float kScriptSpace = 0.03f;     // × the size: the pen moved on this far before a mark sets it apart
constexpr float kPitchStretch = 1.2f;    // × the column's line pitch: a wider one starts a paragraph
constexpr float kLeastLinePitch = 0.8f;  // × the size: baselines closer than this are not two lines
constexpr float kMostCrossingShare = 0.5f;  // a gutter is crossed by fewer than this share of the lines
constexpr int kDeepestSplit = 5;         // recursion levels 0..5 may still split
constexpr std::size_t kFewestToSplit = 4;
constexpr int kBins = 400;
constexpr int kFirstGutterBin = 72;      // a gutter may lie only in the middle 64 % of the width
constexpr int kLastGutterBin = 327;
constexpr int kLeastPeak = 2;
constexpr int kThresholdDivisor = 4;
constexpr float kNarrowestGutter = 9.0f;  // points
constexpr float kLeastSideShare = 0.1f;
constexpr std::size_t kLeastSideSegments = 2;
constexpr std::size_t kLeastSideLines = 2;  // lines with text on each side of a gutter, at least
constexpr std::size_t kLeastSideLetters = 1;  // in a line's text on one side, for it to count there
constexpr float kLeastPageExtent = 1.0f;
constexpr float kAlignedEdge = 1.0f;     // points: lines starting this close start at one edge
constexpr float kDropCapital = 1.5f;     // × the text's size: a capital set alone this much larger begins a paragraph
constexpr std::size_t kMostIndexSigns = 6;  // in a row of a display's limits or indices set alone
constexpr std::size_t kMostLimitSigns = 12;  // in a row of limits over or under a display across a gutter
constexpr float kLeastNumberedShare = 0.5f;  // of the page text's height, along which its line numbers run
constexpr float kHeadMargin = 0.1f;      // share of the page's height: its top margin, where running heads stand
constexpr std::size_t kFewestLineNumbers = 5;  // in a margin's column, to be the page's line numbers

float centre_y(const TextSegment& s) { return (s.bottom + s.top) * 0.5f; }
float centre_x(const TextSegment& s) { return (s.left + s.right) * 0.5f; }

float clamp_unit(float v) { return std::clamp(v, 0.0f, 1.0f); }

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

constexpr std::string_view kSoftHyphen = "\u00AD";

// The piece's text trimmed, each run of white space inside it (line feeds included) one space:
// a line feed inside a block would read as a block break in the Markdown.
std::string collapse_space(std::string_view text) {
  std::string_view t = text::trim(text);
  std::string out;
  out.reserve(t.size());
  bool in_space = false;
  for (char c : t) {
    if (is_ascii_space(c)) {
      in_space = true;
      continue;
    }
    if (in_space) out += ' ';
    in_space = false;
    out += c;
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool starts_blank(std::string_view t) { return !t.empty() && text::trim_start(t).size() != t.size(); }
bool ends_blank(std::string_view t) { return !t.empty() && text::trim_end(t).size() != t.size(); }

float line_height(const Line& line) {
  float top = std::numeric_limits<float>::lowest(), bottom = std::numeric_limits<float>::max();
  for (const auto& s : line) {
    top = std::max(top, s.top);
    bottom = std::min(bottom, s.bottom);
  }
  return top - bottom;
}

bool sizes_differ(float a, float b) { return a > 0 && b > 0 && std::fabs(a - b) > kSizeChange * std::max(a, b); }

// Whether `small` is set in clearly smaller type than `large`, on a raised or lowered baseline:
// an index, an exponent or a note's mark beside the type it stands against.
bool shifted_smaller(const TextSegment& small, const TextSegment& large) {
  return sizes_differ(small.size, large.size) && small.size < large.size &&
         std::fabs(small.baseline - large.baseline) > kShiftedBaseline * large.size;
}

// Whether a raised capital is kerned deep under the larger letter before it: a logo's raised
// letter ("LaTeX"), which belongs to the letters on both its sides (an index lowered under an
// italic letter's overhang is not one).
bool logo_letter(const TextSegment& before, const TextSegment& letter) {
  const std::string_view text = text::trim(letter.text);
  return text.size() == 1 && text[0] >= 'A' && text[0] <= 'Z' && shifted_smaller(letter, before) &&
         letter.baseline > before.baseline && before.right - letter.left > kLogoKern * before.size;
}

// Whether the pen moved on between two pieces, past where the first one's last advance ended,
// by more than a share of the first one's size: the space a typesetter leaves after a word before
// a note's mark, which it does not leave between a base and its index or exponent. Unknown (no
// pen positions) counts as not.
bool pen_moved_on(const TextSegment& before, const TextSegment& after) {
  const bool known = before.pen_right > before.pen_left && after.pen_right > after.pen_left;
  return known && after.pen_left - before.pen_right > kScriptSpace * before.size;
}

// Whether the text begins with a letter or a digit (of any script, the mathematical alphabets
// included), not a sign such as a prime, an asterisk or a dagger.
bool starts_alphanumeric(std::string_view text) {
  std::size_t i = 0;
  const char32_t c = text.empty() ? 0 : text::decode_utf8(text, i);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c >= 0xC0 && c < 0x2000 && c != 0xD7 && c != 0xF7) || (c >= 0x1D400 && c <= 0x1D7FF);
}

// Whether a word break lies between two neighbouring pieces of a line: white space at either
// side, a gap wider than a fraction of the type's size (of the line's height where the engine
// gave no size), a piece of smaller type on a raised or lowered baseline against the word after
// it (a note's mark before the word it notes) or set apart from the word before it (a letter or
// digit marking it; an index or an exponent is set close against its base, and a sign such as a
// prime or a dagger stays with the word before it), or a hyphen the engine found at its
// line's end (what stands beside it, a line number or another column's text, is no part of the
// word it cuts). `ahead` is the piece before `before`, if any.
bool word_break(const TextSegment* ahead, const TextSegment& before, const TextSegment& after, float line_h) {
  if (ends_blank(before.text) || starts_blank(after.text) || ends_with(before.text, kSoftHyphen)) return true;
  const float size = std::min(before.size, after.size);
  const float least_gap = size > 0 ? kSizeWordGap * size : kWordGap * line_h;
  if (after.left - before.right > least_gap) return true;
  if (logo_letter(before, after) || (ahead && logo_letter(*ahead, before))) return false;
  if (shifted_smaller(before, after)) return after.left >= before.right;
  return shifted_smaller(after, before) && starts_alphanumeric(text::trim(after.text)) && pen_moved_on(before, after);
}

// The line's text: neighbouring pieces joined by one space where a word break lies between
// them, directly where they abut (kerned or ligated text is cut into abutting pieces).
std::string line_text(const Line& line) {
  const float line_h = line_height(line);
  std::string out;
  const TextSegment *ahead = nullptr, *before = nullptr;
  for (const auto& segment : line) {
    std::string piece = collapse_space(segment.text);
    if (piece.empty()) continue;
    if (!out.empty() && word_break(ahead, *before, segment, line_h)) out += ' ';
    out += piece;
    ahead = before;
    before = &segment;
  }
  return out;
}

// Whether the line crosses x: a piece covers x, or the pieces either side of it lie closer than
// the narrowest gutter (a space between two words at x is no gutter).
bool crosses(const Line& line, float x) {
  float left_end = std::numeric_limits<float>::lowest(), right_start = std::numeric_limits<float>::max();
  for (const auto& s : line) {
    if (s.left < x && s.right > x) return true;
    if (s.right <= x) left_end = std::max(left_end, s.right);
    if (s.left >= x) right_start = std::min(right_start, s.left);
  }
  return right_start - left_end < std::max(kNarrowestGutter, kWordGap * line_height(line));
}

// How many letters the text holds (Latin, Greek, Cyrillic and other scripts' letters alike).
std::size_t letters_in(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = text::decode_utf8(text, i);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c != 0xD7 && c != 0xF7 && c < 0x2000)) ++n;
  }
  return n;
}

float line_right(const Line& line) {
  float right = std::numeric_limits<float>::lowest();
  for (const auto& s : line) right = std::max(right, s.right);
  return right;
}

float line_left(const Line& line) {
  float left = std::numeric_limits<float>::max();
  for (const auto& s : line) left = std::min(left, s.left);
  return left;
}

}  // namespace

std::vector<Line> group_lines(std::vector<TextSegment> segments, float tolerance) {
  std::stable_sort(segments.begin(), segments.end(), [](const TextSegment& a, const TextSegment& b) {
    float ya = centre_y(a), yb = centre_y(b);
    if (ya > yb) return true;
    if (ya < yb) return false;
    return a.left < b.left;
  });
  std::vector<Line> lines;
  float line_sum = 0;  // sum of the last line's centres
  for (auto& s : segments) {
    float cy = centre_y(s);
    if (!lines.empty()) {
      float mean = line_sum / static_cast<float>(lines.back().size());
      if (std::fabs(mean - cy) <= tolerance) {
        lines.back().push_back(std::move(s));
        line_sum += cy;
        continue;
      }
    }
    lines.emplace_back();
    lines.back().push_back(std::move(s));
    line_sum = cy;
  }
  for (auto& line : lines)
    std::stable_sort(line.begin(), line.end(),
                     [](const TextSegment& a, const TextSegment& b) { return a.left < b.left; });
  return lines;
}

void flush_paragraph(std::vector<Line>& paragraph, std::vector<LayoutBlock>& blocks, float page_width,
                     float page_height) {
  if (paragraph.empty()) return;
  std::string joined;
  float minx = std::numeric_limits<float>::max(), miny = minx;
  float maxx = std::numeric_limits<float>::lowest(), maxy = maxx;
  for (std::size_t l = 0; l < paragraph.size(); ++l) {
    std::string text = line_text(paragraph[l]);
    if (!text.empty()) {
      // A word the engine hyphenated at the line's end is joined again; a line break otherwise.
      if (ends_with(joined, kSoftHyphen))
        joined.resize(joined.size() - kSoftHyphen.size());
      else if (!joined.empty())
        joined += '\n';
      joined += text;
    }
    for (std::size_t i = 0; i < paragraph[l].size(); ++i) {
      const auto& s = paragraph[l][i];
      minx = std::min(minx, s.left);
      miny = std::min(miny, s.bottom);
      maxx = std::max(maxx, s.right);
      maxy = std::max(maxy, s.top);
    }
  }
  paragraph.clear();
  // A word hyphenated at the block's end goes on elsewhere: its hyphen stays visible.
  if (ends_with(joined, kSoftHyphen)) joined.replace(joined.size() - kSoftHyphen.size(), kSoftHyphen.size(), "-");
  std::string_view trimmed = text::trim(joined);
  if (trimmed.empty()) return;
  const float w = std::max(page_width, kLeastPageExtent);
  const float h = std::max(page_height, kLeastPageExtent);
  blocks.push_back(LayoutBlock{std::string(trimmed),
                               {clamp_unit(minx / w), clamp_unit((h - maxy) / h), clamp_unit(maxx / w),
                                clamp_unit((h - miny) / h)}});
}

namespace {

// What the paragraph breaks read of one line.
struct LineShape {
  float top = 0, bottom = 0, left = 0;
  float size = 0;      // the size most of its characters are set in; 0 when unknown
  float baseline = 0;  // that text's baseline (the box's bottom when unknown)
  bool starts_lower = false;  // its text begins with a lowercase letter
  bool ends_cut = false;      // it ends with a hyphen after a letter (a word may go on)
  bool heading = false;       // all its letters are capitals (two or more): a heading or label
  bool item = false;          // it begins with a list item's mark (a bullet, "1.", "(a)")
  bool ends_sentence = false; // it ends with a full stop, a question or exclamation mark
  bool ends_colon = false;    // it ends with a colon: it leads into a display or a list
  bool ends_address = false;  // it ends with a web address broken after a dot
  bool starts_mark = false;   // it begins with one lowercase letter set apart ("a Note", "b)"): a note's mark
  bool starts_symbol = false; // it begins with a mathematical sign ("=", "∑", "∞")
  bool few_signs = false;     // it holds a few characters only (a limit's or an index's "Ω", "B∩Su")
};

// Whether the text begins with a list item's mark and a space: a bullet or dash, or up to three
// digits or one letter followed by "." or ")", or such in parentheses.
bool starts_item(std::string_view text) {
  for (std::string_view bullet : {"\u2022", "\u25E6", "\u2013", "\u2014", "\u00B7", "\u25AA", "-", "*"})
    if (text.substr(0, bullet.size()) == bullet && text.size() > bullet.size() && text[bullet.size()] == ' ') return true;
  std::size_t i = text.substr(0, 1) == "(" ? 1 : 0;
  const std::size_t start = i;
  while (i < text.size() && i - start < 3 && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == start && i < text.size() && ((text[i] >= 'a' && text[i] <= 'z') || (text[i] >= 'A' && text[i] <= 'Z'))) ++i;
  if (i == start || i >= text.size()) return false;
  if (!(text[i] == ')' || (start == 0 && text[i] == '.'))) return false;
  return i + 1 < text.size() && text[i + 1] == ' ';
}

bool is_lower_start(std::string_view text) {
  std::size_t i = 0;
  const char32_t c = text.empty() ? 0 : text::decode_utf8(text, i);
  if (c < 0x80) return c >= 'a' && c <= 'z';
  // Latin letters with marks and Greek and Cyrillic small letters.
  return (c >= 0xDF && c <= 0xFF && c != 0xF7) || (c >= 0x3B1 && c <= 0x3C9) || (c >= 0x430 && c <= 0x45F);
}

LineShape shape_of(const Line& line) {
  LineShape shape;
  shape.top = std::numeric_limits<float>::lowest();
  shape.bottom = std::numeric_limits<float>::max();
  // The characters set in each size (sizes that do not differ count as one), so that a
  // formula's many small pieces of indices do not outweigh the few longer ones of its main type;
  // the baseline is that of the size's longest piece.
  struct SizeShare {
    float size;
    std::size_t chars = 0, longest = 0;
    float baseline = 0;
  };
  std::vector<SizeShare> shares;
  for (const auto& s : line) {
    shape.top = std::max(shape.top, s.top);
    shape.bottom = std::min(shape.bottom, s.bottom);
    const std::size_t n = text::code_point_count(text::trim(s.text));
    if (n == 0) continue;
    auto same =
        std::find_if(shares.begin(), shares.end(), [&](const SizeShare& p) { return !sizes_differ(p.size, s.size); });
    if (same == shares.end()) same = shares.insert(shares.end(), SizeShare{s.size});
    same->chars += n;
    if (n > same->longest) {
      same->longest = n;
      same->baseline = s.size > 0 ? s.baseline : s.bottom;
      same->size = s.size;
    }
  }
  std::size_t most = 0;
  for (const SizeShare& p : shares)
    if (p.chars > most) most = p.chars, shape.size = p.size, shape.baseline = p.baseline;
  shape.left = line_left(line);
  const std::string text = line_text(line);
  shape.starts_lower = is_lower_start(text);
  if (ends_with(text, kSoftHyphen)) {
    shape.ends_cut = true;
  } else if (text.size() >= 2 && text.back() == '-') {
    const char c = text[text.size() - 2];
    shape.ends_cut = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (static_cast<unsigned char>(c) >= 0x80);
  }
  std::size_t letters = 0;
  bool lower = false;
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') ++letters;
    if (c >= 'a' && c <= 'z') lower = true;
  }
  shape.heading = letters >= 2 && !lower;
  shape.item = starts_item(text);
  {
    std::size_t signs = 0;
    for (std::size_t i = 0; i < text.size();)
      if (const char32_t c = text::decode_utf8(text, i); c >= 0x80 || !is_ascii_space(static_cast<char>(c))) ++signs;
    shape.few_signs = signs > 0 && signs <= kMostIndexSigns;
  }
  shape.starts_mark = text.size() >= 2 && text[0] >= 'a' && text[0] <= 'z' &&
                      (text[1] == ' ' || text[1] == '.' || text[1] == ')');
  {
    std::size_t i = 0;
    const char32_t c = text.empty() ? 0 : text::decode_utf8(text, i);
    shape.starts_symbol = c == '=' || c == '+' || c == '<' || c == '>' || (c >= 0x2200 && c <= 0x22FF);
  }
  {
    std::string_view t = text;
    while (!t.empty() && (t.back() == '"' || t.back() == '\'' || t.back() == ')' || t.back() == ']')) t.remove_suffix(1);
    shape.ends_sentence = !t.empty() && (t.back() == '.' || t.back() == '?' || t.back() == '!');
    // A web address broken after a dot at the line's end ("from http://www.") goes on in the
    // next line; one closed by a bracket before its full stop ends there.
    const std::size_t space = text.find_last_of(' ');
    const std::string_view last_word = std::string_view(text).substr(space == std::string::npos ? 0 : space + 1);
    shape.ends_address = last_word.size() >= 2 && last_word.back() == '.' &&
                         std::isalnum(static_cast<unsigned char>(last_word[last_word.size() - 2])) &&
                         (last_word.find("://") != std::string_view::npos || last_word.substr(0, 4) == "www.");
    shape.ends_colon = !text.empty() && text.back() == ':';
  }
  return shape;
}


// Where the line's text starts: a note's mark set smaller and raised before it ("b This is a
// note") stands out of it.
float text_start(const Line& line) {
  if (line.size() >= 2) {
    const TextSegment &mark = line[0], &next = line[1];
    if (sizes_differ(mark.size, next.size) && mark.size < next.size &&
        mark.baseline - next.baseline > kShiftedBaseline * next.size)
      return next.left;
  }
  return line_left(line);
}

// Whether the line after the run of lines [first, end) that cross the gutter at x is their
// paragraph's short last line: it keeps to the left of the gutter, starts at their left edge
// and follows them at their own line pitch. A gutter found elsewhere on the page (between a
// table's columns) must not cut it off its paragraph.
bool ends_short(const std::vector<Line>& lines, std::size_t first, std::size_t end, float x, float h) {
  if (end <= first || end >= lines.size()) return false;
  const Line& last = lines[end];
  if (crosses(last, x) || !std::all_of(last.begin(), last.end(), [x](const TextSegment& s) { return s.right <= x; }))
    return false;
  float left = std::numeric_limits<float>::max();
  for (std::size_t l = first; l < end; ++l) left = std::min(left, line_left(lines[l]));
  // A word hyphenated at the run's end, or a sentence, goes on in the line after it when that
  // starts no farther in than the run's last line, nor farther out than an indent: a
  // paragraph's indented first line and its short last one have no pitch of their own to compare
  // (an abstract's under a title's lines).
  {
    const LineShape above = shape_of(lines[end - 1]), here = shape_of(last);
    const float out = text_start(lines[end - 1]) - line_left(last);
    if ((above.ends_cut || !above.ends_sentence) && here.starts_lower && !sizes_differ(above.size, here.size) &&
        out >= -kLeastIndent * h && out < kMostIndent * h && above.bottom - here.top <= kParagraphGap * h)
      return true;
  }
  if (end - first < 2) return false;
  if (std::fabs(line_left(last) - left) > kLeastIndent * h) return false;
  const LineShape above = shape_of(lines[end - 1]), before = shape_of(lines[end - 2]), here = shape_of(last);
  if (sizes_differ(above.size, here.size) || sizes_differ(before.size, above.size)) return false;
  const float pitch = before.baseline - above.baseline;
  return pitch > 0 && above.baseline - here.baseline <= kPitchStretch * pitch;
}

// The least left edge of the line's pieces that lie right of x, if any.
std::optional<float> right_start(const Line& line, float x) {
  std::optional<float> start;
  for (const auto& s : line)
    if (centre_x(s) >= x) start = std::min(start.value_or(s.left), s.left);
  return start;
}

// Whether `row` is a row of limits or indices of the line `display` next to it: set in smaller
// type than the display's, within its width, no farther from it than the line tolerance and
// holding a few signs in one place ("i,j,k=0" under a sum). Its shortness keeps it to one side of a
// gutter the display's line crosses.
bool limit_row(const Line& display, const Line& row, float h) {
  const LineShape d = shape_of(display), r = shape_of(row);
  if (!(d.size > 0) || line_left(row) < line_left(display) || line_right(row) > line_right(display)) return false;
  if (!std::all_of(row.begin(), row.end(),
                   [&](const TextSegment& s) { return s.size > 0 && s.size < d.size && sizes_differ(s.size, d.size); }))
    return false;
  const float gap = r.top < d.top ? d.bottom - r.top : r.bottom - d.top;
  if (gap > kLineTolerance * h) return false;
  // One limit, not a row of a table's cells.
  for (std::size_t i = 1; i < row.size(); ++i)
    if (row[i].left - row[i - 1].right >= kNarrowestGutter) return false;
  std::size_t signs = 0;
  for (const auto& s : row)
    for (std::size_t i = 0; i < s.text.size();)
      if (const char32_t c = text::decode_utf8(s.text, i); c >= 0x80 || !is_ascii_space(static_cast<char>(c))) ++signs;
  return signs <= kMostLimitSigns;
}

// Whether a line that reaches across the gutter at x holds the texts of both columns: a left
// column's line set too wide (an overfull line of code) beside the right column's line. It
// starts at the left column's edge, and its part right of x starts no farther left than the
// right column's lines do (the edges of the lines that keep to the gutter's sides).
bool overruns_gutter(const Line& line, float x, float left_edge, float right_edge, float h) {
  const std::optional<float> start = right_start(line, x);
  if (!start || line_left(line) - left_edge > kLeastIndent * h) return false;
  float left_end = std::numeric_limits<float>::lowest();
  for (const auto& s : line)
    if (centre_x(s) < x) left_end = std::max(left_end, s.right);
  return left_end < *start && *start >= right_edge - kAlignedEdge;
}

// Where to split in the run of sparse strips [first, last]: the left edge of the run's middle
// strip, unless lines cross there; then the middle of the widest stretch of the run that the
// fewest lines cross. A column set ragged (a cover's lines of big type) reaches into the run
// from one side, and a split at its middle would take those lines, and the lines of the other
// column beside them, for full-width lines.
float clearest_split(const std::vector<Line>& lines, float minx, float bw, int first, int last) {
  const auto at = [&](int bin) { return minx + bw * static_cast<float>(bin); };
  const auto crossing_at = [&](float x) {
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [x](const Line& line) { return crosses(line, x); }));
  };
  const float middle = at((first + last + 1) / 2);
  std::size_t fewest = crossing_at(middle);
  if (fewest == 0) return middle;
  std::vector<std::size_t> crossing;
  for (int b = first; b <= last; ++b) crossing.push_back(crossing_at(at(b)));
  fewest = std::min(fewest, *std::min_element(crossing.begin(), crossing.end()));
  int best_first = -1, best_last = -1;
  for (int b = 0; b < static_cast<int>(crossing.size());) {
    if (crossing[b] != fewest) {
      ++b;
      continue;
    }
    int e = b;
    while (e + 1 < static_cast<int>(crossing.size()) && crossing[e + 1] == fewest) ++e;
    if (best_first < 0 || e - b > best_last - best_first) best_first = b, best_last = e;
    b = e + 1;
  }
  if (best_first < 0) return middle;
  return at(first + (best_first + best_last + 1) / 2);
}

// The value of a piece that is a number of up to four digits and nothing else.
std::optional<int> line_number(std::string_view text) {
  text = text::trim(text);
  if (text.empty() || text.size() > 4) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Takes the page's line numbers out of `segments`: a column of numbers in a margin, apart from
// all other text by a gutter, counting up from the top of the page (a manuscript's numbered
// lines). Set at their own pitch beside the text, they would fall between its lines and cut its
// paragraphs; they are laid out apart instead. The column spans at least `least_share` of the
// text's height.
std::vector<TextSegment> take_line_numbers(std::vector<TextSegment>& segments, float least_share = 0) {
  float text_left = std::numeric_limits<float>::max(), text_right = std::numeric_limits<float>::lowest();
  float text_top = std::numeric_limits<float>::lowest(), text_bottom = std::numeric_limits<float>::max();
  // The size most of the text's characters are set in.
  std::vector<std::pair<float, std::size_t>> sizes;
  for (const auto& s : segments) {
    if (line_number(s.text)) continue;
    text_left = std::min(text_left, s.left), text_right = std::max(text_right, s.right);
    text_top = std::max(text_top, s.top), text_bottom = std::min(text_bottom, s.bottom);
    auto same = std::find_if(sizes.begin(), sizes.end(), [&](const auto& p) { return !sizes_differ(p.first, s.size); });
    if (same == sizes.end()) sizes.emplace_back(s.size, s.text.size());
    else same->second += s.text.size();
  }
  if (text_left > text_right) return {};  // numbers alone
  const float text_size =
      std::max_element(sizes.begin(), sizes.end(), [](const auto& a, const auto& b) { return a.second < b.second; })->first;
  // Numbers set smaller than the text may stand closer to it (half a gutter) and still be apart.
  const auto apart = [&](const TextSegment& s, float gap) {
    return gap >= kNarrowestGutter ||
           (gap >= kNarrowestGutter * 0.5f && sizes_differ(s.size, text_size) && s.size < text_size);
  };
  for (const bool left_margin : {true, false}) {
    std::vector<std::size_t> column;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const auto& s = segments[i];
      if (line_number(s.text) && apart(s, left_margin ? text_left - s.right : s.left - text_right)) column.push_back(i);
    }
    if (column.size() < kFewestLineNumbers) continue;
    std::stable_sort(column.begin(), column.end(),
                     [&](std::size_t a, std::size_t b) { return centre_y(segments[a]) > centre_y(segments[b]); });
    bool counting_up = true;
    for (std::size_t k = 1; k < column.size() && counting_up; ++k)
      counting_up = *line_number(segments[column[k]].text) > *line_number(segments[column[k - 1]].text);
    if (!counting_up) continue;
    if (segments[column.front()].top - segments[column.back()].bottom < least_share * (text_top - text_bottom))
      continue;
    std::vector<char> taken(segments.size());
    for (std::size_t i : column) taken[i] = 1;
    std::vector<TextSegment> numbers, rest;
    for (std::size_t i = 0; i < segments.size(); ++i) (taken[i] ? numbers : rest).push_back(std::move(segments[i]));
    segments = std::move(rest);
    return numbers;
  }
  return {};
}

// Whether `cap`, the first piece of a line, is a drop capital of the line above: one capital,
// set far larger than the text, reaching from that line's baseline or higher down beside the
// lines under it, the line above starting just right of it (its word's other letters). Its centre
// lies between the lines it stands beside, so the grouping gives it a line of its own or puts it
// at the start of the line under its word's.
bool drop_capital(const Line& above, const TextSegment& cap) {
  if (above.empty()) return false;
  const TextSegment& next = above.front();
  const std::string_view letter = text::trim(cap.text);
  if (letter.size() != 1 || letter[0] < 'A' || letter[0] > 'Z') return false;
  if (!(next.size > 0 && cap.size > kDropCapital * next.size)) return false;
  const float gap = next.left - cap.right;
  return cap.top >= next.baseline && cap.bottom < next.bottom && gap >= -kAlignedEdge && gap <= kSizeWordGap * next.size;
}

// Sets each drop capital at the start of the line above it, where its word begins, and gives
// the lines set in beside it (right of it, above its foot) its left edge in `starts`: they are
// no paragraph's indented first lines.
void join_drop_capitals(std::vector<Line>& lines, std::vector<std::optional<float>>& starts) {
  std::vector<TextSegment> capitals;
  for (std::size_t l = 1; l < lines.size(); ++l) {
    if (lines[l].empty() || !drop_capital(lines[l - 1], lines[l].front())) continue;
    capitals.push_back(lines[l].front());
    lines[l - 1].insert(lines[l - 1].begin(), lines[l].front());
    lines[l].erase(lines[l].begin());
    if (lines[l].empty()) lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(l));
  }
  starts.assign(lines.size(), std::nullopt);
  for (const TextSegment& cap : capitals)
    for (std::size_t l = 0; l < lines.size(); ++l) {
      float top = std::numeric_limits<float>::lowest();
      for (const auto& s : lines[l]) top = std::max(top, s.top);
      if (top < cap.top && top > cap.bottom && line_left(lines[l]) >= cap.right - kAlignedEdge) starts[l] = cap.left;
    }
}

}  // namespace

void emit_region(std::vector<TextSegment> segments, std::vector<LayoutBlock>& blocks, float h, float page_width,
                 float page_height) {
  if (segments.empty()) return;
  // The column's text first, then its line numbers.
  if (std::vector<TextSegment> numbers = take_line_numbers(segments); !numbers.empty()) {
    emit_region(std::move(segments), blocks, h, page_width, page_height);
    return emit_region(std::move(numbers), blocks, h, page_width, page_height);
  }
  std::vector<Line> lines = group_lines(std::move(segments), kLineTolerance * h);
  std::vector<std::optional<float>> capital_starts;
  join_drop_capitals(lines, capital_starts);
  std::vector<LineShape> shapes;
  shapes.reserve(lines.size());
  for (std::size_t l = 0; l < lines.size(); ++l) {
    shapes.push_back(shape_of(lines[l]));
    if (capital_starts[l]) shapes.back().left = *capital_starts[l];
  }
  std::vector<float> rights;  // each line's right end (the lines move into paragraphs)
  rights.reserve(lines.size());
  for (const auto& line : lines) rights.push_back(line_right(line));
  // The column's line pitch for each size of type: the lower quartile of the distances between
  // the baselines of neighbouring lines set in that size (baselines lie exactly where the type
  // is set; a paragraph gap or a tall formula only adds to it, and a few rows of a table set
  // closer do not decide it). A paragraph gap is judged against it, so
  // that text set with wide line spacing (a manuscript's double spacing) is not cut at every
  // line, and boxes that are tight around the glyphs (a line without descenders sits farther
  // from the next) do not matter; notes set smaller and closer keep a pitch of their own.
  // Pieces stacked closer than lines are (a formula's parts) are no lines.
  struct Pitch {
    float size, pitch;
  };
  std::vector<Pitch> pitches;
  for (std::size_t l = 1; l < lines.size(); ++l) {
    if (sizes_differ(shapes[l - 1].size, shapes[l].size)) continue;
    const float size = shapes[l].size > 0 ? shapes[l].size : h;
    const float pitch = shapes[l - 1].baseline - shapes[l].baseline;
    if (pitch >= kLeastLinePitch * size) pitches.push_back(Pitch{shapes[l].size, pitch});
  }
  // Two pitches at least, or the region's single gap would be measured against itself.
  auto line_pitch = [&](float size) -> std::optional<float> {
    std::vector<float> same;
    for (const Pitch& p : pitches)
      if (!sizes_differ(p.size, size)) same.push_back(p.pitch);
    if (same.size() < 2) return std::nullopt;
    std::sort(same.begin(), same.end());
    return same[(same.size() - 1) / 4];
  };
  // The column's left edge: the most common line start (rounded to a point), the leftmost among equals.
  float edge = 0;
  {
    std::vector<float> starts;
    for (const auto& shape : shapes) starts.push_back(std::round(shape.left));
    std::sort(starts.begin(), starts.end());
    std::size_t best = 0;
    for (std::size_t i = 0; i < starts.size();) {
      std::size_t j = i;
      while (j < starts.size() && starts[j] == starts[i]) ++j;
      if (j - i > best) best = j - i, edge = starts[i];
      i = j;
    }
  }
  // The size most of the region's lines' characters are set in: its body text's.
  float body_size = 0;
  {
    std::vector<std::pair<float, std::size_t>> sizes;
    for (std::size_t l = 0; l < lines.size(); ++l) {
      const std::size_t n = text::code_point_count(line_text(lines[l]));
      auto same = std::find_if(sizes.begin(), sizes.end(),
                               [&](const auto& p) { return !sizes_differ(p.first, shapes[l].size); });
      if (same == sizes.end()) sizes.emplace_back(shapes[l].size, n);
      else same->second += n;
    }
    std::size_t most = 0;
    for (const auto& [size, n] : sizes)
      if (n > most) most = n, body_size = size;
  }
  auto set_in = [&](std::size_t l) { return shapes[l].left - edge > kLeastIndent * h; };
  auto indented = [&](std::size_t l) {
    const float in = shapes[l].left - edge;
    return in > kLeastIndent * h && in < kMostIndent * h;
  };
  // A row of indices in smaller type just under a line, closer than lines are set (a formula's
  // subscripts the line grouping left apart), belongs to that line.
  auto index_row = [&](std::size_t l) {
    const LineShape &base = shapes[l - 1], &row = shapes[l];
    return row.size > 0 && row.size < base.size && sizes_differ(base.size, row.size) &&
           base.baseline - row.baseline < kLeastLinePitch * base.size;
  };
  std::vector<Line> paragraph;
  // Whether the paragraph begins under a line that does not end its sentence (a display the
  // sentence runs into).
  bool opened_inside_sentence = false;
  float opening_pitch = 0;  // between the baselines of the line above the paragraph and its first
  for (std::size_t l = 0; l < lines.size(); ++l) {
    if (l && !paragraph.empty() && !index_row(l)) {
      // Whether the paragraph ends between line b and this one.
      const auto ends_after = [&](std::size_t b) {
        const LineShape& above = shapes[b];
        const LineShape& here = shapes[l];
        bool spaced;
        const std::optional<float> column_pitch =
            sizes_differ(above.size, here.size) ? std::nullopt : line_pitch(here.size);
        if (column_pitch) {
          const float pitch = above.baseline - here.baseline;
          spaced = pitch > kPitchStretch * *column_pitch;
        } else {
          spaced = above.bottom - here.top > kParagraphGap * h;
        }
        // Pieces set smaller and close to a line (an index, a formula's parts) belong to it.
        const bool resized = sizes_differ(above.size, here.size) &&
                             above.baseline - here.baseline >= kLeastLinePitch * std::max(above.size, here.size);
        // A first line is indented alone: an indented line under a list item's first line, or
        // followed by more indented lines, is an item or a definition going on (a hanging indent).
        const bool first_line_indent =
            indented(l) && !indented(b) && !above.item && (l + 1 >= lines.size() || !indented(l + 1));
        bool cut = spaced || resized || first_line_indent;
        // A line set in another size at the column's line pitch (a link or code in typewriter
        // type, or the text again under it) that begins in lowercase goes on the sentence above it;
        // a heading set larger than the text stands apart all the same.
        const bool above_larger = sizes_differ(above.size, body_size) && above.size > body_size;
        if (cut && resized && !first_line_indent && here.starts_lower && !here.starts_mark && !above.ends_sentence &&
            !above_larger) {
          std::optional<float> pitch = line_pitch(above.size);
          if (!pitch) pitch = line_pitch(here.size);
          if (pitch && above.baseline - here.baseline <= kPitchStretch * *pitch &&
              above.bottom - here.top <= kParagraphGap * h)
            cut = false;
        }
        // A word hyphenated at the line's end goes on here: the paragraph does too.
        if (cut && above.ends_cut && here.starts_lower && !resized) cut = false;
        // An indented line that begins in lowercase under one that does not end its sentence
        // (nor only breaks a web address) goes on with it (a reference's hanging indent): it is
        // no paragraph's first line.
        // So does one under a displayed line (set farther in than an indent) within a paragraph's
        // gap: the sentence goes on after the display ("and hence"). And so does one set apart
        // under a line ending with a colon, within a display's space: the display or list it
        // leads into ("format: g + g", "environments: assumption, claim").
        const bool under_display = set_in(b) && !indented(b) && above.bottom - here.top <= kParagraphGap * h;
        const bool led_into = above.ends_colon && above.bottom - here.top <= kDisplaySpace * h;
        if (cut && first_line_indent && (!spaced || under_display || led_into) && !resized && here.starts_lower &&
            (!above.ends_sentence || above.ends_address))
          cut = false;
        // Space alone around a displayed line (set in from the column's edge: a formula, a line
        // of code) does not end the paragraph that leads into it without ending its sentence, nor
        // the one that goes on under it in lowercase. A display's limits and indices, set smaller
        // on rows of their own over and under its lines, belong to it, and so does the sentence
        // that goes on under them in lowercase; a note or caption in smaller type ends its
        // sentence or stands apart by a gap, and a running head stands alone above the text.
        // A display numbered at the column's edge begins like a list item ("(4)"): its rows in
        // smaller type belong to it all the same.
        if (cut && !first_line_indent && !above.heading) {
          // A display's upper row in smaller type (a fraction's numerators, a limit) set farther
          // in than an indent leads into it all the same.
          const bool smaller_display_row = resized && here.size < above.size && !indented(l) &&
                                           (here.starts_lower || here.starts_symbol);
          // The line leading into it is text: at the column's edge, or a paragraph's indented first
          // line within a display's space of it.
          const bool text_above =
              !set_in(b) || (indented(b) && !indented(l) && above.bottom - here.top <= kDisplaySpace * h);
          const bool into_display =
              spaced && (!resized || smaller_display_row) && set_in(l) && text_above && !above.ends_sentence;
          const bool out_of_display = set_in(b) && !set_in(l) && here.starts_lower &&
                                      (!resized || (above.size < here.size && !above.ends_sentence && paragraph.size() > 1));
          const bool display_row =
              resized && !spaced && !here.heading && !here.item &&
              (here.size < above.size ? set_in(l) && (here.starts_lower || here.starts_symbol || here.few_signs)
                                      : set_in(b) && set_in(l));
          // A line of code or a formula set at the column's edge in the text's own size, with space
          // around it, inside a sentence ("\\section{} will produce"): the sentence goes on under it
          // in lowercase. A note's mark under a table ("a Note") begins a note instead, and a gap
          // wider than a paragraph's still parts them, but for the wider space set around a display
          // that the sentence runs into from above: a display of several lines, or a line alone
          // with no more space under it than over it (a caption over a table's head has none over
          // it, and a listing's line has the listing's pitch over it).
          const bool display_space =
              opened_inside_sentence &&
              (paragraph.size() > 1 || above.baseline - here.baseline <= opening_pitch + kAlignedEdge);
          const float most_gap = display_space ? kDisplaySpace * h : kParagraphGap * h;
          const bool through_display = spaced && !resized && here.starts_lower && !here.starts_mark && !here.item &&
                                       !above.ends_sentence && above.bottom - here.top <= most_gap;
          // A table's head over its rows, set apart by more space than its rows are (rules drawn
          // between them): a line alone over a row of the same width at the same left edge, both
          // beginning in lowercase, with the next row under it at the line pitch.
          const auto width = [&](std::size_t k) { return rights[k] - shapes[k].left; };
          const std::optional<float> pitch = line_pitch(here.size);
          const bool head_over_rows =
              paragraph.size() == 1 && spaced && !resized && here.starts_lower && above.starts_lower &&
              !above.ends_sentence && std::fabs(above.left - here.left) <= kAlignedEdge &&
              std::fabs(width(b) - width(l)) <= kSameRowWidth * std::max(width(b), width(l)) &&
              above.bottom - here.top <= kDisplaySpace * h && pitch && l + 1 < lines.size() &&
              !sizes_differ(here.size, shapes[l + 1].size) &&
              std::fabs(shapes[l + 1].left - here.left) <= kAlignedEdge &&
              here.baseline - shapes[l + 1].baseline <= kPitchStretch * *pitch;
          // A list item's line leads into a display set farther in than an indent like any other
          // ("(i) If H is a separator then"); a line set in by an indent under an item is its own,
          // and a few signs far under a list (the page's number) are no display.
          const bool item_into_display = above.item && into_display && !indented(l) && !here.few_signs;
          if (display_row || through_display || head_over_rows || item_into_display ||
              (!above.item && (into_display || out_of_display)))
            cut = false;
        }
        return cut;
      };
      // Under a row of indices the line is judged against the row and against the line the
      // row belongs to; it goes on when either keeps it.
      const bool cut = ends_after(l - 1) && !(l >= 2 && index_row(l - 1) && !ends_after(l - 2));
      if (cut) {
        flush_paragraph(paragraph, blocks, page_width, page_height);
        opened_inside_sentence = !shapes[l - 1].ends_sentence && !shapes[l - 1].heading;
        opening_pitch = shapes[l - 1].baseline - shapes[l].baseline;
      }
    }
    paragraph.push_back(std::move(lines[l]));
  }
  flush_paragraph(paragraph, blocks, page_width, page_height);
}

void layout_region(std::vector<TextSegment> segments, int depth, std::vector<LayoutBlock>& blocks, float h,
                   float page_width, float page_height) {
  if (depth > kDeepestSplit || segments.size() < kFewestToSplit)
    return emit_region(std::move(segments), blocks, h, page_width, page_height);
  // A manuscript's line numbers along most of the page's height come out of it before its columns
  // are looked for: beside its lines, where a table or a display sets a gutter elsewhere on the
  // page, they would cut its runs at every line and be read into them. They come after the page's
  // text, as one block.
  if (depth == 0) {
    if (std::vector<TextSegment> numbers = take_line_numbers(segments, kLeastNumberedShare); !numbers.empty()) {
      layout_region(std::move(segments), depth, blocks, h, page_width, page_height);
      std::vector<Line> column = group_lines(std::move(numbers), kLineTolerance * h);
      return flush_paragraph(column, blocks, page_width, page_height);
    }
  }

  float minx = std::numeric_limits<float>::max();
  float maxx = std::numeric_limits<float>::lowest();
  for (const auto& s : segments) {
    minx = std::min(minx, s.left);
    maxx = std::max(maxx, s.right);
  }
  const float width = maxx - minx;
  if (!(width > 0)) return emit_region(std::move(segments), blocks, h, page_width, page_height);

  // How many segments cover each vertical strip of the region.
  const float bw = width / static_cast<float>(kBins);
  std::array<int, kBins> counts{};
  for (const auto& s : segments) {
    float first = std::max(std::floor((s.left - minx) / bw), 0.0f);
    float end = std::min(std::ceil((s.right - minx) / bw), static_cast<float>(kBins));
    if (!(first < end)) continue;
    for (int b = static_cast<int>(first), e = static_cast<int>(end); b < e; ++b) ++counts[b];
  }
  int peak = counts[kFirstGutterBin], floor_count = counts[kFirstGutterBin];
  for (int b = kFirstGutterBin; b <= kLastGutterBin; ++b) {
    peak = std::max(peak, counts[b]);
    floor_count = std::min(floor_count, counts[b]);
  }
  if (peak < kLeastPeak || peak - floor_count < kLeastPeak)
    return emit_region(std::move(segments), blocks, h, page_width, page_height);

  // Runs of sparsely covered strips, widest first, the leftmost among equals.
  const int threshold = floor_count + (peak - floor_count) / kThresholdDivisor;
  struct Gap {
    int first, last;
  };
  std::vector<Gap> candidates;
  int run_first = -1;
  for (int b = kFirstGutterBin; b <= kLastGutterBin + 1; ++b) {
    bool low = b <= kLastGutterBin && counts[b] <= threshold;
    if (low) {
      if (run_first < 0) run_first = b;
      continue;
    }
    if (run_first >= 0) {
      if (static_cast<float>(b - run_first) * bw >= kNarrowestGutter) candidates.push_back(Gap{run_first, b - 1});
      run_first = -1;
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Gap& a, const Gap& b) { return a.last - a.first > b.last - b.first; });

  const std::size_t need = std::max(
      static_cast<std::size_t>(std::ceil(kLeastSideShare * static_cast<float>(segments.size()))), kLeastSideSegments);
  std::vector<Line> lines = group_lines(segments, kLineTolerance * h);
  // A gutter is white space that most lines do not cross, with enough text on either side.
  std::optional<float> gutter;
  for (const Gap& g : candidates) {
    const float x = clearest_split(lines, minx, bw, g.first, g.last);
    std::size_t left_count = 0;
    for (const auto& s : segments)
      if (centre_x(s) < x) ++left_count;
    const std::size_t right_count = segments.size() - left_count;
    const auto crossing = static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [x](const Line& line) { return crosses(line, x); }));
    if (static_cast<float>(crossing) >= kMostCrossingShare * static_cast<float>(lines.size())) continue;
    // Both sides hold lines of their own: a single column whose short lines (a paragraph's
    // last, code) end before some point is not two columns there.
    // Numbers alone (a displayed formula's number at the margin, its indices) are no column.
    std::size_t with_left = 0, with_right = 0;
    for (const Line& line : lines) {
      if (crosses(line, x)) continue;
      std::size_t left_letters = 0, right_letters = 0;
      for (const auto& s : line) {
        if (s.right <= x) left_letters += letters_in(s.text);
        if (s.left >= x) right_letters += letters_in(s.text);
      }
      if (left_letters >= kLeastSideLetters) ++with_left;
      if (right_letters >= kLeastSideLetters) ++with_right;
    }
    const std::size_t side_lines = std::max<std::size_t>(
        kLeastSideLines, static_cast<std::size_t>(std::ceil(kLeastSideShare * static_cast<float>(lines.size() - crossing))));
    if (with_left < side_lines || with_right < side_lines) continue;
    // Too few pieces on a side refuse the split, unless no line crosses the gutter and the side
    // holds its share of the text: a column whose lines each come as one piece stands beside one
    // cut into many (a reference list's). Notes in a margin hold little of the text.
    if (left_count < need || right_count < need) {
      std::size_t left_chars = 0, all_chars = 0;
      for (const auto& s : segments) {
        const std::size_t n = text::code_point_count(s.text);
        all_chars += n;
        if (centre_x(s) < x) left_chars += n;
      }
      const std::size_t thin_chars = left_count < need ? left_chars : all_chars - left_chars;
      if (crossing > 0 || static_cast<float>(thin_chars) < kLeastSideShare * static_cast<float>(all_chars)) continue;
    }
    gutter = x;
    break;
  }
  if (!gutter) return emit_region(std::move(segments), blocks, h, page_width, page_height);
  const float x = *gutter;
  segments.clear();

  std::vector<char> spans(lines.size());
  for (std::size_t l = 0; l < lines.size(); ++l) spans[l] = crosses(lines[l], x);
  // A single line across the gutter among lines that keep to its sides is no full-width line
  // when it holds both columns' texts.
  float left_edge = std::numeric_limits<float>::max(), right_edge = left_edge;
  for (std::size_t l = 0; l < lines.size(); ++l) {
    if (spans[l]) continue;
    if (auto start = right_start(lines[l], x)) right_edge = std::min(right_edge, *start);
    if (centre_x(lines[l].front()) < x) left_edge = std::min(left_edge, lines[l].front().left);
  }
  for (std::size_t l = 1; l + 1 < lines.size(); ++l)
    if (spans[l] && !spans[l - 1] && !spans[l + 1] && overruns_gutter(lines[l], x, left_edge, right_edge, h))
      spans[l] = false;
  // A display's row of limits over or under a line across the gutter goes with that line, unless
  // it touches the line on its other side as well (a fraction's lower row there).
  {
    const std::vector<char> across = spans;
    const auto apart = [&](std::size_t upper, std::size_t lower) {
      float bottom = std::numeric_limits<float>::max(), top = std::numeric_limits<float>::lowest();
      for (const auto& s : lines[upper]) bottom = std::min(bottom, s.bottom);
      for (const auto& s : lines[lower]) top = std::max(top, s.top);
      return bottom - top > kLineTolerance * h;
    };
    for (std::size_t l = 0; l < lines.size(); ++l) {
      if (across[l]) continue;
      const bool under = l > 0 && across[l - 1] && limit_row(lines[l - 1], lines[l], h) &&
                         (l + 1 >= lines.size() || apart(l, l + 1));
      const bool over = l + 1 < lines.size() && across[l + 1] && limit_row(lines[l + 1], lines[l], h) &&
                        (l == 0 || apart(l - 1, l));
      if (under || over) spans[l] = true;
    }
  }
  // The edges of the lines across the gutter: the text's full width.
  float text_left = std::numeric_limits<float>::max(), text_right = std::numeric_limits<float>::lowest();
  for (std::size_t l = 0; l < lines.size(); ++l)
    if (spans[l]) {
      text_left = std::min(text_left, line_left(lines[l]));
      text_right = std::max(text_right, line_right(lines[l]));
    }
  // A line alone between lines across the gutter, in their size and at their pitch, reaching from
  // the text's left edge to its right one, is a line of that text with a wide gap in it (where an
  // inline formula's signs were drawn as no text), not two columns.
  for (std::size_t l = 1; l + 1 < lines.size(); ++l) {
    if (spans[l] || !spans[l - 1] || !spans[l + 1]) continue;
    if (std::fabs(line_left(lines[l]) - text_left) > kLeastIndent * h ||
        std::fabs(line_right(lines[l]) - text_right) > kLeastIndent * h || !right_start(lines[l], x))
      continue;
    const LineShape above = shape_of(lines[l - 1]), here = shape_of(lines[l]), below = shape_of(lines[l + 1]);
    if (sizes_differ(above.size, here.size) || sizes_differ(here.size, below.size)) continue;
    const float over = above.baseline - here.baseline, under = here.baseline - below.baseline;
    if (over > 0 && under > 0 && std::max(over, under) <= kPitchStretch * std::min(over, under)) spans[l] = true;
  }
  // Whether the lines [first, end), which keep to the gutter's sides between lines across it, are
  // a table's rows: within the text's width, nearly each line with a cell left of the gutter has
  // one right of it, and the left cells, far narrower than the right ones, end ragged (a column of
  // text ends most of its lines at its right edge).
  const auto table_rows = [&](std::size_t first, std::size_t end) {
    if (first == 0 || end >= lines.size()) return false;
    std::vector<float> left_ends;
    std::size_t alone = 0;  // lines with nothing right of the gutter
    float left_start = std::numeric_limits<float>::max(), right_start = left_start;
    float right_end = std::numeric_limits<float>::lowest();
    for (std::size_t l = first; l < end; ++l) {
      const Line& line = lines[l];
      if (line_left(line) < text_left - kAlignedEdge || line_right(line) > text_right + kAlignedEdge) return false;
      float left_end = std::numeric_limits<float>::lowest();
      bool right = false;
      for (const auto& s : line) {
        if (centre_x(s) < x) {
          left_end = std::max(left_end, s.right);
          left_start = std::min(left_start, s.left);
        } else {
          right = true;
          right_start = std::min(right_start, s.left);
          right_end = std::max(right_end, s.right);
        }
      }
      if (left_end == std::numeric_limits<float>::lowest()) continue;
      if (!right) ++alone;
      left_ends.push_back(left_end);
    }
    // A heading over the table, or between two, has no cell beside it.
    if (kMostLinesAlone * alone > left_ends.size()) return false;
    if (left_ends.size() < kLeastSideLines) return false;
    const float edge = *std::max_element(left_ends.begin(), left_ends.end());
    // The left cells (names, labels) are narrow beside the right ones: two columns of text are alike.
    if (kWiderCells * (edge - left_start) > right_end - right_start) return false;
    const auto aligned =
        std::count_if(left_ends.begin(), left_ends.end(), [&](float e) { return edge - e <= kAlignedEdge; });
    return 2 * static_cast<std::size_t>(aligned) < left_ends.size();
  };
  // Whether the lines [first, end), between lines across the gutter, keep left of it at the
  // text's left edge with nothing beside them: the full-width text's own short lines (code, the
  // lines around it), not a column.
  const auto left_alone = [&](std::size_t first, std::size_t end) {
    if (first == 0 || end >= lines.size()) return false;
    for (std::size_t l = first; l < end; ++l) {
      if (std::fabs(line_left(lines[l]) - text_left) > kLeastIndent * h) return false;
      if (std::any_of(lines[l].begin(), lines[l].end(), [x](const TextSegment& s) { return s.right > x; }))
        return false;
    }
    return true;
  };
  // The last line of the run laid out before, when that run was the full-width text, and its
  // text; and whether a sentence goes on through it (lines kept left of the gutter that a
  // sentence runs into: a paragraph's heading after a full stop is none).
  std::optional<LineShape> text_end;
  std::string text_end_line;
  bool through = false;
  // Runs of consecutive lines that all cross the gutter, or all keep to one side of it.
  for (std::size_t i = 0; i < lines.size();) {
    const bool run_spans = spans[i];
    std::size_t end = i;
    while (end < lines.size() && static_cast<bool>(spans[end]) == run_spans) ++end;
    if (run_spans && end < lines.size() && ends_short(lines, i, end, x, h)) ++end;
    const bool full_width = run_spans || left_alone(i, end);
    if (full_width || table_rows(i, end)) {
      const LineShape first = shape_of(lines[i]), last = shape_of(lines[end - 1]);
      const std::string first_line = line_text(lines[i]), last_line = line_text(lines[end - 1]);
      std::vector<TextSegment> run;
      for (std::size_t l = i; l < end; ++l)
        for (auto& s : lines[l]) run.push_back(std::move(s));
      const std::size_t before = blocks.size();
      emit_region(std::move(run), blocks, h, page_width, page_height);
      // The full-width text goes on from the run before through the short lines kept left of the
      // gutter (code inside a sentence, "\\section{} will produce"): a sentence that does not end
      // goes on in lowercase, in its size and without a paragraph's gap, in one block.
      if (full_width && text_end && through && before > 0 && blocks.size() > before && !text_end->ends_sentence &&
          !text_end->heading && !text_end->ends_cut && first.starts_lower && !first.starts_mark && !first.item &&
          !sizes_differ(text_end->size, first.size) && text_end->bottom - first.top <= kParagraphGap * h &&
          !text_end_line.empty() && !first_line.empty() && ends_with(blocks[before - 1].text, text_end_line) &&
          std::string_view(blocks[before].text).substr(0, first_line.size()) == first_line) {
        LayoutBlock& upper = blocks[before - 1];
        const LayoutBlock& lower = blocks[before];
        upper.text += '\n' + lower.text;
        upper.box = {std::min(upper.box[0], lower.box[0]), std::min(upper.box[1], lower.box[1]),
                     std::max(upper.box[2], lower.box[2]), std::max(upper.box[3], lower.box[3])};
        blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(before));
      }
      through = run_spans || (text_end && !text_end->ends_sentence && !text_end->heading);
      text_end.reset();
      if (full_width) text_end = last, text_end_line = last_line;
    } else {
      text_end.reset();
      // Lines on one side standing above all text of the other side (a title over the middle
      // of three columns) come before both sides.
      float left_top = std::numeric_limits<float>::lowest(), right_top = left_top;
      for (std::size_t l = i; l < end; ++l)
        for (const auto& s : lines[l]) {
          float& side_top = centre_x(s) < x ? left_top : right_top;
          side_top = std::max(side_top, s.top);
        }
      std::size_t body = i;
      while (body < end) {
        const Line& line = lines[body];
        const bool all_left = std::all_of(line.begin(), line.end(), [x](const TextSegment& s) { return centre_x(s) < x; });
        const bool all_right = std::none_of(line.begin(), line.end(), [x](const TextSegment& s) { return centre_x(s) < x; });
        float bottom = std::numeric_limits<float>::max();
        for (const auto& s : line) bottom = std::min(bottom, s.bottom);
        if (!((all_left && bottom > right_top) || (all_right && bottom > left_top))) break;
        ++body;
      }
      // A running head: the region's first line, in the page's top margin, with text on both
      // sides of the gutter (the journal left, the authors right) and more than a paragraph's gap
      // over the text under it, comes before both columns instead of heading each.
      if (body == i && i == 0 && end - i >= 2) {
        const Line& line = lines[i];
        const bool both_sides =
            std::any_of(line.begin(), line.end(), [x](const TextSegment& s) { return centre_x(s) < x; }) &&
            std::any_of(line.begin(), line.end(), [x](const TextSegment& s) { return centre_x(s) >= x; });
        float top = std::numeric_limits<float>::lowest(), bottom = std::numeric_limits<float>::max();
        for (const auto& s : line) top = std::max(top, s.top), bottom = std::min(bottom, s.bottom);
        float next_top = std::numeric_limits<float>::lowest();
        for (const auto& s : lines[i + 1]) next_top = std::max(next_top, s.top);
        if (both_sides && page_height > kLeastPageExtent && page_height - top <= kHeadMargin * page_height &&
            bottom - next_top > kParagraphGap * h)
          body = i + 1;
      }
      if (body > i && body < end) {
        std::vector<TextSegment> head;
        for (std::size_t l = i; l < body; ++l)
          for (auto& s : lines[l]) head.push_back(std::move(s));
        layout_region(std::move(head), depth + 1, blocks, h, page_width, page_height);
      } else {
        body = i;
      }
      std::vector<TextSegment> left, right;
      for (std::size_t l = body; l < end; ++l)
        for (auto& s : lines[l]) (centre_x(s) < x ? left : right).push_back(std::move(s));
      layout_region(std::move(left), depth + 1, blocks, h, page_width, page_height);
      layout_region(std::move(right), depth + 1, blocks, h, page_width, page_height);
    }
    i = end;
  }
}

}  // namespace tavlin::pdf

