#include "pdf/layout.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tavlin::pdf {
namespace {

constexpr float kH = 10.0f;  // typical text height of every case here
constexpr float kPageW = 612.0f;
constexpr float kPageH = 792.0f;

TextSegment seg(std::string text, float left, float bottom, float right, float top) {
  return TextSegment{std::move(text), left, bottom, right, top};
}

// A segment on the line whose baseline is at y, h high.
TextSegment on_line(std::string text, float left, float right, float y) { return seg(std::move(text), left, y, right, y + kH); }

// A segment set in `size` points on the baseline at y, its box as tall as such type's.
TextSegment sized(std::string text, float left, float right, float baseline, float size) {
  return TextSegment{std::move(text), left, baseline - 0.2f * size, right, baseline + 0.7f * size, size, baseline};
}

// A segment set like `sized`, its pen moving from pen_left to pen_right over its characters, its
// ink 0.03 of the size inside that on either side.
TextSegment penned(std::string text, float pen_left, float pen_right, float baseline, float size) {
  TextSegment s = sized(std::move(text), pen_left + 0.03f * size, pen_right - 0.03f * size, baseline, size);
  s.pen_left = pen_left;
  s.pen_right = pen_right;
  return s;
}

std::vector<std::string> texts(const std::vector<LayoutBlock>& blocks) {
  std::vector<std::string> out;
  for (const auto& b : blocks) out.push_back(b.text);
  return out;
}

std::vector<LayoutBlock> lay_out(std::vector<TextSegment> segments, float page_w = kPageW, float page_h = kPageH) {
  std::vector<LayoutBlock> blocks;
  layout_region(std::move(segments), 0, blocks, kH, page_w, page_h);
  return blocks;
}

TEST(Layout, segments_join_a_line_within_six_tenths_of_h_of_its_centre) {
  struct Case {
    float offset;  // in units of h between the two centres
    std::size_t lines;
  };
  for (Case c : {Case{0.5f, 1}, Case{0.7f, 2}}) {
    auto lines = group_lines({on_line("right", 50, 90, 100), on_line("left", 0, 40, 100 + c.offset * kH)}, 0.6f * kH);
    ASSERT_EQ(lines.size(), c.lines) << "offset " << c.offset;
    // Either way "left" comes first: leftmost within one line, or on the higher of two lines.
    EXPECT_EQ(lines[0][0].text, "left");
  }
}

TEST(Layout, a_vertical_gap_over_one_point_six_h_starts_a_paragraph) {
  struct Case {
    float gap;  // in units of h between one line's bottom and the next line's top
    std::vector<std::string> blocks;
  };
  for (const Case& c : {Case{1.5f, {"upper\nlower"}}, Case{1.7f, {"upper", "lower"}}}) {
    std::vector<LayoutBlock> blocks;
    float lower_y = 500 - kH - c.gap * kH;
    emit_region({on_line("upper", 72, 200, 500), on_line("lower", 72, 200, lower_y)}, blocks, kH, kPageW, kPageH);
    EXPECT_EQ(texts(blocks), c.blocks) << "gap " << c.gap;
  }
}

TEST(Layout, texts_in_a_line_are_joined_by_one_space_and_blank_paragraphs_vanish) {
  std::vector<LayoutBlock> blocks;
  emit_region({on_line("  alpha ", 72, 100, 500), on_line("\tbeta\n", 110, 140, 500), on_line("gamma  ", 150, 190, 500)},
              blocks, kH, kPageW, kPageH);
  ASSERT_EQ(texts(blocks), std::vector<std::string>{"alpha beta gamma"});

  std::vector<Line> blank{{on_line("   ", 72, 100, 300)}};
  flush_paragraph(blank, blocks, kPageW, kPageH);
  EXPECT_EQ(blocks.size(), 1u);
  EXPECT_TRUE(blank.empty());
}

TEST(Layout, boxes_are_page_fractions_from_the_top_left_clamped_to_the_page) {
  std::vector<LayoutBlock> blocks;
  // Reaches the top edge exactly, and past the left and bottom edges.
  emit_region({seg("edge", -20, -5, 306, 792)}, blocks, kH, kPageW, kPageH);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].box, (std::array<float, 4>{0.0f, 0.0f, 0.5f, 1.0f}));

  blocks.clear();
  emit_region({seg("inside", 61.2f, 396, 122.4f, 475.2f)}, blocks, kH, kPageW, kPageH);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_FLOAT_EQ(blocks[0].box[0], 0.1f);
  EXPECT_FLOAT_EQ(blocks[0].box[1], 0.4f);
  EXPECT_FLOAT_EQ(blocks[0].box[2], 0.2f);
  EXPECT_FLOAT_EQ(blocks[0].box[3], 0.5f);

  // A page reported as zero-sized is normalised against one point rather than divided by zero.
  blocks.clear();
  emit_region({seg("odd", 0.25f, 0.25f, 0.5f, 0.5f)}, blocks, kH, 0, 0);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].box, (std::array<float, 4>{0.25f, 0.5f, 0.5f, 0.75f}));
}

TEST(Layout, columns_come_out_left_then_right_between_full_width_lines) {
  std::vector<TextSegment> page{on_line("Title across the page", 150, 460, 720)};
  for (int i = 0; i < 4; ++i) {
    float y = 680 - 12.0f * i;
    page.push_back(on_line("L" + std::to_string(i), 72, 288, y));
    page.push_back(on_line("R" + std::to_string(i), 324, 540, y));
  }
  page.push_back(on_line("A full-width line in the middle", 72, 540, 600));
  for (int i = 0; i < 3; ++i) {
    float y = 560 - 12.0f * i;
    page.push_back(on_line("l" + std::to_string(i), 72, 288, y));
    page.push_back(on_line("r" + std::to_string(i), 324, 540, y));
  }
  EXPECT_EQ(texts(lay_out(page)), (std::vector<std::string>{"Title across the page", "L0\nL1\nL2\nL3", "R0\nR1\nR2\nR3",
                                                             "A full-width line in the middle", "l0\nl1\nl2",
                                                             "r0\nr1\nr2"}));
}

// A table of two columns between full-width lines: names in narrow cells ending ragged, beside
// wide cells that say what each does. Its rows read across, unlike two columns of text.
TEST(Layout, a_tables_rows_between_full_width_lines_read_across_its_columns) {
  std::vector<TextSegment> page{on_line("A full-width paragraph line across the page here", 72, 540, 700)};
  const std::vector<std::pair<std::string, float>> names{{"alpha", 110}, {"beta gamma", 140}, {"delta", 105}};
  const std::vector<std::string> uses{"Does the first thing.", "Does the second.", "Does the third."};
  for (std::size_t r = 0; r < names.size(); ++r) {
    const float y = 680 - 12.0f * static_cast<float>(r);
    page.push_back(on_line(names[r].first, 80, names[r].second, y));
    page.push_back(on_line(uses[r], 200, 500, y));
  }
  page.push_back(on_line("Another full-width line under the table here", 72, 540, 630));
  EXPECT_EQ(texts(lay_out(page)),
            (std::vector<std::string>{"A full-width paragraph line across the page here",
                                      "alpha Does the first thing.\nbeta gamma Does the second.\ndelta Does the third.",
                                      "Another full-width line under the table here"}));
}

// Four lines of two columns, 0..150 and (150 + gap)..400: the region is 400 points wide, so
// each histogram bin is one point.
std::vector<TextSegment> columns_with_gutter(float gap) {
  std::vector<TextSegment> out;
  for (int i = 0; i < 4; ++i) {
    float y = 700 - 12.0f * i;
    out.push_back(on_line("L" + std::to_string(i), 0, 150, y));
    out.push_back(on_line("R" + std::to_string(i), 150 + gap, 400, y));
  }
  return out;
}

TEST(Layout, a_column_split_needs_a_gutter_of_nine_points_and_enough_on_each_side) {
  EXPECT_EQ(texts(lay_out(columns_with_gutter(9.0f))), (std::vector<std::string>{"L0\nL1\nL2\nL3", "R0\nR1\nR2\nR3"}));
  EXPECT_EQ(texts(lay_out(columns_with_gutter(8.9f))),
            (std::vector<std::string>{"L0 R0\nL1 R1\nL2 R2\nL3 R3"}));

  // Eleven segments on the left and one on the right: the right side is too thin to be a column.
  std::vector<TextSegment> lopsided{on_line("R", 200, 400, 700)};
  std::string expected = "L0 R";
  for (int i = 0; i < 11; ++i) {
    lopsided.push_back(on_line("L" + std::to_string(i), 0, 150, 700 - 12.0f * i));
    if (i) expected += "\nL" + std::to_string(i);
  }
  EXPECT_EQ(texts(lay_out(lopsided)), std::vector<std::string>{expected});

  // Fewer pieces on the right than a side needs, but each a whole line beside lines cut into
  // many pieces (a reference list's), and no line crosses the gap: two columns all the same.
  std::vector<TextSegment> pieces;
  std::string left_column, right_column;
  for (int i = 0; i < 10; ++i) {
    const float y = 700 - 12.0f * static_cast<float>(i);
    std::string line;
    for (int k = 0; k < 12; ++k) {
      const std::string word = "w" + std::to_string(k);
      pieces.push_back(on_line(word, 72 + 18.0f * static_cast<float>(k), 87 + 18.0f * static_cast<float>(k), y));
      line += (k ? " " : "") + word;
    }
    const std::string right = "right column line " + std::to_string(i) + " goes on";
    pieces.push_back(on_line(right, 310, 540, y));
    left_column += (i ? "\n" : "") + line;
    right_column += (i ? "\n" : "") + right;
  }
  EXPECT_EQ(texts(lay_out(pieces)), (std::vector<std::string>{left_column, right_column}));

  // Three segments are never split, however wide the gap between them.
  EXPECT_EQ(texts(lay_out({on_line("a", 0, 50, 700), on_line("b", 350, 400, 700), on_line("c", 0, 50, 688)})),
            std::vector<std::string>{"a b\nc"});
}

TEST(Layout, a_single_column_keeps_its_paragraphs_in_page_order) {
  std::vector<TextSegment> page;
  std::vector<std::string> expected;
  float y = 700;
  for (int p = 0; p < 3; ++p) {
    std::string block;
    for (int l = 0; l < 3; ++l, y -= 12) {
      std::string text = "p" + std::to_string(p) + "l" + std::to_string(l);
      // Ragged line ends, all well across the middle of the text width.
      page.push_back(on_line(text, 72, 480.0f + 20.0f * static_cast<float>(l), y));
      block += (l ? "\n" : "") + text;
    }
    expected.push_back(block);
    y -= 30;
  }
  EXPECT_EQ(texts(lay_out(page)), expected);
}

TEST(Layout, pieces_of_a_line_are_spaced_only_where_a_gap_or_white_space_lies_between_them) {
  struct Case {
    const char* what;
    std::vector<TextSegment> line;
    std::string text;
  };
  const std::vector<Case> cases{
      {"abutting kerned pieces", {on_line("P", 72, 78, 500), on_line("aragraph", 78.4f, 120, 500)}, "Paragraph"},
      {"a ligature between pieces", {on_line("to", 72, 82, 500), on_line("fi", 85, 91, 500), on_line("ll", 91, 96, 500)},
       "to fill"},
      {"white space at a piece's end", {on_line("word ", 72, 100, 500), on_line("next", 100, 120, 500)}, "word next"},
      {"a line feed inside a piece", {on_line("one\ntwo\r\n three", 72, 160, 500)}, "one two three"},
      {"a line number set close after a word hyphenated at the line's end",
       {sized("of two\u00AD", 72, 98.5f, 500, 8), sized("400", 99.3f, 106.8f, 500, 5)}, "of two\u00AD 400"},
      {"a logo's raised letter kerned under the letter before it",
       {sized("the L", 72, 96, 500, 10), sized("A", 94, 98.5f, 502, 7), sized("TEX", 99.2f, 116, 500, 10)}, "the LATEX"},
      {"a logo's raised letter, with the pen's positions known",
       {penned("the L", 72, 96.5f, 500, 10), penned("A", 93.5f, 99, 502, 7), penned("TEX", 99, 116, 500, 10)},
       "the LATEX"},
      {"a note's mark set small and raised a little apart after the word it notes",
       {penned("of Astrophysics", 72, 150, 500, 10), penned("a", 150.4f, 154.6f, 503.6f, 7),
        penned(" and", 154.6f, 175, 500, 10)},
       "of Astrophysics a and"},
      {"an exponent set against its base",
       {penned("grows as r", 72, 132, 500, 10), penned("2", 132, 136.2f, 503.6f, 7), penned(" and", 136.2f, 160, 500, 10)},
       "grows as r2 and"},
      {"a prime set a little apart after its base",
       {penned("so f", 72, 96, 500, 10), penned("\u2032", 96.5f, 99, 503.6f, 7), penned("(x)", 99, 117, 500, 10)},
       "so f\u2032 (x)"},
      {"indices lowered a hair less than 0.15 of the size, each with the next letter set against it",
       {penned("then k", 72, 108, 500, 10), penned("0", 108, 112.2f, 498.506f, 7), penned("r", 112.2f, 118.2f, 500, 10),
        penned("0", 118.2f, 122.4f, 498.506f, 7), penned(" = 28", 122.4f, 152.4f, 500, 10)},
       "then k0 r0 = 28"},
  };
  for (const auto& c : cases) {
    std::vector<LayoutBlock> blocks;
    emit_region(c.line, blocks, kH, kPageW, kPageH);
    EXPECT_EQ(texts(blocks), std::vector<std::string>{c.text}) << c.what;
  }
}

TEST(Layout, a_word_the_engine_hyphenated_is_joined_across_the_line_break) {
  std::vector<LayoutBlock> blocks;
  emit_region({on_line("incompre\u00AD", 72, 200, 500), on_line("hensible text", 72, 200, 488),
               on_line("goes on\u00AD", 72, 200, 476)},
              blocks, kH, kPageW, kPageH);
  EXPECT_EQ(texts(blocks), std::vector<std::string>{"incomprehensible text\ngoes on-"});
}

TEST(Layout, paragraphs_start_at_a_gap_wider_than_the_line_spacing_or_at_a_first_line_indent) {
  struct Case {
    const char* what;
    float indent;  // points, of the third line
    float skip;    // extra points above the third line
    std::size_t blocks;
  };
  for (Case c : {Case{"evenly spaced, flush", 0, 0, 1}, Case{"spaced half a line apart", 0, 5, 2},
                 Case{"indented, not spaced", 15, 0, 2}, Case{"set far in, not an indent", 200, 0, 1}}) {
    std::vector<TextSegment> page;
    float y = 700;
    for (int l = 0; l < 5; ++l) {
      if (l == 2) y -= c.skip;
      const float left = l == 2 ? 72 + c.indent : 72;
      page.push_back(on_line("Line" + std::to_string(l), left, 480, y));
      y -= 12;
    }
    std::vector<LayoutBlock> blocks;
    emit_region(page, blocks, kH, kPageW, kPageH);
    EXPECT_EQ(blocks.size(), c.blocks) << c.what;
  }
}

TEST(Layout, a_strip_most_lines_cross_is_no_gutter) {
  // Full lines cut into abutting pieces at x = 300 and short last lines ending before it.
  std::vector<TextSegment> page;
  float y = 700;
  for (int p = 0; p < 4; ++p) {
    page.push_back(on_line("full" + std::to_string(p), 72, 300, y));
    page.push_back(on_line("line", 300.5f, 540, y));
    y -= 12;
    page.push_back(on_line("short" + std::to_string(p), 72, 200, y));
    y -= 12;
  }
  EXPECT_EQ(texts(lay_out(page)), (std::vector<std::string>{
                                      "full0line\nshort0\nfull1line\nshort1\nfull2line\nshort2\nfull3line\nshort3"}));
}

TEST(Layout, a_centred_title_over_three_columns_comes_first) {
  std::vector<TextSegment> page{on_line("Title", 280, 330, 720)};
  for (int i = 0; i < 4; ++i) {
    float y = 680 - 12.0f * i;
    page.push_back(on_line("a" + std::to_string(i), 72, 200, y));
    page.push_back(on_line("b" + std::to_string(i), 240, 368, y));
    page.push_back(on_line("c" + std::to_string(i), 408, 536, y));
  }
  EXPECT_EQ(texts(lay_out(page)),
            (std::vector<std::string>{"Title", "a0\na1\na2\na3", "b0\nb1\nb2\nb3", "c0\nc1\nc2\nc3"}));
}

// A running head in the page's top margin holds the journal's name on one side of the gutter
// and the authors' on the other: it comes first, whole, instead of heading each column. The same
// line lower down is the columns' own first lines.
TEST(Layout, a_running_head_over_two_columns_comes_first_whole) {
  struct Case {
    const char* what;
    float head;  // the head line's baseline; the columns start 30 points under it
    std::vector<std::string> blocks;
  };
  const std::vector<Case> cases = {
      {"in the top margin", 760, {"Journal of Tests, 2018 Author et al.", "L0\nL1\nL2\nL3", "R0\nR1\nR2\nR3"}},
      {"lower on the page", 600, {"Journal of Tests, 2018", "L0\nL1\nL2\nL3", "Author et al.", "R0\nR1\nR2\nR3"}},
  };
  for (const Case& c : cases) {
    std::vector<TextSegment> page{on_line("Journal of Tests, 2018", 72, 200, c.head),
                                  on_line("Author et al.", 450, 540, c.head)};
    for (int i = 0; i < 4; ++i) {
      const float y = c.head - 30 - 12.0f * static_cast<float>(i);
      page.push_back(on_line("L" + std::to_string(i), 72, 288, y));
      page.push_back(on_line("R" + std::to_string(i), 324, 540, y));
    }
    EXPECT_EQ(texts(lay_out(page)), c.blocks) << c.what;
  }
}

// A single column of short lines (code, the last lines of paragraphs) and a few long ones has
// a strip on its right that most lines do not reach: no gutter, for no line lies right of it.
TEST(Layout, a_column_whose_short_lines_end_before_a_strip_is_not_split_there) {
  std::vector<TextSegment> page;
  std::string expected;
  float y = 700;
  for (int l = 0; l < 10; ++l) {
    const bool full = l % 3 == 0;
    const std::string left = "left words " + std::to_string(l), right = "right words " + std::to_string(l);
    page.push_back(on_line(left, 72, 300, y));
    if (full) page.push_back(on_line(right, 304, 540, y));
    expected += (l ? "\n" : "") + left + (full ? " " + right : "");
    y -= 12;
  }
  EXPECT_EQ(texts(lay_out(page)), std::vector<std::string>{expected});
}

// Cuts that would part what the page keeps together: a word hyphenated over a wide gap, a
// list item's or a definition's hanging indent, a sentence around a displayed formula, and
// each such case beside a real break.
TEST(Layout, a_paragraph_is_not_cut_inside_a_word_a_hanging_indent_or_around_a_display) {
  struct Row {
    std::string text;
    float left;
    float skip = 0;  // extra points above the line (lines are 12 points apart)
  };
  struct Case {
    const char* what;
    std::vector<Row> lines;
    std::vector<std::string> blocks;
  };
  const std::vector<Case> cases = {
      {"a hyphen before a gap", {{"one two", 72}, {"three four appen-", 72}, {"dices, shown below", 72, 20}},
       {"one two\nthree four appen-\ndices, shown below"}},
      {"a capital after a hyphen and a gap", {{"one two", 72}, {"three four some-", 72}, {"Then a new one", 72, 20}},
       {"one two\nthree four some-", "Then a new one"}},
      {"a numbered item going on under its text",
       {{"1. Run the installer to", 72}, {"make the files.", 87}, {"2. Put the files where", 72}, {"they are found.", 87}},
       {"1. Run the installer to\nmake the files.\n2. Put the files where\nthey are found."}},
      {"a definition going on over two indented lines",
       {{"Term means what it", 72}, {"says and it goes", 87}, {"on over two lines", 87}, {"Next comes here", 72}},
       {"Term means what it\nsays and it goes\non over two lines\nNext comes here"}},
      {"a first line indented alone", {{"ends here.", 72}, {"flush line", 72}, {"New paragraph", 87}, {"goes on", 72}},
       {"ends here.\nflush line", "New paragraph\ngoes on"}},
      {"a reference going on under its hanging indent",
       {{"12 V. Smith, \u201cOn the surface of", 72}, {"a silicon crystal,\u201d J. Phys.", 87}, {"13 W. Jones, Notes.", 72}},
       {"12 V. Smith, \u201cOn the surface of\na silicon crystal,\u201d J. Phys.\n13 W. Jones, Notes."}},
      {"a reference's web address broken after a dot over its hanging indent",
       {{"[38] B. Smith. The class. Retrieved from http://www.", 72}, {"ctan.org/pkg/class", 87}},
       {"[38] B. Smith. The class. Retrieved from http://www.\nctan.org/pkg/class"}},
      {"an indented lowercase line after a web address closed before its full stop",
       {{"ends here.", 72}, {"See it at (https://goo.gl/x).", 72}, {"new paragraph", 87}, {"goes on", 72}},
       {"ends here.\nSee it at (https://goo.gl/x).", "new paragraph\ngoes on"}},
      {"an indented lowercase line after a full stop",
       {{"ends here.", 72}, {"flush line.", 72}, {"new paragraph", 87}, {"goes on", 72}},
       {"ends here.\nflush line.", "new paragraph\ngoes on"}},
      {"a formula displayed inside a sentence",
       {{"The energy is", 72}, {"written as", 72}, {"E = m c c", 200, 10}, {"where m is the mass.", 72, 10}},
       {"The energy is\nwritten as\nE = m c c\nwhere m is the mass."}},
      {"a line of code at the column's edge inside a sentence",
       {{"Sections go on as before.", 72}, {"For example,", 72}, {"\\appendix", 72, 10}, {"\\section{}", 72},
        {"will produce a heading", 72, 10}, {"that says so.", 72}},
       {"Sections go on as before.\nFor example,", "\\appendix\n\\section{}\nwill produce a heading\nthat says so."}},
      {"lines of code inside a sentence with wider space around them",
       {{"Sections go on as before.", 72}, {"For example,", 72}, {"\\appendix", 72, 20}, {"\\section{}", 72},
        {"will produce a heading", 72, 20}, {"that says so.", 72}},
       {"Sections go on as before.\nFor example,", "\\appendix\n\\section{}\nwill produce a heading\nthat says so."}},
      {"a line of code alone inside a sentence, as much space under it as over it",
       {{"Put the line", 72}, {"\\pdfoutput=1", 72, 16}, {"within the first lines", 72, 16}, {"of the file.", 72}},
       {"Put the line", "\\pdfoutput=1\nwithin the first lines\nof the file."}},
      {"a listing's line alone, more space under it than over it",
       {{"The macro goes", 72},
        {"on and on", 72},
        {"\\def\\x{}", 72, 6},
        {"teaser the text", 72, 16},
        {"and more", 72}},
       {"The macro goes\non and on", "\\def\\x{}", "teaser the text\nand more"}},
      {"a formula set in as far as an indent under a line ending with a colon",
       {{"The depth is larger", 72},
        {"than the radius:", 72},
        {"\u03bb r = 414 a", 100, 8},
        {"Next comes here.", 72, 8}},
       {"The depth is larger\nthan the radius:\n\u03bb r = 414 a", "Next comes here."}},
      {"a table's head that wide under its caption",
       {{"Table 4. This is an example of", 72}, {"a caption over a table", 72}, {"col1 head col2 head", 72, 20},
        {"col1 text col2 text", 72}},
       {"Table 4. This is an example of\na caption over a table", "col1 head col2 head\ncol1 text col2 text"}},
      {"a formula numbered at the column's edge inside a sentence",
       {{"We now state", 72}, {"the bound that holds:", 72}, {"(29) |a| < K |b| for all B,", 72, 10},
        {"where K is the constant", 72, 10}, {"and we go on.", 72}},
       {"We now state\nthe bound that holds:", "(29) |a| < K |b| for all B,\nwhere K is the constant\nand we go on."}},
      {"a sentence going on indented under a display",
       {{"We have the sum of", 72}, {"the parts here:", 72}, {"a = b + c", 250, 8}, {"and hence", 90, 8},
        {"|a| > b .", 250, 2}, {"Next comes here.", 72, 8}},
       {"We have the sum of\nthe parts here:\na = b + c\nand hence\n|a| > b .", "Next comes here."}},
      {"a formula displayed after a paragraph's indented first line",
       {{"Ends here.", 72}, {"The continued fraction is", 87}, {"a = 1 + 1/b", 200, 8}, {"Then more.", 72, 8}},
       {"Ends here.", "The continued fraction is\na = 1 + 1/b", "Then more."}},
      {"a figure's text far under a paragraph's indented first line",
       {{"Ends here.", 72}, {"You will need to move the", 87}, {"Test Figure", 200, 50}, {"Then more.", 72, 50}},
       {"Ends here.", "You will need to move the", "Test Figure", "Then more."}},
      {"a table's head over its rows, rules between them",
       {{"The text ends here.", 72}, {"col1 head col2 head", 72, 20}, {"col1 text col2 text", 72, 18},
        {"col1 text col2 text", 72}},
       {"The text ends here.", "col1 head col2 head\ncol1 text col2 text\ncol1 text col2 text"}},
      {"a table's note under its last row",
       {{"Left Right", 72}, {"1 2", 72}, {"10 20", 72}, {"a Note a.", 72, 10}},
       {"Left Right\n1 2\n10 20", "a Note a."}},
      {"a formula displayed after a list item's line inside a sentence",
       {{"Corollary. Let A be a triple.", 72}, {"(i) If H is a separator then", 72}, {"M(A) = -M(B)", 200, 10},
        {"(ii) If H is not a separator then", 72, 10}},
       {"Corollary. Let A be a triple.\n(i) If H is a separator then\nM(A) = -M(B)", "(ii) If H is not a separator then"}},
      {"a page's number far under a list's last item",
       {{"\u2022 float, from the site of", 72}, {"8", 300, 20}}, {"\u2022 float, from the site of", "8"}},
      {"a formula after a full stop and a new paragraph after it",
       {{"The energy is", 72}, {"known.", 72}, {"E = m c c", 200, 10}, {"The mass is next.", 72, 10}},
       {"The energy is\nknown.", "E = m c c", "The mass is next."}},
  };
  for (const Case& c : cases) {
    std::vector<TextSegment> page;
    float y = 700;
    for (const Row& row : c.lines) {
      y -= row.skip;
      page.push_back(on_line(row.text, row.left, row.left + 150, y));
      y -= 12;
    }
    std::vector<LayoutBlock> blocks;
    emit_region(page, blocks, kH, kPageW, kPageH);
    EXPECT_EQ(texts(blocks), c.blocks) << c.what;
  }
}

// A full-width page with a small table of two columns above its text: the table's gutter
// splits the page, and a paragraph's short last line, which keeps to the left of that gutter,
// stays with the lines above it that cross it; so does a line of it with a wide gap at the gutter.
TEST(Layout, a_short_last_line_stays_with_its_paragraph_across_a_gutter_found_elsewhere) {
  struct Row {
    std::string text;
    float left, right, baseline;
    float size = 0;  // unknown but where given
  };
  struct Case {
    const char* what;
    std::vector<Row> rows;  // under the table
    std::vector<std::string> blocks;  // after the table's two
  };
  const std::vector<Case> cases = {
      {"paragraphs of several lines",
       {{"a full line of words that hyph-", 72, 440, 650},
        {"enates a word and goes on to the", 72, 440, 638},
        {"short end.", 72, 150, 626},
        {"Heading", 72, 130, 600},
        {"another full line of words", 72, 440, 584},
        {"and one more full line that ap-", 72, 440, 572},
        {"pears.", 72, 120, 560}},
       {"a full line of words that hyph-\nenates a word and goes on to the\nshort end.", "Heading",
        "another full line of words\nand one more full line that ap-\npears."}},
      {"an indented line hyphenated before its short last line",
       {{"Note the numbers here, produced with the environ\u00AD", 87, 440, 630},
        {"ment:", 72, 100, 618}},
       {"Note the numbers here, produced with the environment:"}},
      {"an indented line going on in its short last line",
       {{"We thank the community for its support in testing and", 87, 440, 630}, {"offering ideas.", 72, 160, 618}},
       {"We thank the community for its support in testing and\noffering ideas."}},
      {"an indented line ending its sentence over a lowercase line",
       {{"We thank the community for its support in testing.", 87, 440, 630}, {"then comes a note.", 72, 160, 618}},
       {"We thank the community for its support in testing.", "then comes a note."}},
      {"a note's short last line under the text after its raised mark",
       {{"b", 70, 74, 633, 6},
        {"This is a note in a table across the page width. It is set on", 80, 440, 630, 10},
        {"the full width of the page.", 80, 190, 618, 10}},
       {"b This is a note in a table across the page width. It is set on\nthe full width of the page."}},
      {"a sentence going on through lines of code kept left of the gutter",
       {{"Thereafter the section commands are used as before. For", 72, 440, 650},
        {"example,", 72, 120, 638},
        {"\\appendix", 72, 130, 620},
        {"\\section{Background}", 72, 180, 608},
        {"will produce an appendix heading that says so in the text", 72, 440, 590},
        {"and more.", 72, 120, 578}},
       {"Thereafter the section commands are used as before. For\nexample,",
        "\\appendix\n\\section{Background}\nwill produce an appendix heading that says so in the text\nand more."}},
      {"a heading kept left of the gutter over text in lowercase",
       {{"The paragraph ends here", 72, 440, 650},
        {"ABSTRACT", 72, 130, 630},
        {"this is the abstract going on across the page", 72, 440, 618}},
       {"The paragraph ends here", "ABSTRACT", "this is the abstract going on across the page"}},
      {"a line with a wide gap at the gutter between lines across it",
       {{"A formula in the running text is set inline. You can use any", 72, 440, 650},
        {"of the symbols and structures, from", 72, 200, 638},
        {"to , available in the text; this section shows some", 222, 440, 638},
        {"examples of formulas in context.", 72, 440, 626}},
       {"A formula in the running text is set inline. You can use any\nof the symbols and structures, from to , "
        "available in the text; this section shows some\nexamples of formulas in context."}},
      {"an abstract's indented first line under a title's lines",
       {{"A Title Over It", 200, 400, 660},
        {"An abstract sums up the work covered at length in the", 87, 440, 630},
        {"main body of the paper.", 72, 160, 618}},
       {"A Title Over It", "An abstract sums up the work covered at length in the\nmain body of the paper."}},
  };
  for (const Case& c : cases) {
    std::vector<TextSegment> page;
    for (int i = 0; i < 3; ++i) {
      const float y = 700 - 12.0f * static_cast<float>(i);
      page.push_back(on_line("cell a" + std::to_string(i), 100, 200, y));
      page.push_back(on_line("cell b" + std::to_string(i), 225, 420, y));
    }
    for (const Row& row : c.rows)
      page.push_back(row.size > 0 ? sized(row.text, row.left, row.right, row.baseline, row.size)
                                  : on_line(row.text, row.left, row.right, row.baseline));
    std::vector<std::string> expected{"cell a0\ncell a1\ncell a2", "cell b0\ncell b1\ncell b2"};
    expected.insert(expected.end(), c.blocks.begin(), c.blocks.end());
    EXPECT_EQ(texts(lay_out(page)), expected) << c.what;
  }
}

// A column set ragged reaches into the white space between it and the next column (a cover's
// lines in big type): the split lies where no line crosses, and the lines that reach in stay in
// their column instead of being read as full-width lines with the other column's lines beside them.
TEST(Layout, a_ragged_column_reaching_into_the_gutter_is_split_where_no_line_crosses) {
  std::vector<TextSegment> page;
  std::string left, right;
  for (int i = 0; i < 10; ++i) {
    const float y = 700 - 12.0f * static_cast<float>(i);
    const std::string l = "L" + std::to_string(i), r = "R" + std::to_string(i);
    page.push_back(on_line(l, 0, i < 2 ? 180.0f : 100.0f, y));
    page.push_back(on_line(r, 250, 400, y));
    left += (i ? "\n" : "") + l;
    right += (i ? "\n" : "") + r;
  }
  EXPECT_EQ(texts(lay_out(page)), (std::vector<std::string>{left, right}));
}

// A left column's line set too wide reaches into the gutter beside the right column's line:
// both columns go on through it.
TEST(Layout, a_line_overrunning_the_gutter_beside_the_other_column_does_not_cut_the_columns) {
  std::vector<TextSegment> page;
  for (int i = 0; i < 5; ++i) {
    const float y = 700 - 12.0f * static_cast<float>(i);
    page.push_back(on_line("L" + std::to_string(i), 72, i == 2 ? 303.0f : 288.0f, y));
    page.push_back(on_line("R" + std::to_string(i), 312, 540, y));
  }
  EXPECT_EQ(texts(lay_out(page)), (std::vector<std::string>{"L0\nL1\nL2\nL3\nL4", "R0\nR1\nR2\nR3\nR4"}));
}

// A manuscript numbers its lines in the margin, at a pitch of their own and in smaller type:
// the numbers come after the page's paragraphs, which they no longer cut, also where they stand
// closer to the text than a gutter.
TEST(Layout, line_numbers_in_a_margin_come_apart_from_the_paragraphs_they_number) {
  struct Case {
    const char* what;
    float left, right;  // of the numbers; the text starts at 110
  };
  for (Case c : {Case{"a gutter's width from the text", 84, 90}, Case{"closer than a gutter", 95, 101.4f}}) {
    const std::vector<std::string> lines{"The first paragraph begins", "and goes on to its end.", "A second one comes",
                                         "after it and goes on", "to its end too."};
    std::vector<TextSegment> page;
    float y = 700;
    for (std::size_t l = 0; l < lines.size(); ++l) {
      if (l == 2) y -= 8;
      page.push_back(sized(lines[l], 110, 500, y, 10));
      y -= 12;
    }
    for (int n = 0; n < 6; ++n)
      page.push_back(sized(std::to_string(n + 1), c.left, c.right, 703 - 10.5f * static_cast<float>(n), 6));
    EXPECT_EQ(texts(lay_out(page)),
              (std::vector<std::string>{"The first paragraph begins\nand goes on to its end.",
                                        "A second one comes\nafter it and goes on\nto its end too.", "1\n2\n3\n4\n5\n6"}))
        << c.what;
  }
}

// A manuscript's page with a small table on it: the table's gutter splits the page into runs of
// lines, and the numbers beside each line would be read into every run. Along the page's height,
// they come out of the page first and after its text, as one block.
TEST(Layout, line_numbers_beside_a_page_with_a_table_come_apart_from_its_runs) {
  std::vector<TextSegment> page;
  std::string cells_a, cells_b, numbers;
  for (int l = 0; l < 14; ++l) {
    const float y = 700 - 12.0f * static_cast<float>(l);
    if (l < 3 || l >= 11) {
      page.push_back(sized("Text line " + std::to_string(l) + " across the page.", 110, 500, y, 10));
    } else {
      page.push_back(sized("Cell a" + std::to_string(l), 150, 200, y, 10));
      page.push_back(sized("Cell b" + std::to_string(l), 300, 350, y, 10));
      cells_a += (cells_a.empty() ? "" : "\n") + ("Cell a" + std::to_string(l));
      cells_b += (cells_b.empty() ? "" : "\n") + ("Cell b" + std::to_string(l));
    }
    page.push_back(sized(std::to_string(l + 1), 84, 90, y, 6));
    numbers += (l ? "\n" : "") + std::to_string(l + 1);
  }
  EXPECT_EQ(texts(lay_out(page)),
            (std::vector<std::string>{
                "Text line 0 across the page.\nText line 1 across the page.\nText line 2 across the page.", cells_a,
                cells_b, "Text line 11 across the page.\nText line 12 across the page.\nText line 13 across the page.",
                numbers}));
}

// A displayed formula sets its limits and indices in smaller type on rows of their own, over and
// under its line: they belong to the display, and the sentence that leads into it and goes on
// under it in lowercase stays one paragraph. A running head or a note set smaller is still apart.
// A display across both columns: its row of limits in smaller type under it, short enough to
// keep to one side of the gutter, belongs to it and not to the column under it.
TEST(Layout, a_displays_limits_under_it_across_the_gutter_stay_with_it) {
  std::vector<TextSegment> page;
  for (int i = 0; i < 3; ++i) {
    const float y = 680 - 12.0f * i;
    page.push_back(sized("L" + std::to_string(i), 72, 288, y, 10));
    page.push_back(sized("R" + std::to_string(i), 324, 540, y, 10));
  }
  page.push_back(sized("Z = X a b, c + d, e + f (5)", 150, 540, 630, 10));
  page.push_back(sized("i,j,k", 250, 272, 620, 7));
  page.push_back(sized("=0", 272.5f, 282, 620, 7));
  for (int i = 0; i < 3; ++i) {
    const float y = 590 - 12.0f * i;
    page.push_back(sized("l" + std::to_string(i), 72, 288, y, 10));
    page.push_back(sized("r" + std::to_string(i), 324, 540, y, 10));
  }
  EXPECT_EQ(texts(lay_out(page)), (std::vector<std::string>{"L0\nL1\nL2", "R0\nR1\nR2", "Z = X a b, c + d, e + f (5)\ni,j,k=0",
                                                             "l0\nl1\nl2", "r0\nr1\nr2"}));
}

// A drop capital: the paragraph's first letter set large, down beside its first two lines. It
// begins the first line's word, whether the grouping gave it a line of its own (its centre
// between the lines) or put it at the start of the second line, and the line set in beside it is
// no paragraph's indented first line.
TEST(Layout, a_drop_capital_begins_the_word_of_the_line_it_tops) {
  struct Case {
    const char* what;
    float top;  // of the capital, whose foot stands on the second line's baseline
  };
  // Lines 14 points apart, so that the capital's centre can lie more than the line tolerance
  // from the first line's centre.
  for (const Case& c : {Case{"on a line of its own", 705}, Case{"grouped into the second line", 700}}) {
    std::vector<TextSegment> page{sized("his ", 97.5f, 110, 700, 10),
                                  sized("is an example of a paragraph", 114, 400, 700, 10),
                                  TextSegment{"T", 72, 686, 96, c.top, 30, 686},
                                  sized("set in beside the capital", 97.5f, 400, 686, 10),
                                  sized("and under it at the edge.", 72, 400, 672, 10),
                                  sized("A paragraph comes next", 87, 400, 658, 10),
                                  sized("and goes on.", 72, 400, 644, 10)};
    EXPECT_EQ(texts(lay_out(page)),
              (std::vector<std::string>{
                  "This is an example of a paragraph\nset in beside the capital\nand under it at the edge.",
                  "A paragraph comes next\nand goes on."}))
        << c.what;
  }
}

TEST(Layout, a_displays_rows_in_smaller_type_do_not_cut_the_sentence_around_it) {
  struct Row {
    std::string text;
    float left, baseline, size;
  };
  struct Case {
    const char* what;
    std::vector<Row> rows;
    std::vector<std::string> blocks;
  };
  const std::vector<Case> cases = {
      {"limits over and under a sum",
       {{"The number of cycles is given by", 72, 700, 10},
        {"n", 200, 690, 7},
        {"H = X a b", 190, 680, 10},
        {"i\u2208n", 195, 671, 7},
        {"where a is the first.", 72, 658, 10},
        {"Next comes here.", 72, 628, 10}},
       {"The number of cycles is given by\nn\nH = X a b\ni\u2208n\nwhere a is the first.", "Next comes here."}},
      {"a lower limit in smaller type under a sum",
       {{"Now we enter an equation:", 72, 700, 10},
        {"\u2211 x + 1", 160, 686, 10},
        {"=0", 160, 677, 7},
        {"and follow it with another.", 72, 664, 10}},
       {"Now we enter an equation:\n\u2211 x + 1\n=0\nand follow it with another."}},
      {"indices under a display numbered at the column's edge",
       {{"The count is", 72, 700, 10},
        {"(4) Y = X b per B", 72, 686, 10},
        {"i\u2208n j\u2208n", 140, 677, 7},
        {"where B is the matrix.", 72, 664, 10}},
       {"The count is\n(4) Y = X b per B\ni\u2208n j\u2208n\nwhere B is the matrix."}},
      {"limits in capitals in smaller type under a display",
       {{"Since f is zero, we have also", 72, 700, 10},
        {"Z |v| dx \u2264 K Z |u| dx;", 160, 686, 10},
        {"\u03a9 \u03a9", 170, 677, 7},
        {"therefore u is bounded.", 72, 664, 10}},
       {"Since f is zero, we have also\nZ |v| dx \u2264 K Z |u| dx;\n\u03a9 \u03a9\ntherefore u is bounded."}},
      {"a running head in smaller type over text going on from the page before",
       {{"A Sample Paper 3", 200, 700, 8}, {"and time goes on here", 72, 680, 10}, {"and on.", 72, 668, 10}},
       {"A Sample Paper 3", "and time goes on here\nand on."}},
      {"a row of indices just under its line",
       {{"Here A and B are the coefficients found", 72, 700, 10},
        {"1,39 1,39", 100, 693, 7},
        {"in the list of the appendix, and", 72, 684, 10},
        {"so on.", 72, 672, 10}},
       {"Here A and B are the coefficients found\n1,39 1,39\nin the list of the appendix, and\nso on."}},
      {"a display whose indices come in more pieces than its main type",
       {{"The pair is described by the following:", 72, 700, 10},
        {"H =", 190, 680, 10},
        {"\u2020 ", 215, 683, 7},
        {"a", 222, 680, 10},
        {"1l ", 230, 678, 7},
        {"\u2020 ", 245, 683, 7},
        {"b", 252, 680, 10},
        {"(7)", 400, 680, 10},
        {"where a is the light.", 72, 660, 10}},
       {"The pair is described by the following:\nH =\u2020 a1l \u2020 b(7)\nwhere a is the light."}},
      {"a fraction's numerators in smaller type over a display, after a gap",
       {{"One can use the equation environments:", 72, 700, 10},
        {"p 2 q 2", 200, 675, 7},
        {"Y + z \u2264 1, (1)", 190, 664, 10},
        {"where p is the first.", 72, 650, 10}},
       {"One can use the equation environments:\np 2 q 2\nY + z \u2264 1, (1)\nwhere p is the first."}},
      {"a link in smaller type inside a sentence, at the text's line pitch",
       {{"The package is found in the archive", 72, 700, 10},
        {"under the folder", 72, 688, 10},
        {"tex-archive/macros/latex/contrib", 72, 676, 8.5f},
        {"and it goes on in the text here.", 72, 664, 10},
        {"Next comes here.", 72, 652, 10}},
       {"The package is found in the archive\nunder the folder\ntex-archive/macros/latex/contrib\nand it goes on in "
        "the text here.\nNext comes here."}},
      {"a heading in larger type over text beginning in lowercase",
       {{"4.9 data/logo.png", 72, 700, 12},
        {"tlc-article places the logo in", 72, 687, 10},
        {"your header when it is defined", 72, 675, 10},
        {"and goes on.", 72, 663, 10}},
       {"4.9 data/logo.png", "tlc-article places the logo in\nyour header when it is defined\nand goes on."}},
      {"a note in smaller type after a gap",
       {{"The text goes on and on", 72, 700, 10},
        {"and on to the", 72, 688, 10},
        {"see the note here", 90, 660, 7}},
       {"The text goes on and on\nand on to the", "see the note here"}},
  };
  for (const Case& c : cases) {
    std::vector<TextSegment> page;
    for (const Row& row : c.rows) page.push_back(sized(row.text, row.left, row.left + 150, row.baseline, row.size));
    std::vector<LayoutBlock> blocks;
    emit_region(page, blocks, kH, kPageW, kPageH);
    EXPECT_EQ(texts(blocks), c.blocks) << c.what;
  }
}

// A single column of text with displayed formulas numbered at the right margin: the white
// space between the formulas and their numbers is no gutter, and the column stays one paragraph.
TEST(Layout, a_displays_numbers_at_the_margin_are_no_column) {
  const std::vector<std::pair<std::string, float>> rows{
      {"We write the first sum as follows here and now", 480}, {"a = b + c", 330},
      {"where a is small, and the second one as", 480},       {"d = e + f", 330},
      {"where d is large, and", 250},                          {"g = h + i", 330},
      {"so that all is known.", 250}};
  std::vector<TextSegment> page;
  float y = 700;
  std::string expected;
  int number = 0;
  for (const auto& [text, right] : rows) {
    const bool display = right == 330;
    page.push_back(on_line(text, display ? 200 : 72, right, y));
    expected += (expected.empty() ? "" : "\n") + text;
    if (display) {
      const std::string tag = "(" + std::to_string(++number) + ")";
      page.push_back(on_line(tag, 460, 475, y));
      expected += " " + tag;
    }
    y -= 12;
  }
  EXPECT_EQ(texts(lay_out(page)), std::vector<std::string>{expected});
}

}  // namespace
}  // namespace tavlin::pdf
