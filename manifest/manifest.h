// The application's compiled configuration: identity, the two windows and their settings, the
// package information and the default window icon, carried together with the embedded
// front-end in the application context. Nothing here is read from a file at run time.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "manifest/assets.h"

namespace tavlin::manifest {

inline constexpr const char* kProductName = "Morva";
inline constexpr const char* kVersion = "0.1.8";
inline constexpr const char* kIdentifier = "com.prask.tavlin";
inline constexpr const char* kMakerName = "Prask";
inline constexpr const char* kDescription = "Editor for longform research writing.";
inline constexpr const char* kInternalName = "tavlin";

enum class TitleBarStyle { Visible, Transparent, Overlay };

// "overlay" or "transparent" in any letter case select that style; anything else is Visible.
TitleBarStyle parse_title_bar_style(std::string_view text);

struct Size {
  double width = 0;
  double height = 0;
};

struct Position {
  double x = 0;
  double y = 0;
};

struct Rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

// One window of the configuration. Sizes are logical pixels.
struct WindowConfig {
  std::string label;
  std::string url;  // page of the embedded front-end, e.g. "index.html"
  std::string title;
  Size size;
  std::optional<Size> min_size;
  std::optional<Size> max_size;
  std::optional<Position> position;
  bool center = true;
  bool create = true;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool maximized = false;
  bool fullscreen = false;
  bool decorations = true;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  bool hidden_title = false;
  std::optional<Position> traffic_light_position;
  bool transparent = false;
  std::optional<Rgba> background_color;
  bool shadow = true;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool accept_first_mouse = false;
  bool drag_drop_enabled = true;  // the shell takes files dropped on the window
  bool allow_link_preview = true;
  bool general_autofill_enabled = true;
  bool zoom_hotkeys_enabled = false;
  bool incognito = false;
  bool scripts_enabled = true;
};

struct SemanticVersion {
  unsigned major = 0, minor = 0, patch = 0;
  std::string pre_release;
  std::string build_metadata;
};

// Parses "major.minor.patch[-pre][+build]"; none when malformed.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::vector<std::string> authors;
  std::string description;
  std::string internal_name;
};

struct BuildSettings {
  std::string dev_url;        // the loopback development server
  std::string frontend_dist;  // relative to the configuration's folder
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  BuildSettings build;
  std::vector<WindowConfig> windows;  // "main" first, then "capture"
  std::vector<std::string> bundle_icons;
  // Security: no content security policy, no asset protocol, no front-end isolation.
  std::optional<std::string> content_security_policy;
  bool asset_protocol_enabled = false;
  bool freeze_prototype = false;
  bool with_global_script_interface = false;
  bool macos_private_api = true;
};

inline constexpr int kDefaultIconSide = 32;
inline constexpr std::size_t kDefaultIconBytes = kDefaultIconSide * kDefaultIconSide * 4;

struct Icon {
  int width = 0;
  int height = 0;
  const std::uint8_t* rgba = nullptr;  // width * height * 4 bytes, borrowed
};

struct ApplicationContext {
  AppConfig config;
  PackageInfo package;
  Icon default_window_icon;
  AssetMap assets;

  const WindowConfig* window(std::string_view label) const;
};

// The built-in window icon (32 x 32 RGBA), part of the program's read-only data.
Icon default_window_icon();

// Straight-line construction from the built-in constants; takes the embedded front-end.
// Throws only if a built-in constant were malformed (an unrecoverable start-up failure).
ApplicationContext build_application_context(AssetMap assets);

}  // namespace tavlin::manifest
