#include "llm/azure_config.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tavlin::llm {
namespace {

struct EnvVars {
  EnvVars(const char* resource, const char* deployment, const char* version) {
    set("TAVLIN_AZURE_OPENAI_RESOURCE", resource);
    set("TAVLIN_AZURE_OPENAI_DEPLOYMENT", deployment);
    set("TAVLIN_AZURE_OPENAI_API_VERSION", version);
  }
  ~EnvVars() {
    unsetenv("TAVLIN_AZURE_OPENAI_RESOURCE");
    unsetenv("TAVLIN_AZURE_OPENAI_DEPLOYMENT");
    unsetenv("TAVLIN_AZURE_OPENAI_API_VERSION");
  }
  static void set(const char* name, const char* value) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
};

TEST(AzureRouteConfig, overrides_must_pass_their_character_rules) {
  struct Case {
    const char* resource;
    const char* deployment;
    const char* version;
    bool present;
    std::string resource_out, deployment_out, version_out;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, false, "", "", ""},
      {"  my-resource  ", "gpt-5.1-mini_x", nullptr, true, "my-resource", "gpt-5.1-mini_x", "2024-10-21"},
      {"res", "dep", "2025-04-01-preview", true, "res", "dep", "2025-04-01-preview"},
      {"res", "dep", "2025.04", true, "res", "dep", "2024-10-21"},
      {"res", "dep", "   ", true, "res", "dep", "2024-10-21"},
      {"my.resource", "dep", nullptr, false, "", "", ""},  // a bad resource discards the deployment too
      {"res", "._-", nullptr, false, "", "", ""},
      {"res", "a/b", nullptr, false, "", "", ""},
      {"res", "a b", nullptr, false, "", "", ""},
      {"res", "d\xC3\xA9p", nullptr, false, "", "", ""},
      {"", "dep", nullptr, false, "", "", ""},
      {"res", nullptr, nullptr, false, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.resource ? c.resource : "(unset)") + " / " + (c.deployment ? c.deployment : "(unset)"));
    EnvVars env(c.resource, c.deployment, c.version);
    auto config = azure_route_config_from_env();
    ASSERT_EQ(config.has_value(), c.present);
    if (!config) continue;
    EXPECT_EQ(config->resource, c.resource_out);
    EXPECT_EQ(config->deployment, c.deployment_out);
    EXPECT_EQ(config->api_version, c.version_out);
    EXPECT_FALSE(config->base_url);
    EXPECT_FALSE(config->credential);
  }
}

TEST(AzureRouteConfig, gateway_base_has_exactly_one_slash_before_the_passthrough) {
  EXPECT_EQ(gateway_base_url("https://h.example"), "https://h.example/ai/passthrough");
  EXPECT_EQ(gateway_base_url("https://h.example//"), "https://h.example/ai/passthrough");
  EXPECT_EQ(gateway_base_url("http://127.0.0.1:9/base/"), "http://127.0.0.1:9/base/ai/passthrough");
}

}  // namespace
}  // namespace tavlin::llm
