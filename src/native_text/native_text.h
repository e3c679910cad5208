// The web views' text-service defaults.
#pragma once

namespace tavlin::native_text {

// Turns continuous spell checking and grammar checking on for every web view the program
// will create. Call before any web view exists; cannot fail.
void ensure_webkit_text_defaults();

}  // namespace tavlin::native_text
