// The discovery file: where agent tools learn the bridge's port and token.
#pragma once

#include <cstdint>
#include <string>

#include "lib/result.h"

namespace tavlin::bridge {

struct BridgeDescriptor {
  std::uint16_t port = 0;
  std::string token;
  std::string version;
  std::uint32_t pid = 0;
};

// bridge.json in the user's support folder, or .tavlin-bridge.json in the working folder when
// no home folder is known. Computed afresh on every call.
std::string bridge_json_path();

// Compact JSON, keys port, token, version, pid; no white space, no trailing line break.
std::string descriptor_json(const BridgeDescriptor& descriptor);

// Writes the file in place: the folder is created owner-only when missing, the file is opened
// without following a link, created or forced to mode 0600, truncated, written and flushed to
// the device. Yields the path; the error is the operating system's.
Result<std::string> write_bridge_descriptor(const BridgeDescriptor& descriptor);

// "Permission denied (os error 13)"
std::string os_error_text(int err);

}  // namespace tavlin::bridge
