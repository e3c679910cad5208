#include "llm/backend_mode.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "lib/fs.h"
#include "stream_harness.h"

namespace tavlin::llm {
namespace {

using credentials::CredentialSlot;
using testing_support::ScopedEnvironment;
using testing_support::store_credential;
using testing_support::StreamHarness;

void write_mode_file(const std::optional<std::string>& text) {
  std::string path = backend_mode_path();
  if (!text) {
    std::filesystem::remove(path);
    return;
  }
  ASSERT_TRUE(fs::create_directories(std::filesystem::path(path).parent_path().string()).ok());
  ASSERT_TRUE(fs::write_file_atomic(path, *text).ok());
}

TEST(BackendMode, sources_in_order_of_precedence) {
  struct Case {
    const char* name;
    const char* env;                  // nullptr: unset
    std::optional<std::string> file;  // none: no file
    bool anthropic_key;
    bool access_code;
    const char* expected;  // "null" for no mode
  };
  const Case cases[] = {
      {"override with blanks beats the file", "  access_code_azure \t", R"({"mode":"direct_anthropic"})", true, false,
       "access_code_azure"},
      {"escaped override", "access\\u005fcode_azure", std::nullopt, false, false, "access_code_azure"},
      {"override in other case is ignored", "Direct_Anthropic", std::nullopt, false, true, "access_code_azure"},
      {"shortened override is ignored", "anthropic", R"({"mode":"access_code_azure"})", true, false,
       "access_code_azure"},
      {"blank override is ignored", "   ", std::nullopt, true, false, "direct_anthropic"},
      {"file with a further key", nullptr, R"({"mode":"direct_anthropic","note":1})", false, true, "direct_anthropic"},
      {"empty object is ignored", nullptr, "{}", false, true, "access_code_azure"},
      {"unknown mode is ignored", nullptr, R"({"mode":"local"})", false, false, "null"},
      {"repeated key is ignored", nullptr, R"({"mode":"direct_anthropic","mode":"access_code_azure"})", false, true,
       "access_code_azure"},
      {"malformed file is ignored", nullptr, "{", true, false, "direct_anthropic"},
      {"both credentials: the key wins", nullptr, std::nullopt, true, true, "direct_anthropic"},
      {"only the access code", nullptr, std::nullopt, false, true, "access_code_azure"},
      {"nothing at all", nullptr, std::nullopt, false, false, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnvironment env;
    if (c.env) setenv("TAVLIN_BACKEND_MODE", c.env, 1);
    write_mode_file(c.file);
    store_credential(CredentialSlot::AnthropicApiKey, c.anthropic_key ? std::optional<std::string>("sk-ant-k") : std::nullopt);
    store_credential(CredentialSlot::TavlinAccessCode, c.access_code ? std::optional<std::string>("code-1") : std::nullopt);
    std::string expected = std::string(c.expected) == "null" ? "null" : std::string("\"") + c.expected + "\"";
    EXPECT_EQ(to_json_text(mode_to_json(compute_initial_mode())), expected);
  }
}

TEST(BackendMode, set_backend_mode_persists_and_outranks_the_keyring) {
  ScopedEnvironment env;
  store_credential(CredentialSlot::AnthropicApiKey, std::nullopt);
  store_credential(CredentialSlot::TavlinAccessCode, std::nullopt);
  StreamHarness h;
  EXPECT_EQ(h.call("get_backend_mode"), "null");

  // Credential commands recompute the mode.
  EXPECT_EQ(h.call("set_access_code", Json{{"code", "code-1"}}), "null");
  EXPECT_EQ(h.call("get_backend_mode"), "\"access_code_azure\"");
  EXPECT_EQ(h.call("set_api_key", Json{{"key", "sk-ant-k"}}), "null");
  EXPECT_EQ(h.call("get_backend_mode"), "\"direct_anthropic\"");

  // An explicit choice is written to the file and survives a credential change.
  EXPECT_EQ(h.call("set_backend_mode", Json{{"mode", "access_code_azure"}}), "null");
  auto text = fs::read_file(backend_mode_path());
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "{\n  \"mode\": \"access_code_azure\"\n}");
  EXPECT_EQ(h.call("delete_access_code"), "null");
  EXPECT_EQ(h.call("get_backend_mode"), "\"access_code_azure\"");

  // It takes effect at once even while the override names the other mode.
  setenv("TAVLIN_BACKEND_MODE", "access_code_azure", 1);
  EXPECT_EQ(h.call("set_backend_mode", Json{{"mode", "direct_anthropic"}}), "null");
  EXPECT_EQ(h.call("get_backend_mode"), "\"direct_anthropic\"");
  unsetenv("TAVLIN_BACKEND_MODE");

  // No mode: the file goes and the keyring decides again (twice, with no file the second time).
  EXPECT_EQ(h.call("set_backend_mode", Json{{"mode", nullptr}}), "null");
  EXPECT_FALSE(fs::exists(backend_mode_path()));
  EXPECT_EQ(h.call("get_backend_mode"), "\"direct_anthropic\"");
  EXPECT_EQ(h.call("set_backend_mode"), "null");

  std::string bad = h.call("set_backend_mode", Json{{"mode", "anthropic"}});
  EXPECT_EQ(bad.rfind("invalid args `mode` for command `set_backend_mode`: unknown variant `anthropic`", 0), 0u) << bad;
  store_credential(CredentialSlot::AnthropicApiKey, std::nullopt);
}

TEST(BackendMode, a_failed_write_is_reported_and_leaves_the_mode) {
  ScopedEnvironment env;
  StreamHarness h;
  h.registry().router().set_mode(BackendMode::DirectAnthropic);
  // A file where the folder should be makes the folder impossible to create.
  ASSERT_TRUE(fs::write_file_atomic(env.dir() + "/data", "x").ok());
  std::string answer = h.call("set_backend_mode", Json{{"mode", "access_code_azure"}});
  EXPECT_NE(answer, "null");
  EXPECT_EQ(h.call("get_backend_mode"), "\"direct_anthropic\"");
}

TEST(BackendMode, without_a_home_folder_the_file_is_in_the_working_folder) {
  ScopedEnvironment env;
  std::string saved_home = getenv("HOME") ? getenv("HOME") : "";
  auto saved_cwd = std::filesystem::current_path();
  unsetenv("HOME");
  unsetenv("XDG_DATA_HOME");
  std::filesystem::current_path(env.dir());
  EXPECT_EQ(backend_mode_path(), ".tavlin-backend-mode.json");
  EXPECT_TRUE(write_persisted_mode(BackendMode::DirectAnthropic).ok());
  EXPECT_EQ(*fs::read_file(env.dir() + "/.tavlin-backend-mode.json"), "{\n  \"mode\": \"direct_anthropic\"\n}");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(env.dir()), {}), 1);  // no folders made
  EXPECT_EQ(*read_persisted_mode(), BackendMode::DirectAnthropic);
  EXPECT_TRUE(write_persisted_mode(std::nullopt).ok());
  EXPECT_TRUE(write_persisted_mode(std::nullopt).ok());  // already gone: still success
  std::filesystem::current_path(saved_cwd);
  if (!saved_home.empty()) setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
}  // namespace tavlin::llm
