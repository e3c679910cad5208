// Page layout: turns one page's positioned text pieces into reading-order paragraphs. Pure
// computation over plain records; no engine calls and no state between calls.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace tavlin::pdf {

// One positioned piece of text, in page points with the origin at the bottom-left corner.
struct TextSegment {
  std::string text;  // not trimmed
  float left = 0;
  float bottom = 0;
  float right = 0;
  float top = 0;
  // The type's size in points as drawn and the height of the baseline the text sits on; 0
  // where unknown (the layout then reads the box alone).
  float size = 0;
  float baseline = 0;
  // Where the pen stood at the first character and where it went after the last one (the
  // characters' advances rather than their ink); both 0 where unknown.
  float pen_left = 0;
  float pen_right = 0;
};

// One paragraph: its lines joined with "\n", and its box [left, top, right, bottom] as
// fractions of the page with the origin at the top-left, each within 0..1.
struct LayoutBlock {
  std::string text;
  std::array<float, 4> box{};
};

using Line = std::vector<TextSegment>;

// Lays out one region (the whole page at depth 0), splitting it into columns where a vertical
// gutter runs through it, and appends its blocks to `blocks` in reading order. h is the page's
// typical text height (at least 1).
void layout_region(std::vector<TextSegment> segments, int depth, std::vector<LayoutBlock>& blocks, float h,
                   float page_width, float page_height);

// Lays out a region as one column: lines, then paragraphs at large vertical gaps.
void emit_region(std::vector<TextSegment> segments, std::vector<LayoutBlock>& blocks, float h, float page_width,
                 float page_height);

// The region's lines, top line first, each line's segments left to right.
std::vector<Line> group_lines(std::vector<TextSegment> segments, float tolerance);

// Turns the collected lines into a block when they hold text, and empties the paragraph.
void flush_paragraph(std::vector<Line>& paragraph, std::vector<LayoutBlock>& blocks, float page_width,
                     float page_height);

}  // namespace tavlin::pdf
