// What the shell and its web-process extension say to each other.
#pragma once

namespace tavlin::shell {

// Shell to extension, after a burst of large answers to a page: collect its garbage now.
inline constexpr const char* kCollectGarbageMessage = "tavlin:collect-garbage";
// Shell to extension, once a page's start has settled: drop the compiled code of the web
// process's scripts (each function is compiled again when it next runs), then collect as above.
inline constexpr const char* kStartSettledMessage = "tavlin:start-settled";
// The extension's file, in its folder.
inline constexpr const char* kWebExtensionFile = "libtavlin-web-extension.so";

}  // namespace tavlin::shell
