// Which model service answers: the writer's own Anthropic key or the hosted gateway unlocked
// with the access code. The mode comes from, in order: TAVLIN_BACKEND_MODE, the backend-mode
// file, and the credentials present in the keyring.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/json.h"
#include "lib/result.h"

namespace tavlin::llm {

enum class BackendMode { DirectAnthropic, AccessCodeAzure };

// "direct_anthropic" or "access_code_azure".
const char* mode_name(BackendMode mode);
// Exact match of a mode name.
std::optional<BackendMode> parse_mode_name(std::string_view name);
// The mode name, or null.
Json mode_to_json(std::optional<BackendMode> mode);

inline constexpr const char* kBackendModeEnv = "TAVLIN_BACKEND_MODE";
inline constexpr const char* kBackendModeFileName = "backend-mode.json";
// Used, relative to the working folder, when there is no home folder to put the file in.
inline constexpr const char* kBackendModeFallbackPath = ".tavlin-backend-mode.json";

// TAVLIN_BACKEND_MODE trimmed and read as the body of a JSON string literal; none unless it
// then names a mode exactly.
std::optional<BackendMode> env_override();

std::string backend_mode_path();

// None when the file does not exist; an error for any other read failure or a malformed file.
Result<std::optional<BackendMode>> read_persisted_mode();
// With a mode: creates the folders and writes {"mode": name}; without: deletes the file
// (a missing file is success).
Status write_persisted_mode(std::optional<BackendMode> mode);

// The file text as written: two-space indent, no trailing newline.
std::string persisted_mode_text(BackendMode mode);

// Override, else file, else Anthropic key present, else access code present, else none.
// Every source is consulted each time; errors of any source count as its absence.
std::optional<BackendMode> compute_initial_mode();

}  // namespace tavlin::llm
