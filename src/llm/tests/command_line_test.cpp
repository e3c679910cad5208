// The model stream through the tavlin-cmd tool, as a developer checks it by hand.
#include <gtest/gtest.h>

#include <cstdio>

#include "stream_harness.h"

namespace tavlin::llm {
namespace {

using testing_support::ScopedEnvironment;
using testing_support::store_credential;

std::vector<std::string> run_lines(const std::string& command) {
  std::vector<std::string> lines;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return lines;
  std::string current;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) current.append(buf, n);
  pclose(p);
  std::size_t start = 0;
  while (start < current.size()) {
    std::size_t nl = current.find('\n', start);
    if (nl == std::string::npos) nl = current.size();
    lines.push_back(current.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

TEST(CommandLine, tavlin_cmd_prints_the_translated_gateway_events) {
  ScopedEnvironment env;
  store_credential(credentials::CredentialSlot::TavlinAccessCode, std::string("code-1"));
  testing::FakeServer server([](const testing::FakeRequest&) { return fakes::play(fakes::responses_text()); });
  std::string command = "TAVLIN_BACKEND_MODE=access_code_azure TAVLIN_SYNC_SERVER_URL=" + server.base_url() +
                        " timeout 20 " TAVLIN_CMD " call_llm_stream "
                        "'{\"surfaceId\":\"chat-default\",\"request\":{\"messages\":[{\"role\":\"user\",\"content\":\"Hi\"}]},"
                        "\"streamId\":\"s1\",\"onEvent\":\"__CHANNEL__:1\"}' 2>/dev/null";
  auto lines = run_lines(command);
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[1], R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})");
  EXPECT_EQ(lines[6], R"({"type":"message_stop"})");
  EXPECT_EQ(lines[7], R"({"type":"message_stop"})");
  EXPECT_EQ(lines[8], "null");
  EXPECT_EQ(server.request_count(), 1u);
}

}  // namespace
}  // namespace tavlin::llm
