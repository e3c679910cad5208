// Bodies of the hosted sync service downloaded on the native side, so a large file pulled by
// sync never passes through a page: always from the configured service address, always with
// the signed-in session's bearer.
#pragma once

#include <string>

#include "http/http.h"
#include "lib/app.h"
#include "lib/result.h"
#include "shell/plugin_api.h"

namespace tavlin::auth {

// GET <base>/body?workspace_id=…&body_hash=… with "Bearer <token>". The body's bytes go to
// `sink` as they arrive (a false answer stops the download, which then fails); an error
// beginning with shell::kSyncBodyMissing ("sync body missing") for a 404; otherwise the
// service's own message or "HTTP <status>". The bearer is only sent over https (plain http only
// to this machine) and never appears in an error or the log.
Status fetch_sync_body_from(http::Client& client, const std::string& base_url, const std::string& bearer,
                            const std::string& workspace_id, const std::string& body_hash, const shell::SyncBodySink& sink);

// The same from resolve_sync_server_url() with the session's bearer (refreshed when due); a
// task's thread. "not signed in" without a session.
Status fetch_sync_body(App& app, const std::string& workspace_id, const std::string& body_hash, const shell::SyncBodySink& sink);

}  // namespace tavlin::auth
