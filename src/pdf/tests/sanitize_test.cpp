/*
 * These tests pin down how text taken from a page is judged and cleaned: the share of garbage
 * characters, their removal, the choice between overlapping segments, and the verdict on how much
 * was lost. Inputs are literals passed straight to the functions, with no shared state, so the
 * tests can run in any order. For the overlap cases, one helper builds positioned segments and
 * another reduces the results to their texts for comparison.
 */
#include "pdf/sanitize.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavlin::pdf {
namespace {

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The ratio counts characters, not bytes: the DEL row has seven bytes but four characters, three
// of them garbage, hence 0.75. Empty text rates 1.0, as if wholly garbage.
TEST(Sanitize, garbage_ratio_counts_undecodable_characters) {
  struct Case {
    // Must hold a NUL byte, so that row passes its length of 2; a plain C string would end at the
    // NUL.
    std::string text;
    float ratio;
  };
  const std::vector<Case> cases{
      {"", 1.0f},
      {"abc", 0.0f},
      {std::string("a\0", 2), 0.5f},
      {"abcd\r", 0.2f},
      {"ab\tcd\nef", 0.0f},
      {kReplacement + kReplacement + "ab", 0.5f},
      {"\x7F\xC2\x85\xC2\x9F\xC2\xA0", 0.75f},  // DEL, NEL, U+009F are garbage; U+00A0 is not
      {"\x01\x08\x0B\x1F", 1.0f},
      {"\xC3\xA9t\xC3\xA9", 0.0f},  // letters outside ASCII are good
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(garbage_ratio(c.text), c.ratio) << testing::PrintToString(c.text);
}

TEST(Sanitize, the_filter_removes_only_garbage_characters) {
  // The literal is split because a hex escape takes in every hex digit after it, so an unbroken
  // \x07b would be one character.
  EXPECT_EQ(strip_garbage("a\x07" "b"), "ab");
  EXPECT_EQ(strip_garbage("tab\there\nline feed  spaces"), "tab\there\nline feed  spaces");
  EXPECT_EQ(strip_garbage(kReplacement + "ok\r\x02" + kReplacement), "ok");
  EXPECT_EQ(strip_garbage("caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x93\x84"), "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x93\x84");
}

TextSegment box(std::string text, float left, float bottom, float right, float top) {
  return TextSegment{std::move(text), left, bottom, right, top};
}

std::vector<std::string> texts(const std::vector<TextSegment>& segments) {
  std::vector<std::string> out;
  for (const auto& s : segments) out.push_back(s.text);
  return out;
}

// Overlap is not measured against the larger box: the 30 by 6 garbage box covers only 9 percent of
// the 200 by 10 line, yet goes because it lies wholly inside. A shared 70 percent is too little.
TEST(Sanitize, ghost_duplicates_are_dropped_in_favour_of_readable_or_longer_text) {
  auto garbage = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += kReplacement;
    return s;
  };
  struct Case {
    const char* name;
    std::vector<TextSegment> segments;
    // Both lists are compared in order, and the expected texts follow the order of the input
    // segments.
    std::vector<std::string> kept;
    std::vector<std::string> dropped;
  };
  const std::vector<Case> cases{
      {"garbage after readable", {box("readable", 0, 0, 100, 10), box(garbage(8), 0, 0, 100, 10)}, {"readable"}, {garbage(8)}},
      {"garbage before readable", {box(garbage(8), 0, 0, 100, 10), box("readable", 0, 0, 100, 10)}, {"readable"}, {garbage(8)}},
      {"two garbage: fewer characters go", {box(garbage(7), 0, 0, 100, 10), box(garbage(5), 0, 0, 100, 10)}, {garbage(7)}, {garbage(5)}},
      {"two garbage: fewer characters go (first)", {box(garbage(5), 0, 0, 100, 10), box(garbage(7), 0, 0, 100, 10)}, {garbage(7)}, {garbage(5)}},
      {"two garbage of equal length: the later goes", {box(garbage(6) + "a", 0, 0, 100, 10), box(garbage(6) + "b", 0, 0, 100, 10)},
       {garbage(6) + "a"}, {garbage(6) + "b"}},
      {"two readable stay", {box("one", 0, 0, 100, 10), box("two", 0, 0, 100, 10)}, {"one", "two"}, {}},
      {"small garbage inside a large readable box", {box("a long readable line", 0, 0, 200, 10), box(garbage(3), 50, 2, 80, 8)},
       {"a long readable line"}, {garbage(3)}},
      {"garbage overlapping by 70 percent stays", {box("readable", 0, 0, 100, 10), box(garbage(3), 30, 0, 130, 10)},
       {"readable", garbage(3)}, {}},
      {"a zero-area segment takes no part", {box("readable", 0, 0, 100, 10), box(garbage(3), 10, 5, 90, 5)},
       {"readable", garbage(3)}, {}},
      {"every garbage copy over readable text goes",
       {box(garbage(4), 0, 0, 100, 10), box("readable", 0, 0, 100, 10), box(garbage(9), 0, 0, 100, 10)},
       {"readable"}, {garbage(4), garbage(9)}},
  };
  for (const auto& c : cases) {
    GhostSplit split = drop_ghost_duplicates(c.segments);
    EXPECT_EQ(texts(split.kept), c.kept) << c.name;
    EXPECT_EQ(texts(split.dropped), c.dropped) << c.name;
  }
}

TEST(Sanitize, an_extraction_is_degraded_from_a_fifth_of_its_characters_dropped) {
  struct Case {
    // Losing exactly a fifth counts (10 to 8), 19 percent does not. Kept may exceed raw, where an
    // unsigned raw minus kept would wrap to a huge loss.
    std::size_t raw, kept;
    bool degraded;
  };
  for (Case c : {Case{0, 0, true}, Case{10, 8, true}, Case{100, 81, false}, Case{100, 100, false}, Case{4, 0, true},
                 Case{10, 12, false}}) {
    EXPECT_EQ(extraction_degraded(c.raw, c.kept), c.degraded) << c.raw << " read, " << c.kept << " kept";
  }
}

}  // namespace
}  // namespace tavlin::pdf
