/*
 * Tells readable text from garbage at three levels: single characters, whole segments and a
 * finished extraction. One test of a code point underlies both the garbage ratio and the character
 * filter. The ratio marks segments as heavy, and the ghost pass compares overlapping pairs in
 * which at least one is heavy. The degraded check works on character counts alone, and no state is
 * kept between calls.
 */
#include "pdf/sanitize.h"

#include <algorithm>
#include <cmath>

#include "lib/text.h"

namespace tavlin::pdf {
namespace {

constexpr float kGarbageHeavy = 0.5f;
constexpr float kDuplicateOverlap = 0.8f;  // of the smaller segment's area
constexpr float kDegradedShare = 0.2f;     // of all characters dropped as undecodable

float area(const TextSegment& s) { return std::fabs((s.right - s.left) * (s.top - s.bottom)); }

}  // namespace

bool is_garbage(char32_t c) {
  // The ranges leave a gap at 0x09 and 0x0A only, so a carriage return (0x0D) is garbage.
  return c == 0 || c == 0xFFFD || (c >= 0x01 && c <= 0x08) || (c >= 0x0B && c <= 0x1F) || (c >= 0x7F && c <= 0x9F);
}

float garbage_ratio(std::string_view text) {
  std::size_t total = 0, garbage = 0;
  for (std::size_t i = 0; i < text.size();) {
    ++total;
    // decode_utf8 moves i past the character it reads; the loop has no step of its own and relies
    // on that.
    if (is_garbage(text::decode_utf8(text, i))) ++garbage;
  }
  // Avoids 0/0, and makes an empty segment count as heavy in the ghost pass.
  if (total == 0) return 1.0f;
  return static_cast<float>(garbage) / static_cast<float>(total);
}

GhostSplit drop_ghost_duplicates(std::vector<TextSegment> segments) {
  const std::size_t n = segments.size();
  std::vector<bool> heavy(n), dropped(n, false);
  std::vector<std::size_t> chars(n);
  for (std::size_t i = 0; i < n; ++i) {
    heavy[i] = garbage_ratio(segments[i].text) >= kGarbageHeavy;
    chars[i] = text::code_point_count(segments[i].text);
  }
  // A pair of two segments that are not garbage-heavy drops neither: a segment that is not
  // heavy is only set against the heavy ones after it.
  std::vector<std::size_t> heavy_ones;
  for (std::size_t i = 0; i < n; ++i)
    if (heavy[i]) heavy_ones.push_back(i);
  // Position in heavy_ones of the first heavy index above i; the list ascends, so it only moves
  // forward.
  std::size_t next_heavy = 0;
  for (std::size_t i = 0; i < n; ++i) {
    while (next_heavy < heavy_ones.size() && heavy_ones[next_heavy] <= i) ++next_heavy;
    if (dropped[i]) continue;
    const auto& a = segments[i];
    const bool all = heavy[i];
    // Each pair is met at most once, from its lower index. With only segment 1 of 0..2 heavy, the
    // pairs are 0-1 and 1-2.
    for (std::size_t k = all ? i + 1 : next_heavy; k < (all ? n : heavy_ones.size()); ++k) {
      const std::size_t j = all ? k : heavy_ones[k];
      if (dropped[j]) continue;
      const auto& b = segments[j];
      float overlap = std::max(0.0f, std::min(a.right, b.right) - std::max(a.left, b.left)) *
                      std::max(0.0f, std::min(a.top, b.top) - std::max(a.bottom, b.bottom));
      if (!(overlap > 0)) continue;
      float smaller = std::min(area(a), area(b));
      if (!(smaller > 0)) continue;
      // Smaller area 100: an overlap of 80 goes on to the choice below, 79 leaves both.
      if (overlap / smaller < kDuplicateOverlap) continue;
      if (heavy[i] && !heavy[j]) {
        dropped[i] = true;
      } else if (heavy[j] && !heavy[i]) {
        dropped[j] = true;
      } else if (heavy[i] && heavy[j]) {
        // On equal counts the later segment goes.
        if (chars[i] < chars[j])
          dropped[i] = true;
        else
          dropped[j] = true;
      }
      // A dropped segment must not knock out further ones.
      if (dropped[i]) break;
    }
  }
  GhostSplit split;
  for (std::size_t i = 0; i < n; ++i) (dropped[i] ? split.dropped : split.kept).push_back(std::move(segments[i]));
  return split;
}

std::string strip_garbage(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t start = i;
    char32_t c = text::decode_utf8(text, i);
    // Copies the original bytes instead of encoding c again.
    if (!is_garbage(c)) out.append(text.substr(start, i - start));
  }
  return out;
}

bool extraction_degraded(std::size_t raw_chars, std::size_t kept_chars) {
  // Unsigned subtraction would wrap if more were kept than read. From 100 read, keeping 80 gives
  // 0.2 and is degraded; keeping 81 is not.
  const std::size_t dropped = raw_chars > kept_chars ? raw_chars - kept_chars : 0;
  const std::size_t total = dropped + kept_chars;
  return total == 0 || static_cast<float>(dropped) / static_cast<float>(total) >= kDegradedShare;
}

}  // namespace tavlin::pdf
