/*
 * Builds the scripts and parses the messages that a web page and the native shell exchange, and
 * decides which addresses and requests count as the app's own. page_script fills in the script
 * that defines the page's __TAVLIN_IPC__ object; its calls post JSON that parse_envelope reads,
 * and answers return as script text from settle_script or settle_call, matched to the waiting
 * promise by id. Events and channel messages also go through guarded_call, channel ones with a
 * sequence number by which the page restores their order. File contents bypass that JSON: the page
 * fetches an address that parse_bytes_request takes apart, and bytes_caller_origin judges the
 * sender. These functions keep no state between calls; waiting calls, listeners and channels live
 * in the page.
 */
#include "shell/gtk/ipc.h"

#include <cctype>
#include <optional>
#include <utility>

#include "lib/crypto.h"
#include "lib/text.h"

namespace tavlin::shell::ipc {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";
constexpr std::string_view kAccessor = "window.__TAVLIN_IPC__";
// Answers whose literal is at least this long travel as JSON text.
constexpr std::size_t kJsonTextMin = 1024;

// Runs one delivery so that a failure in it cannot stop the deliveries batched after it.
std::string guarded_call(std::string_view method, const std::string& arguments) {
  // The arguments are pasted in unescaped, so callers must pass finished script literals joined by
  // commas. The && test makes the delivery do nothing in a page where the page script returned
  // early and defined no object. For example, settling call 7 with [1] gives
  // try{window.__TAVLIN_IPC__&&window.__TAVLIN_IPC__.__settle(7,true,[1])}catch(e){} and a
  // newline.
  std::string out = "try{";
  out += kAccessor;
  out += "&&";
  out += kAccessor;
  out += ".";
  out += method;
  out += "(";
  out += arguments;
  out += ")}catch(e){}\n";
  return out;
}

// The page side of the IPC. @LABEL@ and @KEY@ are replaced with script literals.
constexpr std::string_view kPageScript = R"js((function () {
  'use strict';
  if (window.top !== window) return;
  if (location.protocol !== 'tavlin-app:' || location.host !== 'localhost') return;
  if (Object.prototype.hasOwnProperty.call(window, '__TAVLIN_IPC__')) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.tavlin;
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var LABEL = @LABEL@;
  var KEY = @KEY@;
  // Numbering starts at a random point on every page load, so an answer or channel message
  // meant for the page before a reload can never be taken for one of this page's calls.
  var start = function () { return 1 + Math.floor(Math.random() * 0x10000000000); };
  var nextId = start();
  var nextChannel = start();
  var pending = new Map();
  var listeners = new Map();
  var channels = new Map();
  // File bytes go as raw request and response bodies (see kBytesPrefix), with the page key in
  // a header. The page's own fetch carries them, so they show wherever the page's requests are
  // watched; a request that does not come from this page is refused by the shell, key or not.
  var encode = encodeURIComponent;
  var BYTES = @BYTES@;
  var KEY_HEADER = @KEY_HEADER@;

  function text(error) {
    return String(error && error.message ? error.message : error);
  }

  function settle(id, ok, value) {
    var entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    if (ok) entry.resolve(value);
    else entry.reject(value);
  }

  function send(cmd, args) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      var message;
      try {
        message = stringify({ id: id, cmd: String(cmd), args: args === undefined ? {} : args, key: KEY });
      } catch (error) {
        reject(text(error));
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        post(message);
      } catch (error) {
        pending.delete(id);
        reject(text(error));
      }
    });
  }

  // Resolves with the answer's bytes (an ArrayBuffer) or rejects with the error text.
  function bytes(command, path, body, query) {
    if (typeof window.fetch !== 'function') return Promise.reject('file bytes cannot be sent from this page');
    var headers = {};
    headers[KEY_HEADER] = KEY;
    var init = { method: 'POST', headers: headers, cache: 'no-store' };
    if (body !== undefined) init.body = body;
    return window.fetch(BYTES + command + '?path=' + encode(String(path)) + (query || ''), init).then(
      function (response) {
        if (response.ok) return response.arrayBuffer();
        return response.text().then(function (message) { throw message; });
      },
      function (error) { throw text(error); });
  }

  var api = {
    windowLabel: LABEL,
    readFile: function (path) {
      return bytes('read_file', path).then(function (buffer) { return new Uint8Array(buffer); });
    },
    writeFile: function (path, data, options) {
      var atomic = Boolean(options && options.atomic);
      return bytes(atomic ? 'write_atomic' : 'write_file', path, data).then(function () {});
    },
    // Lands a body of the hosted sync service at the path without its bytes entering the page;
    // resolves with the number of bytes written.
    pullSyncBody: function (path, workspaceId, bodyHash, relativePath, bodySize) {
      var query = '&workspace_id=' + encode(String(workspaceId)) + '&body_hash=' + encode(String(bodyHash));
      if (relativePath) query += '&relative_path=' + encode(String(relativePath));
      if (bodySize) query += '&body_size=' + encode(String(bodySize));
      return bytes('write_sync_body', path, undefined, query).then(function (buffer) {
        return Number(new TextDecoder().decode(buffer));
      });
    },
    invoke: function (cmd, args) {
      return send(cmd, args);
    },
    listen: function (event, handler) {
      var set = listeners.get(event);
      if (!set) {
        set = new Set();
        listeners.set(event, set);
      }
      var entry = function (payload) { handler(payload); };
      set.add(entry);
      return function () {
        set.delete(entry);
        if (set.size === 0 && listeners.get(event) === set) listeners.delete(event);
      };
    },
    emit: function (event, payload, target) {
      var args = { event: event, payload: payload === undefined ? null : payload };
      var cmd = 'plugin:event|emit';
      if (target !== undefined && target !== null) {
        args.target = target;
        cmd = 'plugin:event|emit_to';
      }
      return send(cmd, args).then(function () {});
    },
    channel: function (onMessage) {
      var id = nextChannel++;
      channels.set(id, { next: 0, held: new Map(), onMessage: onMessage });
      return { id: id, toJSON: function () { return '__CHANNEL__:' + id; } };
    },
    __settle: settle,
    __settleJson: function (id, ok, json) {
      var value;
      try {
        value = parse(json);
      } catch (error) {
        settle(id, false, text(error));
        return;
      }
      settle(id, ok, value);
    },
    __event: function (event, payload) {
      var set = listeners.get(event);
      if (!set) return;
      Array.from(set).forEach(function (handler) {
        try {
          handler(payload);
        } catch (error) {
          console.error(error);
        }
      });
    },
    __channel: function (channelId, seq, message) {
      var channel = channels.get(channelId);
      if (!channel || seq < channel.next) return;
      channel.held.set(seq, message);
      while (channel.held.has(channel.next)) {
        var next = channel.held.get(channel.next);
        channel.held.delete(channel.next);
        channel.next++;
        try {
          if (typeof channel.onMessage === 'function') channel.onMessage(next);
        } catch (error) {
          console.error(error);
        }
      }
    },
  };
  Object.defineProperty(window, '__TAVLIN_IPC__', {
    value: Object.freeze(api),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
)js";

// The token must not be empty: an empty one matches at every position and the loop would not end.
void replace_all(std::string& text, std::string_view token, const std::string& with) {
  // The search resumes after the inserted text, so a replacement that itself contains the token is
  // not expanded again.
  for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + with.size()))
    text.replace(at, token.size(), with);
}

}  // namespace

// A matching prefix is not enough: the origin must be the whole address or be followed by '/'.
// Otherwise a longer host name or an added port that merely begins with the same text would pass.
// The comparison is case-sensitive.
bool is_app_url(std::string_view url) {
  if (url.substr(0, kOrigin.size()) != kOrigin) return false;
  if (url.size() == kOrigin.size()) return true;
  return url[kOrigin.size()] == '/';
}

namespace {
// "scheme://authority" of an http, https, ws or wss address; none for anything else.
std::optional<std::pair<std::string, std::string>> web_origin(std::string_view url) {
  // Reduces an address to what a policy source needs, dropping path, query and fragment. The
  // scheme is lowercased before it is compared, so "WSS" is accepted and returned as "wss"; the
  // authority keeps its case.
  auto colon = url.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  std::string scheme(url.substr(0, colon));
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https" && scheme != "ws" && scheme != "wss") return std::nullopt;
  std::string_view rest = url.substr(colon + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty()) return std::nullopt;
  // Only characters a host and port are made of: the text goes into a header.
  for (unsigned char c : authority)
    if (!(std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']')) return std::nullopt;
  return std::make_pair(scheme, std::string(authority));
}
}  // namespace

// Each configured address widens connect-src only; images, media, styles and fonts stay limited to
// the app's own sources. An address that web_origin refuses is skipped without an error, so the
// page simply cannot connect to it.
std::string content_security_policy(const std::vector<std::string>& connect_urls) {
  std::string self = "'self'";
  // The app's schemes are added next to 'self' as scheme sources, which is why a colon follows
  // each name.
  for (std::string_view scheme : kAppSchemes) self += " " + std::string(scheme) + ":";
  const std::string app = self + " data: blob:";
  std::string connect = app;
  for (const auto& url : connect_urls) {
    auto origin = web_origin(url);
    if (!origin) continue;
    const bool secure = origin->first == "https" || origin->first == "wss";
    connect += std::string(" ") + (secure ? "https://" : "http://") + origin->second;
    connect += std::string(" ") + (secure ? "wss://" : "ws://") + origin->second;
  }
  // Styles and fonts only from the app too: a stylesheet or font from elsewhere would both tell
  // that host what the page shows and restyle it. Inline styles stay (the kit sets its theme
  // variables and element styles inline); they can load nothing the two lists refuse. Fonts
  // the PDF reader builds from a document come as data: addresses.
  return "img-src " + app + "; media-src " + app + "; connect-src " + connect + "; style-src " + self +
         " 'unsafe-inline'; font-src " + self + " data:; frame-src 'none'; object-src 'none'";
}

// The slash is added here, so the page is given without a leading one, and its text is appended
// without any encoding.
std::string app_page_url(std::string_view page) {
  std::string out(kOrigin);
  out += '/';
  out += page;
  return out;
}

// Checks run in the order key, id, cmd, so that a failure carries as much as has been read by
// then: the key lets the caller judge the sender even of a bad message, and the id lets it reject
// the right promise. A missing or non-string key is not an error here; e.key keeps its initial
// value and the caller has to compare it.
Result<Envelope, EnvelopeError> parse_envelope(std::string_view text) {
  Envelope e;
  // Captures the envelope by reference, so the error holds the key as it stands when fail is
  // called, not when the lambda is made.
  auto fail = [&e](std::optional<std::uint64_t> id, std::string message) -> Result<Envelope, EnvelopeError> {
    return make_unexpected(EnvelopeError{id, e.key, std::move(message)});
  };
  // Read strictly (a repeated key is refused: reply records must not be ambiguous; nesting is
  // bounded), but still answer the call when its id can be read from the message's outline.
  auto parsed = parse_json_strict(text);
  if (!parsed) {
    // The outline serves only to address the error. Even when it is readable, the message is still
    // refused and its cmd and args are not looked at.
    std::optional<std::uint64_t> lenient_id;
    if (auto lenient = parse_json_outline(text); lenient && lenient->is_object()) {
      auto key = lenient->find("key");
      if (key != lenient->end() && key->is_string()) e.key = key->get<std::string>();
      auto id = lenient->find("id");
      // A negative or fractional id, such as -1 or 1.5, is not an unsigned number and leaves the
      // error without an id.
      if (id != lenient->end() && id->is_number_unsigned()) lenient_id = id->get<std::uint64_t>();
    }
    return fail(lenient_id, "invalid IPC message: " + parsed.error());
  }
  Json& v = *parsed;
  if (!v.is_object()) return fail(std::nullopt, "invalid IPC message: expected an object");
  auto key = v.find("key");
  if (key != v.end() && key->is_string()) e.key = key->get<std::string>();
  auto id = v.find("id");
  if (id == v.end() || !id->is_number_unsigned())
    return fail(std::nullopt, "invalid IPC message: `id` must be a non-negative integer");
  e.id = id->get<std::uint64_t>();
  auto cmd = v.find("cmd");
  // From here on the id is known, so the failure names the call it belongs to.
  if (cmd == v.end() || !cmd->is_string()) return fail(e.id, "invalid IPC message: `cmd` must be a string");
  e.cmd = cmd->get<std::string>();
  auto args = v.find("args");
  // Absent args leave the envelope's initial value in place. No type is checked, so a command may
  // receive an array or a plain value as well as an object.
  if (args != v.end()) e.args = std::move(*args);
  return e;
}

// Turns "plugin:event|emit" into "event" and "emit". Nothing is returned for a command without the
// prefix, which also covers ordinary commands.
std::optional<PluginCommand> split_plugin_command(std::string_view cmd) {
  if (cmd.substr(0, kPluginPrefix.size()) != kPluginPrefix) return std::nullopt;
  std::string_view rest = cmd.substr(kPluginPrefix.size());
  auto bar = rest.find('|');
  // Both halves must be non-empty, so "plugin:|emit" and "plugin:event|" are refused. Only the
  // first bar splits: "plugin:a|b|c" gives "a" and "b|c".
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return std::nullopt;
  return PluginCommand{std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

// The ranges are spelled out rather than left to isalnum, whose answer depends on the locale.
// Bytes of non-ASCII characters fall outside them and make the name invalid.
bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string script_literal(const Json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/true, nlohmann::detail::error_handler_t::replace);
}

// A literal of 1023 bytes is pasted in directly and one of 1024 goes through __settleJson. On that
// second path the literal is encoded once more as a string, so its quotes and backslashes are
// escaped twice and parse undoes the inner layer.
std::string settle_script(std::uint64_t id, bool ok, const Json& value) {
  std::string literal = script_literal(value);
  std::string head = std::to_string(id) + (ok ? ",true," : ",false,");
  if (literal.size() < kJsonTextMin) return guarded_call("__settle", head + literal);
  // A large answer (thousands of listed files) goes as one JSON text that the page parses: the
  // script engine compiles a literal of thousands of objects many times slower than JSON.parse
  // reads the same text, on the page's thread, and keeps the compiled code of every answer.
  return guarded_call("__settleJson", head + script_literal(Json(std::move(literal))));
}

// Reads id, ok and json as variables that whoever runs it must supply. Only the string '1' counts
// as success: a boolean true would reject the promise.
const std::string_view kSettleCallBody =
    "window.__TAVLIN_IPC__&&window.__TAVLIN_IPC__.__settleJson(Number(id),ok==='1',json);";

// Offers the large answer as separate values, so the JSON needs no second encoding as a script
// string. Below the same threshold as in settle_script it returns nothing, and the answer has to
// be delivered by that function instead.
std::optional<SettleCall> settle_call(std::uint64_t id, bool ok, const Json& value) {
  std::string json = script_literal(value);
  if (json.size() < kJsonTextMin) return std::nullopt;
  return SettleCall{id, ok, std::move(json)};
}

// The event name is encoded as a literal too, so quotes in it cannot end the argument early.
std::string event_script(std::string_view event, const Json& payload) {
  return guarded_call("__event", script_literal(Json(std::string(event))) + "," + script_literal(payload));
}

// Sequence numbers must start at 0 for each channel and have no gaps, because the page holds a
// message until all earlier ones have arrived. If 1 arrives before 0, it waits and both are handed
// over once 0 comes; a number already handed over is dropped.
std::string channel_script(std::uint64_t channel, std::uint64_t seq, const Json& message) {
  return guarded_call("__channel", std::to_string(channel) + "," + std::to_string(seq) + "," + script_literal(message));
}

// Values are inserted as complete literals with their quotes, so the template has none around its
// tokens. "@KEY@" does not match inside "@KEY_HEADER@", because the closing @ is part of the
// token.
std::string page_script(std::string_view window_label, std::string_view key) {
  std::string out(kPageScript);
  replace_all(out, "@LABEL@", script_literal(Json(std::string(window_label))));
  replace_all(out, "@KEY@", script_literal(Json(std::string(key))));
  replace_all(out, "@BYTES@", script_literal(Json(std::string(kBytesPrefix))));
  replace_all(out, "@KEY_HEADER@", script_literal(Json(std::string(kBytesKeyHeader))));
  return out;
}

// An empty path means the root, so the result is "/" and not an empty string.
std::string asset_path(std::string_view request_path) {
  if (request_path.empty()) return "/";
  return text::percent_decode(request_path);
}

// The two layers tell two cases apart: no value means the address is not a bytes request and
// belongs to another handler, while an error inside means it is one but malformed.
std::optional<Result<BytesRequest>> parse_bytes_request(std::string_view url) {
  if (url.substr(0, kBytesPrefix.size()) != kBytesPrefix) return std::nullopt;
  std::string_view rest = url.substr(kBytesPrefix.size());
  // The fragment is cut before the query is looked for, so a '?' that follows a '#' is not taken
  // as the start of a query.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  auto question = rest.find('?');
  BytesRequest out;
  // Without a '?', the position is npos and substr takes the whole rest as the command; such a
  // request then fails below for want of a path.
  out.command = text::percent_decode(rest.substr(0, question));
  // The slash is looked for after decoding, so one written as %2F is refused as well.
  if (out.command.empty() || out.command.find('/') != std::string::npos)
    return Result<BytesRequest>(Err(std::string("invalid bytes request: no command")));
  std::optional<std::string> path;
  if (question != std::string_view::npos) {
    std::string_view query = rest.substr(question + 1);
    // Pairs are split before they are decoded, so an encoded & or = stays inside its value. For
    // example, "path=%2Ftmp%2Fa&x=1" gives the path "/tmp/a" and the parameter x with value "1".
    while (!query.empty()) {
      auto amp = query.find('&');
      std::string_view pair = query.substr(0, amp);
      auto equals = pair.find('=');
      std::string name = text::percent_decode(pair.substr(0, equals));
      std::string value = equals == std::string_view::npos ? std::string() : text::percent_decode(pair.substr(equals + 1));
      // The first path wins, even when it is empty; a repeated one ends up among the parameters.
      // Pairs with an empty name, as in "&&" or "=v", are dropped.
      if (name == "path" && !path) path = std::move(value);
      else if (!name.empty()) out.params.emplace_back(std::move(name), std::move(value));
      query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    }
  }
  if (!path || path->empty())
    return Result<BytesRequest>(Err("invalid args `path` for command `" + out.command + "`: command " + out.command +
                                    " missing required key path"));
  out.path = std::move(*path);
  return Result<BytesRequest>(std::move(out));
}

// Returns the app's origin only when every check passes; any other result means refusal, so
// callers must compare it with kOrigin. The refusal value is the origin the request named, or
// "null" when it named none or claimed the app's own.
std::string bytes_caller_origin(const BytesCaller& caller, std::string_view page_key) {
  // A refused request is never answered as the app's own origin, even when it names it.
  std::string named = caller.origin && *caller.origin != kOrigin ? std::string(*caller.origin) : std::string("null");
  // A request without an Origin header is not refused for that alone; the method, page address and
  // key checks below still decide.
  if (caller.origin && *caller.origin != kOrigin) return named;
  if (caller.method != "POST") return named;
  if (caller.page_url.empty() || !is_app_url(caller.page_url)) return named;
  // An empty page key refuses the request before the comparison, since an empty header value would
  // otherwise equal it. The constant-time comparison keeps the duration from showing how much of a
  // guessed key was right.
  if (!caller.key || page_key.empty() || !crypto::constant_time_equal(*caller.key, page_key)) return named;
  return std::string(kOrigin);
}

}  // namespace tavlin::shell::ipc
