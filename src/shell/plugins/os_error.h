// The text of an operating-system error as pages expect it:
// "No such file or directory (os error 2)".
#pragma once

#include <cstring>
#include <string>

namespace tavlin::shell::plugins {

inline std::string os_error_text(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

}  // namespace tavlin::shell::plugins
