#include "llm/backend_mode.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/credentials/credentials.h"
#include "lib/fs.h"
#include "lib/text.h"
#include "shell/paths.h"

namespace tavlin::llm {

const char* mode_name(BackendMode mode) {
  return mode == BackendMode::DirectAnthropic ? "direct_anthropic" : "access_code_azure";
}

std::optional<BackendMode> parse_mode_name(std::string_view name) {
  if (name == "direct_anthropic") return BackendMode::DirectAnthropic;
  if (name == "access_code_azure") return BackendMode::AccessCodeAzure;
  return std::nullopt;
}

Json mode_to_json(std::optional<BackendMode> mode) {
  if (!mode) return Json(nullptr);
  return Json(mode_name(*mode));
}

std::optional<BackendMode> env_override() {
  const char* raw = std::getenv(kBackendModeEnv);
  if (!raw) return std::nullopt;
  std::string_view value(raw);
  if (!text::is_valid_utf8(value)) return std::nullopt;
  std::string_view trimmed = text::trim(value);
  if (trimmed.empty()) return std::nullopt;
  auto decoded = parse_json("\"" + std::string(trimmed) + "\"");
  if (!decoded || !decoded->is_string()) return std::nullopt;
  return parse_mode_name(decoded->get_ref<const std::string&>());
}

std::string backend_mode_path() {
  if (auto dir = paths::tavlin_support_dir()) return paths::join(*dir, kBackendModeFileName);
  return kBackendModeFallbackPath;
}

Result<std::optional<BackendMode>> read_persisted_mode() {
  std::string path = backend_mode_path();
  if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) return std::optional<BackendMode>{};
  auto bytes = fs::read_file(path);
  if (!bytes) {
    if (errno == ENOENT) return std::optional<BackendMode>{};
    return Err(bytes.error());
  }
  auto parsed = TRY(parse_json_strict(*bytes));
  if (!parsed.is_object()) return Err("invalid type: " + describe_json_value(parsed) + ", expected struct PersistedMode");
  auto it = parsed.find("mode");
  if (it == parsed.end()) return Err(std::string("missing field `mode`"));
  if (!it->is_string()) return Err("invalid type: " + describe_json_value(*it) + ", expected a mode name");
  const auto& name = it->get_ref<const std::string&>();
  auto mode = parse_mode_name(name);
  if (!mode)
    return Err("unknown variant `" + name + "`, expected `direct_anthropic` or `access_code_azure`");
  return std::optional<BackendMode>{*mode};
}

std::string persisted_mode_text(BackendMode mode) {
  return std::string("{\n  \"mode\": \"") + mode_name(mode) + "\"\n}";
}

Status write_persisted_mode(std::optional<BackendMode> mode) {
  std::string path = backend_mode_path();
  if (!mode) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
    return Err(std::string(std::strerror(errno)));
  }
  auto slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) TRY_STATUS(fs::create_directories(path.substr(0, slash), 0777));
  return fs::write_file_atomic(path, persisted_mode_text(*mode));
}

std::optional<BackendMode> compute_initial_mode() {
  using credentials::CredentialSlot;
  auto override_mode = env_override();
  auto persisted = read_persisted_mode();
  std::optional<BackendMode> file_mode = persisted ? *persisted : std::nullopt;
  auto anthropic = credentials::has_api_key_for(CredentialSlot::AnthropicApiKey);
  auto access = credentials::has_api_key_for(CredentialSlot::TavlinAccessCode);
  bool has_anthropic = anthropic && *anthropic;
  bool has_access = access && *access;
  if (override_mode) return override_mode;
  if (file_mode) return file_mode;
  if (has_anthropic) return BackendMode::DirectAnthropic;
  if (has_access) return BackendMode::AccessCodeAzure;
  return std::nullopt;
}

}  // namespace tavlin::llm
