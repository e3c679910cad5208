#include "llm/errors.h"

#include "lib/json.h"
#include "lib/text.h"

namespace tavlin::llm {
namespace {

constexpr std::string_view kAnthropicKeyPrefix = "sk-ant-";
constexpr std::string_view kBearerWord = "bearer";
constexpr std::string_view kRedacted = "[redacted]";

// Index just past the run of non-white-space code points starting at i.
std::size_t end_of_run(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    std::size_t next = i;
    char32_t cp = text::decode_utf8(s, next);
    if (text::is_unicode_whitespace(cp)) break;
    i = next;
  }
  return i;
}

// Index just past the white space starting at i.
std::size_t end_of_space(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    std::size_t next = i;
    char32_t cp = text::decode_utf8(s, next);
    if (!text::is_unicode_whitespace(cp)) break;
    i = next;
  }
  return i;
}

bool starts_with_word_ci(std::string_view s, std::size_t i, std::string_view word) {
  if (s.size() - i < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    char c = s[i + k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[k]) return false;
  }
  return true;
}

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

const char* kind_name(ProviderStreamErrorKind kind) {
  switch (kind) {
    case ProviderStreamErrorKind::Auth: return "auth";
    case ProviderStreamErrorKind::RateLimit: return "rate_limit";
    case ProviderStreamErrorKind::BadRequest: return "bad_request";
    case ProviderStreamErrorKind::Server: return "server";
    case ProviderStreamErrorKind::Network: return "network";
    case ProviderStreamErrorKind::IdleTimeout: return "idle_timeout";
    case ProviderStreamErrorKind::Parse: return "parse";
    case ProviderStreamErrorKind::Aborted: return "aborted";
    case ProviderStreamErrorKind::ContentFilter: return "content_filter";
    case ProviderStreamErrorKind::Routing: return "routing";
  }
  return "server";
}

ProviderError ProviderError::from_http(std::uint16_t status, std::string_view body,
                                       std::optional<std::string> request_id) {
  if (status == 401) return auth();
  if (status == 429) return rate_limit();
  if (status >= 400 && status <= 499) return bad_request(extract_error_message(body));
  return http_status(status, std::move(request_id));
}

ProviderStreamErrorKind ProviderError::kind() const {
  switch (variant) {
    case Variant::Auth: return ProviderStreamErrorKind::Auth;
    case Variant::RateLimit: return ProviderStreamErrorKind::RateLimit;
    case Variant::BadRequest: return ProviderStreamErrorKind::BadRequest;
    case Variant::HttpStatus:
    case Variant::ProviderStream: return ProviderStreamErrorKind::Server;
    case Variant::Network: return ProviderStreamErrorKind::Network;
    case Variant::IdleTimeout: return ProviderStreamErrorKind::IdleTimeout;
    case Variant::Parse: return ProviderStreamErrorKind::Parse;
    case Variant::Cancelled: return ProviderStreamErrorKind::Aborted;
    case Variant::ContentFilter: return ProviderStreamErrorKind::ContentFilter;
    case Variant::NoMode: return ProviderStreamErrorKind::Routing;
  }
  return ProviderStreamErrorKind::Server;
}

std::optional<std::string> ProviderError::stream_request_id() const {
  switch (variant) {
    case Variant::HttpStatus:
    case Variant::ProviderStream:
    case Variant::Network:
    case Variant::IdleTimeout:
    case Variant::Parse: return request_id;
    default: return std::nullopt;
  }
}

std::string ProviderError::user_facing() const {
  switch (variant) {
    case Variant::Auth: return "API key is invalid";
    case Variant::RateLimit: return "Rate limit reached. Please retry shortly.";
    case Variant::BadRequest: return "Provider rejected the request: " + redact_key_text(message);
    case Variant::HttpStatus: return "Provider API error (HTTP " + std::to_string(status) + ")";
    case Variant::ProviderStream:
      return "Provider stream error: " + redact_key_text(extract_error_message(message));
    case Variant::Network: return "Couldn't reach provider: " + redact_key_text(message);
    case Variant::IdleTimeout: return "Stream stalled. Please retry.";
    case Variant::Parse: return "Stream parse error: " + redact_key_text(message);
    case Variant::Cancelled: return "Stream cancelled";
    case Variant::ContentFilter: return "Content policy interrupted the response: " + redact_key_text(message);
    case Variant::NoMode:
      return "No AI backend mode selected. Set TAVLIN_BACKEND_MODE to `direct_anthropic` or "
             "`access_code_azure`, or configure an Anthropic key or tavlin access code.";
  }
  return "Provider stream error";
}

void ProviderError::redact_secrets(const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets)
    if (secret.size() >= kMinSecretLength) message = redact_literal(message, secret);
}

std::string extract_error_message(std::string_view body) {
  if (text::trim(body).empty()) return "no error body";
  auto parsed = parse_json(body);
  if (parsed && parsed->is_object()) {
    auto err = parsed->find("error");
    if (err != parsed->end() && err->is_object()) {
      auto msg = err->find("message");
      if (msg != err->end() && msg->is_string()) return msg->get<std::string>();
    }
  }
  return std::string(body);
}

std::string redact_key_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (s.compare(i, kAnthropicKeyPrefix.size(), kAnthropicKeyPrefix) == 0) {
      out += kRedacted;
      i = end_of_run(s, i + kAnthropicKeyPrefix.size());
      continue;
    }
    // "Bearer <token>" as a whole word, in any letter case: keep the word, hide the token.
    if ((i == 0 || !is_word_char(s[i - 1])) && starts_with_word_ci(s, i, kBearerWord)) {
      std::size_t after_word = i + kBearerWord.size();
      std::size_t token_start = end_of_space(s, after_word);
      if (token_start > after_word && token_start < s.size()) {
        out.append(s.substr(i, token_start - i));
        out += kRedacted;
        i = end_of_run(s, token_start);
        continue;
      }
    }
    out += s[i];
    ++i;
  }
  return out;
}

std::string redact_literal(std::string_view s, std::string_view secret) {
  if (secret.empty()) return std::string(s);
  std::string out;
  std::size_t i = 0;
  while (true) {
    std::size_t hit = s.find(secret, i);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(i, hit - i));
    out += kRedacted;
    i = hit + secret.size();
  }
  out.append(s.substr(i));
  return out;
}

}  // namespace tavlin::llm
