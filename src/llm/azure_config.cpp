#include "llm/azure_config.h"

#include <cstdlib>

#include "lib/text.h"

namespace tavlin::llm {
namespace {
bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
}  // namespace

bool is_safe_resource_segment(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_ascii_alnum(c) && c != '_' && c != '-') return false;
  return true;
}

bool is_safe_deployment_segment(std::string_view s) {
  bool has_alnum = false;
  for (char c : s) {
    if (is_ascii_alnum(c))
      has_alnum = true;
    else if (c != '.' && c != '_' && c != '-')
      return false;
  }
  return has_alnum;
}

std::optional<std::string> read_required_safe_env(const char* name, bool (*rule)(std::string_view)) {
  const char* raw = std::getenv(name);
  if (!raw) return std::nullopt;
  std::string_view value(raw);
  if (!text::is_valid_utf8(value)) return std::nullopt;
  std::string_view trimmed = text::trim(value);
  if (trimmed.empty() || !rule(trimmed)) return std::nullopt;
  return std::string(trimmed);
}

std::optional<AzureRouteConfig> azure_route_config_from_env() {
  auto resource = read_required_safe_env("TAVLIN_AZURE_OPENAI_RESOURCE", is_safe_resource_segment);
  if (!resource) return std::nullopt;
  auto deployment = read_required_safe_env("TAVLIN_AZURE_OPENAI_DEPLOYMENT", is_safe_deployment_segment);
  if (!deployment) return std::nullopt;
  auto version = read_required_safe_env("TAVLIN_AZURE_OPENAI_API_VERSION", is_safe_resource_segment);
  return AzureRouteConfig{*resource, *deployment, version.value_or(kDefaultAzureApiVersion), std::nullopt,
                          std::nullopt};
}

std::string gateway_base_url(std::string_view hosted_service_url) {
  std::string_view base = hosted_service_url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + kGatewayPassthroughPath;
}

}  // namespace tavlin::llm
