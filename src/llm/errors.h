// How a model stream fails: one ProviderError value per way, each with the kind the page
// reacts to, the text the writer sees and, for some, the stream's request id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavlin::llm {

enum class ProviderStreamErrorKind {
  Auth,
  RateLimit,
  BadRequest,
  Server,
  Network,
  IdleTimeout,
  Parse,
  Aborted,
  ContentFilter,
  Routing,
};

// "auth", "rate_limit", "bad_request", "server", "network", "idle_timeout", "parse",
// "aborted", "content_filter", "routing".
const char* kind_name(ProviderStreamErrorKind kind);

struct ProviderError {
  enum class Variant {
    Auth,
    RateLimit,
    BadRequest,
    HttpStatus,
    ProviderStream,
    Network,
    IdleTimeout,
    Parse,
    Cancelled,
    ContentFilter,
    NoMode,
  };

  Variant variant = Variant::ProviderStream;
  std::string message;                    // BadRequest, ProviderStream, Network, Parse, ContentFilter
  std::uint16_t status = 0;               // HttpStatus
  std::optional<std::string> request_id;  // HttpStatus, ProviderStream, Network, IdleTimeout, Parse

  static ProviderError make(Variant v, std::string message = {}, std::uint16_t status = 0,
                            std::optional<std::string> request_id = std::nullopt) {
    ProviderError e;
    e.variant = v;
    e.message = std::move(message);
    e.status = status;
    e.request_id = std::move(request_id);
    return e;
  }
  static ProviderError auth() { return make(Variant::Auth); }
  static ProviderError rate_limit() { return make(Variant::RateLimit); }
  static ProviderError bad_request(std::string message) { return make(Variant::BadRequest, std::move(message)); }
  static ProviderError http_status(std::uint16_t status, std::optional<std::string> request_id) {
    return make(Variant::HttpStatus, {}, status, std::move(request_id));
  }
  static ProviderError provider_stream(std::optional<std::string> request_id, std::string message) {
    return make(Variant::ProviderStream, std::move(message), 0, std::move(request_id));
  }
  static ProviderError network(std::optional<std::string> request_id, std::string message) {
    return make(Variant::Network, std::move(message), 0, std::move(request_id));
  }
  static ProviderError idle_timeout(std::optional<std::string> request_id) {
    return make(Variant::IdleTimeout, {}, 0, std::move(request_id));
  }
  static ProviderError parse(std::optional<std::string> request_id, std::string message) {
    return make(Variant::Parse, std::move(message), 0, std::move(request_id));
  }
  static ProviderError cancelled() { return make(Variant::Cancelled); }
  static ProviderError content_filter(std::string message) { return make(Variant::ContentFilter, std::move(message)); }
  static ProviderError no_mode() { return make(Variant::NoMode); }

  // Maps a failure status: 401 Auth, 429 RateLimit, other 4xx BadRequest with the body's
  // message, everything else HttpStatus with the request id.
  static ProviderError from_http(std::uint16_t status, std::string_view body, std::optional<std::string> request_id);

  ProviderStreamErrorKind kind() const;
  // The request id of the variants that carry one, when it holds a value.
  std::optional<std::string> stream_request_id() const;
  // The text the writer sees; provider and transport text in it is redacted.
  std::string user_facing() const;

  // Replaces every occurrence of each given secret in the message with "[redacted]". The
  // router calls it with the credential it sent, so a provider that echoes it back cannot
  // make it visible. Secrets shorter than kMinSecretLength are left alone.
  void redact_secrets(const std::vector<std::string>& secrets);

  static constexpr std::size_t kMinSecretLength = 4;
};

// The message of an error body: "no error body" for a blank body, `error.message` of a JSON
// body when it is a string, otherwise the body unchanged.
std::string extract_error_message(std::string_view body);

// Replaces each Anthropic key ("sk-ant-" and the run after it up to the next white space)
// and the token after each "Bearer " with "[redacted]".
std::string redact_key_text(std::string_view text);

// Replaces every occurrence of secret in text with "[redacted]".
std::string redact_literal(std::string_view text, std::string_view secret);

}  // namespace tavlin::llm
