// Settings of the gateway route: the deployment (and the resource and API version it is
// carried with) from three development overrides, and the gateway's base address.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavlin::llm {

inline constexpr const char* kDefaultAzureResource = "gateway";
inline constexpr const char* kDefaultAzureDeployment = "default";
inline constexpr const char* kDefaultAzureApiVersion = "2024-10-21";
inline constexpr const char* kGatewayPassthroughPath = "/ai/passthrough";
inline constexpr const char* kResponsesPath = "/openai/v1/responses";

struct AzureRouteConfig {
  std::string resource;
  std::string deployment;
  std::string api_version;
  std::optional<std::string> base_url;    // never set from the environment
  std::optional<std::string> credential;  // never set from the environment
};

// Letters, digits, "_" and "-", at least one character.
bool is_safe_resource_segment(std::string_view s);
// Letters, digits, ".", "_" and "-", with at least one letter or digit.
bool is_safe_deployment_segment(std::string_view s);

// The variable trimmed, when set, UTF-8, not blank and passing the rule.
std::optional<std::string> read_required_safe_env(const char* name, bool (*rule)(std::string_view));

// Present only when both the resource and the deployment overrides are valid.
std::optional<AzureRouteConfig> azure_route_config_from_env();

// The hosted-service address without trailing "/" followed by "/ai/passthrough".
std::string gateway_base_url(std::string_view hosted_service_url);

}  // namespace tavlin::llm
