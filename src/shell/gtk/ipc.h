// The IPC envelope and the scripts that carry answers, events and channel messages into a
// page. No GTK here, so the rules are testable without a display.
//
// Page -> native: the injected script posts the JSON text {id, cmd, args, key}, where key is
// the per-process page key that only the injected script of the app's own top-level pages
// holds. Native -> page: window.__TAVLIN_IPC__.__settle(id, ok, value) (a large value as
// __settleJson(id, ok, jsonText)), __event(name, payload) and __channel(channelId, seq, message).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json.h"
#include "lib/result.h"

namespace tavlin::shell::ipc {

inline constexpr std::string_view kScheme = "tavlin-app";
inline constexpr std::string_view kOrigin = "tavlin-app://localhost";
// Every scheme the shell serves from the app itself: the pages' content policy allows them.
inline constexpr std::string_view kAppSchemes[] = {kScheme};
inline constexpr std::string_view kMessageHandler = "tavlin";
inline constexpr std::string_view kEmitCommand = "plugin:event|emit";
inline constexpr std::string_view kEmitToCommand = "plugin:event|emit_to";

// True for "tavlin-app://localhost" and every URL under "tavlin-app://localhost/".
bool is_app_url(std::string_view url);
// The page URL of a front-end page ("index.html" -> "tavlin-app://localhost/index.html").
std::string app_page_url(std::string_view page);

// The Content-Security-Policy of the app's pages: images, media and connections only from the
// app itself (its schemes, data: and blob:), styles and fonts only from its schemes (inline
// styles, and fonts as data:, too), no frames or plug-in objects; a text or a model
// answer on a page can then never make the page fetch from elsewhere. `connect_urls` are the
// remote services the pages call themselves (the hosted service): their origins, and the
// WebSocket form of each, are allowed for connections only.
std::string content_security_policy(const std::vector<std::string>& connect_urls);

struct Envelope {
  std::uint64_t id = 0;
  std::string cmd;
  Json args = Json::object();
  std::string key;
};

struct EnvelopeError {
  std::optional<std::uint64_t> id;  // when the message named one, the error is answered to it
  std::string key;                  // the page key, when the message carried one
  std::string message;
};

// Reads one posted message. A missing args is an empty record; any other args value is passed
// on as sent (the command's readers then refuse it).
Result<Envelope, EnvelopeError> parse_envelope(std::string_view text);

struct PluginCommand {
  std::string service;
  std::string command;
};
// "plugin:<service>|<command>" with both parts non-empty; none for anything else.
std::optional<PluginCommand> split_plugin_command(std::string_view cmd);

// Event names: non-empty, only letters, digits, "-", "/", ":" and "_".
bool is_valid_event_name(std::string_view name);

// A JSON value as a script literal (ASCII only, so U+2028 and friends cannot end a line).
std::string script_literal(const Json& value);

std::string settle_script(std::uint64_t id, bool ok, const Json& value);

// A large answer as a call of a function whose body never changes, with the answer's JSON text
// as an argument: every script handed to a page stays in its engine's compiled-code cache (up
// to 16 MB of them), so answers of thousands of files sent as scripts would be kept there.
struct SettleCall {
  std::uint64_t id;
  bool ok;
  std::string json;
};
// The body of a SettleCall: its parameters are the texts `id` (digits), `ok` ("1" or "0") and
// `json`.
extern const std::string_view kSettleCallBody;
// The call for an answer large enough to go as one; none for a small answer (a script then).
std::optional<SettleCall> settle_call(std::uint64_t id, bool ok, const Json& value);
std::string event_script(std::string_view event, const Json& payload);
std::string channel_script(std::uint64_t channel, std::uint64_t seq, const Json& message);

// The script injected at document start into the top frame of the app's pages.
std::string page_script(std::string_view window_label, std::string_view key);

// The path of a scheme request as an asset path: percent-decoded, "/" for an empty path.
std::string asset_path(std::string_view request_path);

// File bytes travel between a page and the file-system service as raw request and response
// bodies on the app's own origin, not as JSON: a POST to
//   tavlin-app://localhost/__bytes/<command>?path=<percent-encoded absolute path>
// with the page key in kBytesKeyHeader, the bytes to write as the body, and the file's bytes
// (or the error text) as the answer.
inline constexpr std::string_view kBytesPrefix = "tavlin-app://localhost/__bytes/";
inline constexpr std::string_view kBytesKeyHeader = "X-Tavlin-Key";

struct BytesRequest {
  std::string command;  // "read_file", "write_file", "write_atomic" or "write_sync_body"
  std::string path;
  // The query's other parameters, decoded, in order (the first "path" is the path).
  std::vector<std::pair<std::string, std::string>> params;
};

// None for a URL that is not under kBytesPrefix (an asset); otherwise the request, or the
// reason it cannot be read.
std::optional<Result<BytesRequest>> parse_bytes_request(std::string_view url);

// What a bytes request's caller is checked as. The page key, which only the injected script of
// the app's own top-level pages holds, a POST, a web view showing one of the app's pages and
// an Origin header (when sent) of the app's own origin make it the app's own origin; anything
// else answers the origin the request names ("null" when none), which no grant covers, so the
// permission check refuses it as it refuses any page of another origin.
struct BytesCaller {
  std::string_view method;
  std::string_view page_url;                  // the web view's current page; empty when none
  std::optional<std::string_view> origin;     // the Origin header
  std::optional<std::string_view> key;        // the kBytesKeyHeader header
};
std::string bytes_caller_origin(const BytesCaller& caller, std::string_view page_key);

}  // namespace tavlin::shell::ipc
