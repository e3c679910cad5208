/*
 * Checks that the window exists first, so an unknown label fails before any material is applied.
 */
#include "vibrancy/vibrancy.h"

namespace tavlin::vibrancy {

Status apply_window_vibrancy(App& app, std::string_view label) {
  if (!app.windows().exists(label)) return Err("Window " + std::string(label) + " not found");
  return app.windows().apply_material(label, kHudMaterial);
}

}  // namespace tavlin::vibrancy
