/*
 * Compares the built context with literal values, runs the two text parsers over accepted and
 * rejected input, and looks up assets in a fixture table. The context tests pass an empty asset
 * map, since none of the values they check depends on it. ASSERT guards the steps whose failure
 * would make a following dereference or index invalid; the other checks use EXPECT, so one run
 * reports several mismatches.
 */
#include <gtest/gtest.h>

#include <set>

#include "manifest/manifest.h"

namespace tavlin::manifest {
// Declared outside the unnamed namespace on purpose: inside it, the name would mean a separate
// function local to this source, and the link would fail.
AssetMap test_fixture_assets();
}

namespace tavlin::manifest {
namespace {

TEST(Manifest, the_two_windows_carry_their_configured_settings) {
  auto ctx = build_application_context({});
  ASSERT_EQ(ctx.config.windows.size(), 2u);
  const auto& main = ctx.config.windows[0];
  const auto& capture = ctx.config.windows[1];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "");
  EXPECT_EQ(main.size.width, 1100.0);
  EXPECT_EQ(main.size.height, 720.0);
  ASSERT_TRUE(main.min_size);
  EXPECT_EQ(main.min_size->width, 720.0);
  EXPECT_EQ(main.min_size->height, 480.0);
  EXPECT_FALSE(main.max_size);
  EXPECT_TRUE(main.visible && main.focus && main.resizable && main.decorations && main.transparent);
  EXPECT_EQ(main.title_bar_style, TitleBarStyle::Overlay);
  ASSERT_TRUE(main.background_color);
  EXPECT_EQ(main.background_color->red, 28);
  EXPECT_EQ(main.background_color->blue, 30);
  EXPECT_FALSE(main.always_on_top || main.skip_taskbar || main.drag_drop_enabled);

  EXPECT_EQ(capture.label, "capture");
  EXPECT_EQ(capture.url, "capture.html");
  EXPECT_EQ(capture.title, "Capture");
  EXPECT_EQ(capture.size.width, 480.0);
  EXPECT_EQ(capture.size.height, 260.0);
  EXPECT_FALSE(capture.min_size);
  EXPECT_FALSE(capture.visible || capture.focus || capture.resizable || capture.decorations);
  EXPECT_TRUE(capture.transparent && capture.always_on_top && capture.skip_taskbar && capture.drag_drop_enabled);
  EXPECT_FALSE(capture.background_color);
  // Comparing addresses shows that the lookup returns the stored element and not a copy; "mainx"
  // then shows that a label merely starting with "main" does not match.
  EXPECT_EQ(ctx.window("capture"), &ctx.config.windows[1]);
  EXPECT_EQ(ctx.window("mainx"), nullptr);
}

TEST(Manifest, identity_and_package_report_the_same_version) {
  auto ctx = build_application_context({});
  EXPECT_EQ(ctx.config.product_name, "Morva");
  EXPECT_EQ(ctx.config.identifier, "com.prask.tavlin");
  EXPECT_EQ(ctx.config.version, "0.1.8");
  EXPECT_EQ(ctx.package.version.major, 0u);
  EXPECT_EQ(ctx.package.version.minor, 1u);
  EXPECT_EQ(ctx.package.version.patch, 8u);
  EXPECT_TRUE(ctx.package.version.pre_release.empty());
  EXPECT_EQ(ctx.package.description, "Editor for longform research writing.");
  // 32 * 32 pixels at 4 bytes each make 4096, the size of the pixel array.
  EXPECT_EQ(ctx.default_window_icon.width * ctx.default_window_icon.height * 4, 4096);
}

// The entry with a trailing space pins down that text is not trimmed: it falls back to Visible
// like any unknown word.
TEST(Manifest, title_bar_style_text_is_read_without_regard_to_case) {
  struct Case {
    const char* text;
    TitleBarStyle style;
  } cases[] = {{"overlay", TitleBarStyle::Overlay},
               {"OVERLAY", TitleBarStyle::Overlay},
               {"Transparent", TitleBarStyle::Transparent},
               {"visible", TitleBarStyle::Visible},
               {"overlay ", TitleBarStyle::Visible},
               {"", TitleBarStyle::Visible}};
  for (const auto& c : cases) EXPECT_EQ(parse_title_bar_style(c.text), c.style) << c.text;
}

TEST(Manifest, semantic_versions_parse_strictly) {
  auto v = parse_semantic_version("1.22.3-beta.1+build.5");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->minor, 22u);
  EXPECT_EQ(v->pre_release, "beta.1");
  EXPECT_EQ(v->build_metadata, "build.5");
  // Each text breaks a different step: "01.2.3" has a leading zero, "1..3" an empty middle number,
  // "1.2.3-" an empty pre-release, and "-1.2.3" is cut at its dash, leaving nothing to split.
  for (const char* bad : {"", "1", "1.2", "1.2.x", "01.2.3", "1.2.3-", "1.2.3+", "1..3", "-1.2.3"})
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
}

TEST(EmbeddedAssets, every_file_is_found_by_path_with_its_bytes_and_mime_type) {
  AssetMap map = test_fixture_assets();
  struct Case {
    const char* path;
    const char* mime;
    // A string with an explicit length, because some contents hold zero bytes: built from the bare
    // literal, the wasm entry would end at its first byte and be empty instead of 8 bytes long.
    std::string bytes;
  } cases[] = {
      {"/index.html", "text/html", "<!doctype html><title>x</title>\n"},
      {"/assets/app-1.mjs", "text/javascript", "export const a = \"\\u00e9\";\n"},
      {"/pdfjs/wasm/openjpeg.wasm", "application/wasm", std::string("\0asm\1\0\0\0", 8)},
      {"/fonts/plex sans.woff2", "font/woff2", "wOF2"},
      {"/EMPTY.TXT", "text/plain", ""},
      {"/data.bin", "application/octet-stream", std::string("\0\1\2", 3)},
  };
  // Catches surplus fixture entries, which the loop over expected paths would miss.
  EXPECT_EQ(map.size(), std::size(cases));
  for (const auto& c : cases) {
    const Asset* a = map.find(c.path);
    ASSERT_NE(a, nullptr) << c.path;
    EXPECT_EQ(a->mime, c.mime) << c.path;
    EXPECT_EQ(a->bytes(), c.bytes) << c.path;
  }
}

TEST(EmbeddedAssets, lookups_are_exact) {
  AssetMap map = test_fixture_assets();
  for (const char* path : {"index.html", "/index.htm", "/INDEX.HTML", "/assets", "/assets/", "", "/"})
    EXPECT_EQ(map.find(path), nullptr) << path;
  // A default map has null pointers and a count of zero, so the search range is empty and nothing
  // is read.
  EXPECT_EQ(AssetMap().find("/index.html"), nullptr);
}

}  // namespace
}  // namespace tavlin::manifest
