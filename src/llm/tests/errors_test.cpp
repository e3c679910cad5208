#include "llm/errors.h"

#include <gtest/gtest.h>

#include "llm/events.h"

namespace tavlin::llm {
namespace {

struct HttpCase {
  std::uint16_t status;
  std::string body;
  std::string text;
  std::string kind;
  bool has_request_id;
};

TEST(ProviderErrors, failure_statuses_map_to_variants_texts_and_request_ids) {
  const HttpCase cases[] = {
      {400, R"({"error":{"type":"invalid_request_error","message":"x"}})", "Provider rejected the request: x",
       "bad_request", false},
      {404, "", "Provider rejected the request: no error body", "bad_request", false},
      {404, " \n\t ", "Provider rejected the request: no error body", "bad_request", false},
      {422, "  not json  ", "Provider rejected the request:   not json  ", "bad_request", false},
      {400, R"({"error":{"message":5}})", R"(Provider rejected the request: {"error":{"message":5}})", "bad_request",
       false},
      {400, R"({"error":{"message":""}})", "Provider rejected the request: ", "bad_request", false},
      {401, "anything", "API key is invalid", "auth", false},
      {429, "slow down", "Rate limit reached. Please retry shortly.", "rate_limit", false},
      {503, "down", "Provider API error (HTTP 503)", "server", true},
      {302, "", "Provider API error (HTTP 302)", "server", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    auto e = ProviderError::from_http(c.status, c.body, "rid-1");
    EXPECT_EQ(e.user_facing(), c.text);
    EXPECT_EQ(kind_name(e.kind()), c.kind);
    EXPECT_EQ(e.stream_request_id().has_value(), c.has_request_id);
  }
}

TEST(ProviderErrors, every_variant_has_its_exact_text_and_kind) {
  struct Case {
    ProviderError error;
    std::string text;
    std::string kind;
  };
  const Case cases[] = {
      {ProviderError::auth(), "API key is invalid", "auth"},
      {ProviderError::rate_limit(), "Rate limit reached. Please retry shortly.", "rate_limit"},
      {ProviderError::bad_request("m"), "Provider rejected the request: m", "bad_request"},
      {ProviderError::http_status(500, "r"), "Provider API error (HTTP 500)", "server"},
      {ProviderError::provider_stream("r", R"({"error":{"message":"boom"}})"), "Provider stream error: boom",
       "server"},
      {ProviderError::provider_stream("r", "plain"), "Provider stream error: plain", "server"},
      {ProviderError::network("r", "refused"), "Couldn't reach provider: refused", "network"},
      {ProviderError::idle_timeout("r"), "Stream stalled. Please retry.", "idle_timeout"},
      {ProviderError::parse("r", "bad"), "Stream parse error: bad", "parse"},
      {ProviderError::cancelled(), "Stream cancelled", "aborted"},
      {ProviderError::content_filter("no"), "Content policy interrupted the response: no", "content_filter"},
      {ProviderError::no_mode(),
       "No AI backend mode selected. Set TAVLIN_BACKEND_MODE to `direct_anthropic` or `access_code_azure`, or "
       "configure an Anthropic key or tavlin access code.",
       "routing"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.user_facing(), c.text);
    EXPECT_EQ(kind_name(c.error.kind()), c.kind);
  }
}

TEST(ProviderErrors, request_id_is_carried_only_by_the_five_variants_that_have_one) {
  EXPECT_EQ(ProviderError::http_status(500, "r").stream_request_id(), "r");
  EXPECT_EQ(ProviderError::provider_stream("r", "m").stream_request_id(), "r");
  EXPECT_EQ(ProviderError::network("r", "m").stream_request_id(), "r");
  EXPECT_EQ(ProviderError::idle_timeout("r").stream_request_id(), "r");
  EXPECT_EQ(ProviderError::parse("r", "m").stream_request_id(), "r");
  EXPECT_FALSE(ProviderError::parse(std::nullopt, "m").stream_request_id());
  auto bad = ProviderError::bad_request("m");
  bad.request_id = "r";  // a stray id on a variant without one is never shown
  EXPECT_FALSE(bad.stream_request_id());
}

TEST(ProviderErrors, redaction_hides_anthropic_keys_and_bearer_tokens) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"key sk-ant-api03-abc_DEF more words", "key [redacted] more words"},
      {"sk-ant-one and sk-ant-two", "[redacted] and [redacted]"},
      {"ends with sk-ant-xyz", "ends with [redacted]"},
      {"tab\tsk-ant-a\u00a0after", "tab\t[redacted]\u00a0after"},  // no-break space is white space
      {"sk-ant", "sk-ant"},                                          // prefix incomplete
      {"Authorization: Bearer abc.def-123 was refused", "Authorization: Bearer [redacted] was refused"},
      {"bearer   t0ken", "bearer   [redacted]"},
      {"unbearer xyz", "unbearer xyz"},
      {"Bearer", "Bearer"},
      {"nothing secret", "nothing secret"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_key_text(c.in), c.out) << c.in;
}

TEST(ProviderErrors, every_shown_message_is_redacted) {
  const std::string key = "sk-ant-secret";
  EXPECT_EQ(ProviderError::bad_request("bad " + key).user_facing(), "Provider rejected the request: bad [redacted]");
  EXPECT_EQ(ProviderError::network("r", key).user_facing(), "Couldn't reach provider: [redacted]");
  EXPECT_EQ(ProviderError::parse("r", key).user_facing(), "Stream parse error: [redacted]");
  EXPECT_EQ(ProviderError::content_filter(key).user_facing(), "Content policy interrupted the response: [redacted]");
  EXPECT_EQ(ProviderError::provider_stream("r", R"({"error":{"message":"k sk-ant-x"}})").user_facing(),
            "Provider stream error: k [redacted]");
}

TEST(ProviderErrors, a_credential_echoed_in_a_message_is_redacted_literally) {
  auto e = ProviderError::bad_request("code ABCD-1234 is not valid; ABCD-1234 again");
  e.redact_secrets({"ABCD-1234"});
  EXPECT_EQ(e.user_facing(), "Provider rejected the request: code [redacted] is not valid; [redacted] again");
  auto short_secret = ProviderError::bad_request("a b c");
  short_secret.redact_secrets({"a", ""});  // too short to hide without mangling the text
  EXPECT_EQ(short_secret.message, "a b c");
}

TEST(StreamErrorEvent, carries_request_id_last_and_only_when_present) {
  EXPECT_EQ(to_json_text(to_json(stream_error_from(ProviderError::idle_timeout("0190-abc")))),
            R"({"type":"stream_error","message":"Stream stalled. Please retry.","kind":"idle_timeout","request_id":"0190-abc"})");
  EXPECT_EQ(to_json_text(to_json(stream_error_from(ProviderError::rate_limit()))),
            R"({"type":"stream_error","message":"Rate limit reached. Please retry shortly.","kind":"rate_limit"})");
  EXPECT_EQ(to_json_text(to_json(stream_error_from(ProviderError::parse(std::nullopt, "x")))),
            R"({"type":"stream_error","message":"Stream parse error: x","kind":"parse"})");
}

}  // namespace
}  // namespace tavlin::llm
