// Undecodable text: a measure of how much of a text is garbage, the removal of ghost segments
// (undecodable text lying on top of other text), and a filter that strips garbage characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/layout.h"

namespace tavlin::pdf {

// U+0000, U+FFFD, the C0 controls except tab and line feed, delete and the C1 controls.
bool is_garbage(char32_t c);

// The share of garbage characters among the text's characters; 1.0 for an empty text.
float garbage_ratio(std::string_view text);

struct GhostSplit {
  std::vector<TextSegment> kept;     // input order
  std::vector<TextSegment> dropped;  // input order
};

// Drops segments that lie on top of another segment (covering most of the smaller one) when
// one of the pair is garbage-heavy and the other is not, or the shorter of two garbage-heavy
// ones.
GhostSplit drop_ghost_duplicates(std::vector<TextSegment> segments);

// The text with every garbage character removed.
std::string strip_garbage(std::string_view text);

// Whether an extraction lost too much to undecodable text: raw_chars were read from the pages,
// kept_chars survived the ghost pass and the filter. Nothing read at all counts as degraded.
bool extraction_degraded(std::size_t raw_chars, std::size_t kept_chars);

}  // namespace tavlin::pdf
