// What the shell and its web-process extension say to each other.
#pragma once

namespace tavlin::shell {

// Shell to extension, after a burst of large answers to a page: collect its garbage now.
inline constexpr const char* kCollectGarbageMessage = "tavlin:collect-garbage";
// The extension's file, in its folder.
inline constexpr const char* kWebExtensionFile = "libtavlin-web-extension.so";

}  // namespace tavlin::shell
