// The "Report a problem" mail link: support address, program version, system version and
// the log folder, ready for the writer's mail program.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "lib/result.h"

namespace tavlin::support {

inline constexpr const char* kSupportAddress = "support@morva.app";
inline constexpr const char* kProgramVersion = "0.1.8";

// The system version: PRETTY_NAME of /etc/os-release with the kernel release, or an error.
Result<std::string> read_system_version(const std::string& os_release_path = "/etc/os-release");

// "mailto:<address>?subject=...&body=..." with every byte other than an ASCII letter or digit
// percent-encoded. Never fails: an unknown system version is logged and shown as "unknown".
std::string build_support_mailto();
std::string build_support_mailto_with(const std::function<Result<std::string>()>& system_version,
                                      const std::string& log_folder);

// The log folder as the writer sees it ("~/..." under the home folder).
std::string display_log_folder();

}  // namespace tavlin::support
