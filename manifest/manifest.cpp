/*
 * Assembles the application context from compiled-in constants and the asset table handed in by
 * the caller. build_application_context fills a local context and returns it by value, so every
 * call gives its own configuration strings and window list, while icon pixels and asset entries
 * stay borrowed. The version text takes two routes: it is copied as it stands into the
 * configuration and parsed into numbers for the package record. The context's lookups differ in
 * kind: assets by binary search over a sorted table, windows by a linear scan.
 */
#include "manifest/manifest.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>

namespace tavlin::manifest {
namespace {

constexpr const char* kDevServerUrl = "http://localhost:1420/";
constexpr const char* kFrontendDist = "../dist";

WindowConfig main_window() {
  WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.title = "";
  w.size = {1100.0, 720.0};
  w.min_size = Size{720.0, 480.0};
  w.center = true;
  w.create = true;
  w.visible = true;
  w.focus = true;
  w.focusable = true;
  w.resizable = true;
  w.maximizable = true;
  w.minimizable = true;
  w.closable = true;
  w.maximized = false;
  w.fullscreen = false;
  w.decorations = true;
  // Goes through the same text parser as callers use, so a misspelt literal here would silently
  // give Visible rather than fail to compile.
  w.title_bar_style = parse_title_bar_style("overlay");
  w.hidden_title = false;
  w.traffic_light_position = Position{18.0, 28.0};
  w.transparent = true;
  w.background_color = Rgba{28, 28, 30, 255};
  w.shadow = true;
  w.always_on_top = false;
  w.always_on_bottom = false;
  w.skip_taskbar = false;
  w.visible_on_all_workspaces = false;
  w.content_protected = false;
  w.accept_first_mouse = false;
  w.drag_drop_enabled = false;
  w.allow_link_preview = true;
  w.general_autofill_enabled = true;
  w.zoom_hotkeys_enabled = false;
  return w;
}

// Asks for a window that is created but stays hidden and unfocused until it is shown. Minimum
// size, traffic light position and background colour stay unset, unlike in the main window.
WindowConfig capture_window() {
  WindowConfig w;
  w.label = "capture";
  w.url = "capture.html";
  w.title = "Capture";
  w.size = {480.0, 260.0};
  w.center = true;
  w.create = true;
  w.visible = false;
  w.focus = false;
  w.focusable = true;
  w.resizable = false;
  w.maximizable = true;
  w.minimizable = true;
  w.closable = true;
  w.maximized = false;
  w.fullscreen = false;
  w.decorations = false;
  w.title_bar_style = TitleBarStyle::Visible;
  w.hidden_title = false;
  w.transparent = true;
  w.shadow = true;
  w.always_on_top = true;
  w.always_on_bottom = false;
  w.skip_taskbar = true;
  w.visible_on_all_workspaces = false;
  w.content_protected = false;
  w.accept_first_mouse = false;
  w.drag_drop_enabled = true;
  w.allow_link_preview = true;
  w.general_autofill_enabled = true;
  w.zoom_hotkeys_enabled = false;
  return w;
}

// Accepts "0" and "22" but not "", "01", "2x" or "-1". The end-pointer test rejects trailing
// characters, and a number too large for unsigned arrives as an error code instead of wrapping.
bool parse_unsigned(std::string_view text, unsigned& out) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && ptr == text.data() + text.size();
}

}  // namespace

TitleBarStyle parse_title_bar_style(std::string_view text) {
  std::string lower(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "overlay") return TitleBarStyle::Overlay;
  if (lower == "transparent") return TitleBarStyle::Transparent;
  return TitleBarStyle::Visible;
}

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  // Build metadata is cut off before the dash is looked for, since it may hold dashes itself:
  // "1.0.0+a-b" has metadata "a-b" and no pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build_metadata = std::string(text.substr(plus + 1));
    if (v.build_metadata.empty()) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(text.substr(dash + 1));
    if (v.pre_release.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  auto first = text.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  auto second = text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  if (!parse_unsigned(text.substr(0, first), v.major) ||
      !parse_unsigned(text.substr(first + 1, second - first - 1), v.minor) ||
      !parse_unsigned(text.substr(second + 1), v.patch))
    return std::nullopt;
  return v;
}

const Asset* AssetMap::find(std::string_view path) const {
  auto it = std::lower_bound(begin(), end(), path, [](const Asset& a, std::string_view p) { return a.path < p; });
  // lower_bound yields the first entry not less than the path, which may be a different, later
  // one, hence the equality test.
  if (it == end() || it->path != path) return nullptr;
  return it;
}

// The pointer leads into config.windows, so it dangles once the context is destroyed or the vector
// reallocates.
const WindowConfig* ApplicationContext::window(std::string_view label) const {
  for (const auto& w : config.windows)
    if (w.label == label) return &w;
  return nullptr;
}

ApplicationContext build_application_context(AssetMap assets) {
  ApplicationContext ctx;
  AppConfig& c = ctx.config;
  c.product_name = kProductName;
  c.version = kVersion;
  c.identifier = kIdentifier;
  c.windows.push_back(main_window());
  c.windows.push_back(capture_window());
  c.build.dev_url = kDevServerUrl;
  c.build.frontend_dist = kFrontendDist;
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};

  auto version = parse_semantic_version(kVersion);
  if (!version) throw std::runtime_error(std::string("the built-in version is not a semantic version: ") + kVersion);
  ctx.package.name = kProductName;
  ctx.package.version = *version;
  ctx.package.authors = {kMakerName};
  ctx.package.description = kDescription;
  ctx.package.internal_name = kInternalName;

  ctx.default_window_icon = default_window_icon();
  // Copies a pointer and a count, so the asset table has to outlive the context.
  ctx.assets = assets;
  return ctx;
}

}  // namespace tavlin::manifest
