#include "pdf/layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lib/text.h"

namespace tavlin::pdf {
namespace {

constexpr float kLineTolerance = 0.6f;   // × h: a segment joins a line this close to its centre
constexpr float kParagraphGap = 1.6f;    // × h: a larger gap between lines starts a paragraph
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
constexpr float kLeastPageExtent = 1.0f;

float centre_y(const TextSegment& s) { return (s.bottom + s.top) * 0.5f; }
float centre_x(const TextSegment& s) { return (s.left + s.right) * 0.5f; }

float clamp_unit(float v) { return std::clamp(v, 0.0f, 1.0f); }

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
    if (l) joined += '\n';
    for (std::size_t i = 0; i < paragraph[l].size(); ++i) {
      const auto& s = paragraph[l][i];
      if (i) joined += ' ';
      joined += text::trim(s.text);
      minx = std::min(minx, s.left);
      miny = std::min(miny, s.bottom);
      maxx = std::max(maxx, s.right);
      maxy = std::max(maxy, s.top);
    }
  }
  paragraph.clear();
  std::string_view trimmed = text::trim(joined);
  if (trimmed.empty()) return;
  const float w = std::max(page_width, kLeastPageExtent);
  const float h = std::max(page_height, kLeastPageExtent);
  blocks.push_back(LayoutBlock{std::string(trimmed),
                               {clamp_unit(minx / w), clamp_unit((h - maxy) / h), clamp_unit(maxx / w),
                                clamp_unit((h - miny) / h)}});
}

void emit_region(std::vector<TextSegment> segments, std::vector<LayoutBlock>& blocks, float h, float page_width,
                 float page_height) {
  if (segments.empty()) return;
  std::vector<Line> lines = group_lines(std::move(segments), kLineTolerance * h);
  std::vector<Line> paragraph;
  float previous_bottom = std::numeric_limits<float>::lowest();
  bool first = true;
  for (auto& line : lines) {
    float top = std::numeric_limits<float>::lowest();
    float bottom = std::numeric_limits<float>::max();
    for (const auto& s : line) {
      top = std::max(top, s.top);
      bottom = std::min(bottom, s.bottom);
    }
    if (!first && !paragraph.empty() && (previous_bottom - top) > kParagraphGap * h)
      flush_paragraph(paragraph, blocks, page_width, page_height);
    first = false;
    previous_bottom = bottom;
    paragraph.push_back(std::move(line));
  }
  flush_paragraph(paragraph, blocks, page_width, page_height);
}

void layout_region(std::vector<TextSegment> segments, int depth, std::vector<LayoutBlock>& blocks, float h,
                   float page_width, float page_height) {
  if (depth > kDeepestSplit || segments.size() < kFewestToSplit)
    return emit_region(std::move(segments), blocks, h, page_width, page_height);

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

  // The widest run of sparsely covered strips, the leftmost among equals.
  const int threshold = floor_count + (peak - floor_count) / kThresholdDivisor;
  int best_first = -1, best_last = -1, best_len = 0;
  int run_first = -1;
  for (int b = kFirstGutterBin; b <= kLastGutterBin + 1; ++b) {
    bool low = b <= kLastGutterBin && counts[b] <= threshold;
    if (low) {
      if (run_first < 0) run_first = b;
      continue;
    }
    if (run_first >= 0) {
      int len = b - run_first;
      if (static_cast<float>(len) * bw >= kNarrowestGutter && len > best_len) {
        best_first = run_first;
        best_last = b - 1;
        best_len = len;
      }
      run_first = -1;
    }
  }
  if (best_len == 0) return emit_region(std::move(segments), blocks, h, page_width, page_height);
  const float x = minx + bw * static_cast<float>((best_first + best_last + 1) / 2);

  std::size_t left_count = 0;
  for (const auto& s : segments)
    if (centre_x(s) < x) ++left_count;
  const std::size_t right_count = segments.size() - left_count;
  const std::size_t need = std::max(
      static_cast<std::size_t>(std::ceil(kLeastSideShare * static_cast<float>(segments.size()))), kLeastSideSegments);
  if (left_count < need || right_count < need)
    return emit_region(std::move(segments), blocks, h, page_width, page_height);

  std::vector<Line> lines = group_lines(std::move(segments), kLineTolerance * h);
  auto spanning = [x](const Line& line) {
    return std::any_of(line.begin(), line.end(), [x](const TextSegment& s) { return s.left < x && s.right > x; });
  };
  // Runs of consecutive lines that all cross the gutter, or all keep to one side of it.
  for (std::size_t i = 0; i < lines.size();) {
    const bool run_spans = spanning(lines[i]);
    std::size_t end = i;
    while (end < lines.size() && spanning(lines[end]) == run_spans) ++end;
    if (run_spans) {
      std::vector<TextSegment> run;
      for (std::size_t l = i; l < end; ++l)
        for (auto& s : lines[l]) run.push_back(std::move(s));
      emit_region(std::move(run), blocks, h, page_width, page_height);
    } else {
      std::vector<TextSegment> left, right;
      for (std::size_t l = i; l < end; ++l)
        for (auto& s : lines[l]) (centre_x(s) < x ? left : right).push_back(std::move(s));
      layout_region(std::move(left), depth + 1, blocks, h, page_width, page_height);
      layout_region(std::move(right), depth + 1, blocks, h, page_width, page_height);
    }
    i = end;
  }
}

}  // namespace tavlin::pdf
