#include <gtest/gtest.h>

#include "auth/sync_body.h"
#include "shell/plugin_api.h"
#include "fake_server.h"

namespace tavlin::auth {
namespace {

using testing::FakeRequest;
using testing::FakeResponse;
using testing::FakeServer;

std::shared_ptr<http::Client> client() { return *http::Client::create(http::connector_client_options()); }

// The body as the download hands it over, piece by piece.
struct Collected {
  std::string bytes;
  shell::SyncBodySink sink() {
    return [this](std::string_view piece) {
      bytes.append(piece);
      return true;
    };
  }
};

// The download asks the configured service, and only it, for the named body with the session's
// bearer, and answers its bytes or the service's reason; the bearer never shows in an answer.
TEST(SyncBody, downloads_a_body_from_the_configured_service_with_the_bearer) {
  std::string body(1 << 20, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i % 253);
  FakeServer server([&](const FakeRequest& r) {
    if (r.path() != "/v1/body") return FakeResponse{404, {}, "{}"};
    if (r.query().find("body_hash=held") != std::string::npos) return FakeResponse{200, {}, body};
    if (r.query().find("body_hash=gone") != std::string::npos)
      return FakeResponse{404, {}, R"({"code":"not_found","message":"no such body","request_id":"r"})"};
    return FakeResponse{403, {}, R"({"code":"forbidden","message":"not a member","request_id":"r"})"};
  });
  auto c = client();
  const std::string base = server.base_url() + "/v1/";
  Collected got_body;
  auto got = fetch_sync_body_from(*c, base, "secret-token", "ws 1&x=2", "held", got_body.sink());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got_body.bytes, body);
  auto sent = server.requests().back();
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.target, "/v1/body?workspace_id=ws%201%26x%3D2&body_hash=held");
  EXPECT_EQ(sent.header("authorization"), "Bearer secret-token");
  EXPECT_TRUE(sent.header("x-request-id"));

  auto gone = fetch_sync_body_from(*c, base, "secret-token", "ws-1", "gone", Collected{}.sink());
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), std::string(shell::kSyncBodyMissing) + ": gone");
  auto refused = fetch_sync_body_from(*c, base, "secret-token", "ws-1", "other", Collected{}.sink());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "not a member");
  auto down = fetch_sync_body_from(*c, "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port()),
                                   "secret-token", "ws-1", "held", Collected{}.sink());
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().find("secret-token"), std::string::npos);
  // A sink that takes no more stops the download, which then fails.
  auto stopped = fetch_sync_body_from(*c, base, "secret-token", "ws-1", "held", [](std::string_view) { return false; });
  ASSERT_FALSE(stopped);
  // The bearer goes over https only, or plain http to this machine.
  auto plain = fetch_sync_body_from(*c, "http://sync.example.org", "secret-token", "ws-1", "held", Collected{}.sink());
  ASSERT_FALSE(plain);
  EXPECT_NE(plain.error().find("not https"), std::string::npos);
}

}  // namespace
}  // namespace tavlin::auth
