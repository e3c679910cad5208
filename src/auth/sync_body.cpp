#include "auth/sync_body.h"

#include <chrono>
#include <memory>

#include "auth/auth.h"
#include "lib/credentials/credentials.h"
#include "lib/crypto.h"
#include "lib/json.h"
#include "lib/text.h"
#include "shell/plugin_api.h"

namespace tavlin::auth {
namespace {

// A stalled service fails the download instead of holding it for good; a slow one that keeps
// sending is given all the time it needs.
constexpr std::chrono::seconds kIdleTimeout{60};
// An error answer is read for its message only this far.
constexpr std::size_t kErrorBodyMax = 64 * 1024;

}  // namespace

Status fetch_sync_body_from(http::Client& client, const std::string& base_url, const std::string& bearer,
                            const std::string& workspace_id, const std::string& body_hash, const shell::SyncBodySink& sink) {
  std::string base = base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string url =
      base + "/body?workspace_id=" + text::percent_encode(workspace_id) + "&body_hash=" + text::percent_encode(body_hash);
  if (!http::is_fetchable_url(url, /*loopback_only_http=*/true))
    return Err(std::string("the sync service address is not https (plain http only on this machine)"));
  http::Request request;
  request.url = url;
  request.headers.emplace_back("authorization", "Bearer " + bearer);
  request.request_id = crypto::uuid_v7();
  request.idle_timeout = kIdleTimeout;
  // Only an error answer is kept, for its message; a body goes to the sink as it arrives.
  std::string body;
  long status = 0;
  auto streamed = client.stream(request,
                                http::StreamHandlers{
                                    [&](long s, const http::Headers&) {
                                      status = s;
                                      return true;
                                    },
                                    [&](std::string_view chunk) {
                                      if (status >= 200 && status <= 299) return sink(chunk);
                                      if (body.size() < kErrorBodyMax) body.append(chunk.substr(0, kErrorBodyMax - body.size()));
                                      return true;
                                    },
                                });
  if (!streamed) return Err("downloading the body failed: " + streamed.error().message);
  if (status >= 200 && status <= 299 && streamed->stopped_by_handler) return Err(std::string("downloading the body stopped"));
  if (status == 404) return Err(std::string(shell::kSyncBodyMissing) + ": " + body_hash);
  if (status < 200 || status > 299) {
    // The service's error answer names what went wrong, as the page shows it.
    std::string message = "HTTP " + std::to_string(status);
    auto parsed = parse_json(body);
    if (parsed && parsed->is_object()) {
      auto it = parsed->find("message");
      if (it != parsed->end() && it->is_string()) message = it->get<std::string>();
    }
    return Err(message);
  }
  return {};
}

Status fetch_sync_body(App& app, const std::string& workspace_id, const std::string& body_hash, const shell::SyncBodySink& sink) {
  auto state = app.states().get<AuthState>();
  if (!state) return Err(std::string("not signed in"));
  auto bearer = state->tokens.get_bearer();
  if (!bearer) return Err(bearer.error().text());
  if (!*bearer) return Err(std::string("not signed in"));
  static const Result<std::shared_ptr<http::Client>> client = http::Client::create(http::connector_client_options());
  if (!client) return Err("building the sync HTTP client failed: " + client.error());
  return fetch_sync_body_from(**client, credentials::resolve_sync_server_url(), **bearer, workspace_id, body_hash, sink);
}

}  // namespace tavlin::auth
