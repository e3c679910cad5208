// The translucent window material behind both windows' pages.
#pragma once

#include <string_view>

#include "lib/app.h"
#include "lib/result.h"

namespace tavlin::vibrancy {

// A dark, heads-up-display tint that looks the same whether or not the window has focus, with
// rounded corners where the window draws no frame of its own.
inline constexpr WindowMaterial kHudMaterial{30, 30, 32, 0.82, 12.0};

// Main thread. "Window <label> not found" when there is no such window; otherwise the
// platform's text when the material cannot be applied.
Status apply_window_vibrancy(App& app, std::string_view label);

}  // namespace tavlin::vibrancy
