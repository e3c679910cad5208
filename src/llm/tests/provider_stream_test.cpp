// Both model routes end to end: call_llm_stream against the loopback provider fakes, with the
// channel lines compared byte for byte.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "stream_harness.h"

namespace tavlin::llm {
namespace {

using namespace std::chrono_literals;
using credentials::CredentialSlot;
using testing::FakeRequest;
using testing::FakeResponse;
using testing::FakeServer;
using testing_support::Lines;
using testing_support::ScopedEnvironment;
using testing_support::store_credential;
using testing_support::StreamHarness;

constexpr const char* kKey = "sk-ant-test-key-0123";
constexpr const char* kAccessCode = "ACCESS-CODE-4711";
// Short idle periods, with a wide margin over the fakes' 100 ms pauses.
constexpr RouterOptions kShortIdle{500ms, 500ms};
// For cases that end without any pause: an idle period no busy machine reaches while the fake
// sends, so that the failure a case is about is the one it ends with (8 MiB without a whole
// event takes more than half a second to arrive on two busy cores).
constexpr RouterOptions kIdleOutOfTheWay{60s, 60s};

const Json kRequest = Json::parse(
    R"({"model":"claude-sonnet-4-6","max_tokens":64,"stream":false,"messages":[{"role":"user","content":"Hi"}]})");

const char* kAnthropicStart =
    R"({"type":"message_start","message":{"id":"msg_01","type":"message","role":"assistant","model":"claude-sonnet-4-6","content":[],"stop_reason":null,"usage":{"input_tokens":12,"output_tokens":1}},"provider":"anthropic"})";
const char* kAzureStart =
    R"({"type":"message_start","message":{"id":"resp_1","type":"message","role":"assistant","model":"gpt-5.1","content":[],"usage":{"input_tokens":0,"output_tokens":0}},"provider":"azure_openai"})";
const char* kStop = R"({"type":"message_stop"})";

FakeResponse status(int code, std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
  FakeResponse r;
  r.status = code;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

class AnthropicRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    store_credential(CredentialSlot::AnthropicApiKey, std::string(kKey));
    setenv("TAVLIN_BACKEND_MODE", "direct_anthropic", 1);
    setenv("TAVLIN_ANTHROPIC_BASE_URL", server.base_url().c_str(), 1);
  }
  void serve(FakeResponse response) {
    server.set_handler([response](const FakeRequest&) { return response; });
  }
  ScopedEnvironment env;
  FakeServer server{[](const FakeRequest&) { return FakeResponse{}; }};
};

TEST_F(AnthropicRoute, a_text_answer_reaches_the_channel_unchanged_and_ends_with_two_message_stops) {
  serve(fakes::play(fakes::anthropic_text()));
  StreamHarness h(kShortIdle);
  EXPECT_EQ(h.call_stream(kRequest), "null");
  EXPECT_EQ(h.lines(),
            (Lines{
                kAnthropicStart,
                R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
                R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hel"}})",
                R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"lo"}})",
                R"({"type":"content_block_stop","index":0})",
                R"({"type":"message_delta","delta":{"stop_reason":"end_turn","stop_sequence":null},"usage":{"output_tokens":9}})",
                kStop,
                kStop,
            }));

  ASSERT_EQ(server.request_count(), 1u);
  FakeRequest req = server.requests()[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/v1/messages");
  EXPECT_EQ(req.header("x-api-key"), kKey);
  EXPECT_EQ(req.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(req.header("content-type"), "application/json");
  EXPECT_EQ(req.header("x-request-id"), "rid-1");
  EXPECT_EQ(req.body,
            R"({"model":"claude-sonnet-4-6","max_tokens":64,"stream":true,"messages":[{"role":"user","content":"Hi"}]})");
}

TEST_F(AnthropicRoute, tool_thinking_and_web_search_blocks_are_forwarded) {
  struct Case {
    const char* name;
    fakes::Script script;
    std::size_t count;
    const char* probe;  // one line that must be among them
  };
  const Case cases[] = {
      {"tools", fakes::anthropic_tool_use(), 11,
       R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"\"doc-1\"}"}})"},
      {"thinking", fakes::anthropic_thinking(), 11,
       R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"c2ln"}})"},
      {"web search", fakes::anthropic_web_search(), 13,
       R"({"type":"content_block_start","index":1,"content_block":{"type":"web_search_tool_result","tool_use_id":"srvtoolu_1","content":[{"type":"web_search_result","url":"https://example.org/tides","title":"Tides"}]}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(fakes::play(c.script));
    StreamHarness h(kShortIdle);
    EXPECT_EQ(h.call_stream(kRequest), "null");
    Lines lines = h.lines();
    EXPECT_EQ(lines.size(), c.count);
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.probe), lines.end());
    EXPECT_EQ(lines.back(), kStop);
  }
}

TEST_F(AnthropicRoute, failures_end_with_one_stream_error_and_the_same_rejection) {
  using fakes::sse;
  std::string partial_start = fakes::anthropic_text()[0].bytes;
  struct Case {
    const char* name;
    FakeResponse response;
    std::string error_line;
    std::size_t lines_before;  // events forwarded before the failure
  };
  const Case cases[] = {
      {"bad request", status(400, R"({"type":"error","error":{"type":"invalid_request_error","message":"max_tokens: too large"}})"),
       R"({"type":"stream_error","message":"Provider rejected the request: max_tokens: too large","kind":"bad_request"})", 0},
      {"not found, empty body", status(404, ""),
       R"({"type":"stream_error","message":"Provider rejected the request: no error body","kind":"bad_request"})", 0},
      {"unauthorised", status(401, R"({"error":{"type":"authentication_error","message":"invalid x-api-key"}})"),
       R"({"type":"stream_error","message":"API key is invalid","kind":"auth"})", 0},
      {"rate limited", status(429, "{}"),
       R"({"type":"stream_error","message":"Rate limit reached. Please retry shortly.","kind":"rate_limit"})", 0},
      {"server error", status(500, "oops"),
       R"j({"type":"stream_error","message":"Provider API error (HTTP 500)","kind":"server","request_id":"rid-1"})j", 0},
      {"overloaded", status(529, "{}"),
       R"j({"type":"stream_error","message":"Provider API error (HTTP 529)","kind":"server","request_id":"rid-1"})j", 0},
      {"key echoed back", status(400, std::string(R"({"error":{"message":"key )") + kKey + R"( rejected; header Bearer abc.def"}})"),
       R"({"type":"stream_error","message":"Provider rejected the request: key [redacted] rejected; header Bearer [redacted]","kind":"bad_request"})",
       0},
      {"error event", fakes::play(fakes::anthropic_overloaded()),
       R"({"type":"stream_error","message":"Provider stream error: Overloaded","kind":"server","request_id":"rid-1"})", 1},
      {"data that is not JSON", fakes::play({{partial_start}, {sse("content_block_delta", "{broken")}}),
       "", 1},
      {"invalid UTF-8", fakes::play({{partial_start}, {"event: content_block_delta\ndata: {\"t\":\"\xC3\x28\"}\n\n"}}),
       R"({"type":"stream_error","message":"Stream parse error: invalid UTF-8 in the event stream","kind":"parse","request_id":"rid-1"})",
       1},
      {"one endless line", fakes::play({{partial_start}, {"data: " + std::string(9u << 20, 'x')}}),
       R"({"type":"stream_error","message":"Stream parse error: event stream line longer than 8 MiB","kind":"parse","request_id":"rid-1"})",
       1},
      {"cut off before message_stop",
       fakes::play({{partial_start},
                    {sse("content_block_start", R"({"index":0,"content_block":{"type":"text","text":""}})")}}),
       R"({"type":"stream_error","message":"Couldn't reach provider: the connection closed before the answer was complete","kind":"network","request_id":"rid-1"})",
       2},
      {"closed without any event", fakes::play({}),
       R"({"type":"stream_error","message":"Couldn't reach provider: the connection closed before the answer was complete","kind":"network","request_id":"rid-1"})",
       0},
      {"unterminated last event", fakes::play({{partial_start}, {"event: message_stop\ndata: {}"}}),
       R"({"type":"stream_error","message":"Couldn't reach provider: the connection closed before the answer was complete","kind":"network","request_id":"rid-1"})",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(c.response);
    StreamHarness h(kIdleOutOfTheWay);
    std::string answer = h.call_stream(kRequest);
    Lines lines = h.lines();
    ASSERT_EQ(lines.size(), c.lines_before + 1);
    Json last = Json::parse(lines.back());
    EXPECT_EQ(last["type"], "stream_error");
    EXPECT_EQ(answer, last["message"].get<std::string>());
    if (!c.error_line.empty())
      EXPECT_EQ(lines.back(), c.error_line);
    else
      EXPECT_EQ(last["kind"], "parse");
    if (c.lines_before > 0) {
      EXPECT_EQ(lines[0], kAnthropicStart);
    }
  }
}

TEST_F(AnthropicRoute, an_endless_error_body_is_read_only_up_to_its_bound) {
  auto written = std::make_shared<std::atomic<std::size_t>>(0);
  server.set_handler([written](const FakeRequest&) {
    FakeResponse r;
    r.status = 400;
    r.stream = [written](testing::FakeStream& out) {
      std::string head = R"({"error":{"type":"invalid_request_error","message":"too long"}})";
      if (!out.write(head)) return;
      *written += head.size();
      const std::string pad(64 * 1024, ' ');
      while (*written < (256u << 20) && out.write(pad)) *written += pad.size();
    };
    return r;
  });
  StreamHarness h(kShortIdle);
  EXPECT_EQ(h.call_stream(kRequest), "Provider rejected the request: too long");
  EXPECT_LT(written->load(), 64u << 20);
}

TEST_F(AnthropicRoute, redirects_are_not_followed) {
  std::string elsewhere = server.base_url() + "/elsewhere";
  server.set_handler([elsewhere](const FakeRequest& r) {
    if (r.path() == "/elsewhere") return fakes::play(fakes::anthropic_text());
    return status(307, "", {{"Location", elsewhere}});
  });
  StreamHarness h(kShortIdle);
  EXPECT_EQ(h.call_stream(kRequest), "Provider API error (HTTP 307)");
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(AnthropicRoute, idle_is_measured_between_whole_events) {
  using fakes::sse;
  std::string start = fakes::anthropic_text()[0].bytes;
  std::string ping = sse("ping", "{}");
  fakes::Script pings{{start}};
  for (int i = 0; i < 8; ++i) pings.push_back({ping, 100ms});
  pings.push_back({sse("message_stop", "{}"), 100ms});
  fakes::Script trickle{{start}};
  for (int i = 0; i < 10; ++i) trickle.push_back({"data: {\"x\":", 100ms});  // bytes, never a whole event
  trickle.push_back({"1}\n\n", 5000ms});
  struct Case {
    const char* name;
    fakes::Script script;
    std::string answer;
  };
  const Case cases[] = {
      {"pings keep it alive", pings, "null"},
      {"silence after the start", {{start}, {sse("message_stop", "{}"), 10000ms}}, "Stream stalled. Please retry."},
      {"bytes without a whole event", trickle, "Stream stalled. Please retry."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(fakes::play(c.script));
    StreamHarness h(kShortIdle);
    EXPECT_EQ(h.call_stream(kRequest), c.answer);
    if (c.answer != "null")
      EXPECT_EQ(h.lines().back(),
                R"({"type":"stream_error","message":"Stream stalled. Please retry.","kind":"idle_timeout","request_id":"rid-1"})");
    else
      EXPECT_EQ(h.lines(), (Lines{kAnthropicStart, kStop, kStop}));
  }
}

TEST_F(AnthropicRoute, cancelling_a_waiting_stream_ends_it_at_once) {
  serve(fakes::play({{fakes::anthropic_text()[0].bytes}, {"", 30000ms}}));
  StreamHarness long_idle;  // the default 30 s idle must not be what ends it
  std::string answer;
  std::thread streamer([&] { answer = long_idle.call_stream(kRequest); });
  ASSERT_TRUE(long_idle.wait_for_lines(1, 10s));
  EXPECT_EQ(long_idle.call("cancel_llm_stream", Json{{"streamId", "stream-1"}}), "null");
  streamer.join();
  EXPECT_EQ(answer, "Stream cancelled");
  EXPECT_EQ(long_idle.lines(), (Lines{kAnthropicStart, R"({"type":"stream_error","message":"Stream cancelled","kind":"aborted"})"}));
  EXPECT_FALSE(long_idle.registry().contains("stream-1"));
  EXPECT_EQ(long_idle.call("cancel_llm_stream", Json{{"streamId", "stream-1"}}), "null");  // gone: nothing to do
}

TEST_F(AnthropicRoute, a_stream_whose_page_went_away_ends_and_the_provider_sees_the_connection_close) {
  auto provider_saw_close = std::make_shared<std::atomic<bool>>(false);
  FakeResponse held = fakes::play({});
  held.stream = [provider_saw_close](testing::FakeStream& out) {
    out.write(fakes::anthropic_text()[0].bytes);
    auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until && !out.peer_closed()) std::this_thread::sleep_for(5ms);
    provider_saw_close->store(out.peer_closed());
  };
  serve(held);
  StreamHarness h;  // the default 30 s idle must not be what ends it
  std::string answer;
  std::thread streamer([&] { answer = h.call_stream(kRequest); });
  ASSERT_TRUE(h.wait_for_lines(1, 10s));
  h.app().close_page("main");
  streamer.join();
  EXPECT_EQ(answer, "Stream cancelled");
  EXPECT_FALSE(h.registry().contains("stream-1"));
  for (int i = 0; i < 400 && !provider_saw_close->load(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(provider_saw_close->load());
}

TEST_F(AnthropicRoute, failures_before_any_request) {
  StreamHarness refused_harness(kShortIdle);
  setenv("TAVLIN_ANTHROPIC_BASE_URL", ("http://127.0.0.1:" + std::to_string(testing::unused_loopback_port())).c_str(), 1);
  std::string refused = refused_harness.call_stream(kRequest);
  EXPECT_EQ(refused.rfind("Couldn't reach provider: ", 0), 0u) << refused;
  EXPECT_EQ(Json::parse(refused_harness.lines().back())["kind"], "network");
  EXPECT_EQ(Json::parse(refused_harness.lines().back())["request_id"], "rid-1");

  setenv("TAVLIN_ANTHROPIC_BASE_URL", server.base_url().c_str(), 1);
  store_credential(CredentialSlot::AnthropicApiKey, std::nullopt);
  StreamHarness no_key(kShortIdle);
  std::string answer = no_key.call_stream(kRequest);
  EXPECT_EQ(answer.rfind("Provider rejected the request: Keyring error: ", 0), 0u) << answer;
  EXPECT_EQ(Json::parse(no_key.lines().back())["kind"], "bad_request");

  StreamHarness bad_surface(kShortIdle);
  auto args = StreamHarness::args(kRequest, std::string("r"), "s", "sidebar");
  std::string rejected = StreamHarness::answer_text(bad_surface.app().call("call_llm_stream", args));
  EXPECT_EQ(rejected.rfind("invalid args `surfaceId` for command `call_llm_stream`: unknown variant `sidebar`", 0), 0u)
      << rejected;
  EXPECT_TRUE(bad_surface.lines().empty());
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(AnthropicRoute, a_generated_request_id_is_a_uuid_v7_sent_upstream_and_reported) {
  serve(status(503, ""));
  StreamHarness h(kShortIdle);
  EXPECT_EQ(h.call_stream(kRequest, std::nullopt), "Provider API error (HTTP 503)");
  ASSERT_EQ(server.request_count(), 1u);
  auto sent = server.requests()[0].header("x-request-id");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->size(), 36u);
  EXPECT_EQ((*sent)[14], '7');
  EXPECT_EQ(Json::parse(h.lines().back())["request_id"], *sent);
}

class GatewayRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    store_credential(CredentialSlot::TavlinAccessCode, std::string(kAccessCode));
    setenv("TAVLIN_BACKEND_MODE", "access_code_azure", 1);
    setenv("TAVLIN_SYNC_SERVER_URL", (server.base_url() + "//").c_str(), 1);
  }
  void serve(FakeResponse response) {
    server.set_handler([response](const FakeRequest&) { return response; });
  }
  ScopedEnvironment env;
  FakeServer server{[](const FakeRequest&) { return FakeResponse{}; }};
};

TEST_F(GatewayRoute, a_text_answer_is_translated_and_sent_with_the_access_code) {
  serve(fakes::play(fakes::responses_text()));
  StreamHarness h(kShortIdle);
  EXPECT_EQ(h.call_stream(kRequest), "null");
  EXPECT_EQ(h.lines(),
            (Lines{
                kAzureStart,
                R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
                R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hel"}})",
                R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"lo"}})",
                R"({"type":"content_block_stop","index":0})",
                R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"input_tokens":20,"output_tokens":6,"cache_read_input_tokens":4}})",
                kStop,
                kStop,
            }));
  ASSERT_EQ(server.request_count(), 1u);
  FakeRequest req = server.requests()[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/ai/passthrough/openai/v1/responses");
  EXPECT_EQ(req.header("authorization"), std::string("Bearer ") + kAccessCode);
  EXPECT_EQ(req.header("content-type"), "application/json");
  EXPECT_EQ(req.header("x-request-id"), "rid-1");
  EXPECT_FALSE(req.header("x-api-key"));
  EXPECT_EQ(req.body,
            R"({"model":"default","max_output_tokens":64,"input":[{"type":"message","role":"user","content":[{"type":"input_text","text":"Hi"}]}],"stream":true})");
}

TEST_F(GatewayRoute, the_deployment_override_becomes_the_model) {
  setenv("TAVLIN_AZURE_OPENAI_RESOURCE", "res", 1);
  setenv("TAVLIN_AZURE_OPENAI_DEPLOYMENT", "gpt-5.1-chat", 1);
  serve(fakes::play(fakes::responses_text()));
  StreamHarness h(kShortIdle);  // the settings are read when the router is built
  EXPECT_EQ(h.call_stream(kRequest), "null");
  EXPECT_EQ(Json::parse(server.requests()[0].body)["model"], "gpt-5.1-chat");
}

TEST_F(GatewayRoute, tool_calls_reasoning_and_web_search_become_blocks) {
  serve(fakes::play(fakes::responses_tool_call()));
  StreamHarness tools(kShortIdle);
  EXPECT_EQ(tools.call_stream(kRequest), "null");
  EXPECT_EQ(tools.lines(),
            (Lines{
                kAzureStart,
                R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":"","signature":""}})",
                R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"Need the doc."}})",
                R"({"type":"content_block_stop","index":0})",
                R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"call_1","name":"read_document","input":{}}})",
                R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"id\":"}})",
                R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"\"doc-1\"}"}})",
                R"({"type":"content_block_stop","index":1})",
                R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"input_tokens":20,"output_tokens":6,"cache_read_input_tokens":4}})",
                kStop,
                kStop,
            }));

  serve(fakes::play(fakes::responses_web_search()));
  StreamHarness web(kShortIdle);
  EXPECT_EQ(web.call_stream(kRequest), "null");
  Lines lines = web.lines();
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[1],
            R"({"type":"content_block_start","index":0,"content_block":{"type":"server_tool_use","id":"ws_1","name":"web_search","input":{"query":"tides"}}})");
  EXPECT_EQ(lines[5],
            R"({"type":"content_block_delta","index":1,"delta":{"type":"citations_delta","citation":{"type":"web_search_result_location","url":"https://example.org/tides","title":"Tides"}}})");
}

TEST_F(GatewayRoute, failures_end_with_one_stream_error_and_the_same_rejection) {
  std::string created = fakes::responses_text()[0].bytes;
  struct Case {
    const char* name;
    FakeResponse response;
    std::string error_line;
    std::size_t lines_before;
  };
  const Case cases[] = {
      {"unauthorised", status(401, ""), R"({"type":"stream_error","message":"API key is invalid","kind":"auth"})", 0},
      {"rate limited", status(429, ""),
       R"({"type":"stream_error","message":"Rate limit reached. Please retry shortly.","kind":"rate_limit"})", 0},
      {"gateway down", status(502, "bad gateway"),
       R"j({"type":"stream_error","message":"Provider API error (HTTP 502)","kind":"server","request_id":"rid-1"})j", 0},
      {"access code echoed back", status(403, std::string("code ") + kAccessCode + " is not valid"),
       R"({"type":"stream_error","message":"Provider rejected the request: code [redacted] is not valid","kind":"bad_request"})", 0},
      {"content filter", fakes::play(fakes::responses_failed()),
       R"({"type":"stream_error","message":"Content policy interrupted the response: The response was blocked by the content filter","kind":"content_filter"})",
       1},
      {"error event", fakes::play({{created}, {fakes::sse_data(R"({"type":"error","message":"upstream hiccup"})")}}),
       R"({"type":"stream_error","message":"Provider stream error: upstream hiccup","kind":"server"})", 1},
      {"data that is not JSON", fakes::play({{created}, {fakes::sse_data("{nope")}}), "", 1},
      {"cut off before completion",
       fakes::play({{created}, {fakes::sse_data(R"({"type":"response.output_text.delta","output_index":0,"delta":"Hel"})")}}),
       R"({"type":"stream_error","message":"Couldn't reach provider: the connection closed before the answer was complete","kind":"network","request_id":"rid-1"})",
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(c.response);
    StreamHarness h(kIdleOutOfTheWay);
    std::string answer = h.call_stream(kRequest);
    Lines lines = h.lines();
    ASSERT_EQ(lines.size(), c.lines_before + 1);
    Json last = Json::parse(lines.back());
    EXPECT_EQ(answer, last["message"].get<std::string>());
    if (!c.error_line.empty())
      EXPECT_EQ(lines.back(), c.error_line);
    else
      EXPECT_EQ(to_json_text(last).substr(0, 50), R"({"type":"stream_error","message":"Stream parse err)");
    if (c.lines_before > 0) {
      EXPECT_EQ(lines[0], kAzureStart);
    }
  }
}

TEST_F(GatewayRoute, idle_is_measured_by_body_bytes) {
  fakes::Script keepalive{{fakes::responses_text()[0].bytes}};
  for (int i = 0; i < 8; ++i) keepalive.push_back({": keep-alive\n", 100ms});  // bytes, no event
  for (const auto& step : fakes::responses_text()) keepalive.push_back(step);
  serve(fakes::play(keepalive));
  StreamHarness alive(kShortIdle);
  EXPECT_EQ(alive.call_stream(kRequest), "null");

  serve(fakes::play({{fakes::responses_text()[0].bytes}, {"", 10000ms}}));
  StreamHarness silent(kShortIdle);
  EXPECT_EQ(silent.call_stream(kRequest), "Stream stalled. Please retry.");
  EXPECT_EQ(silent.lines().back(),
            R"({"type":"stream_error","message":"Stream stalled. Please retry.","kind":"idle_timeout","request_id":"rid-1"})");
}

TEST_F(GatewayRoute, routing_failures_happen_before_any_request) {
  store_credential(CredentialSlot::TavlinAccessCode, std::nullopt);
  StreamHarness no_code(kShortIdle);
  EXPECT_EQ(no_code.call_stream(kRequest), "Provider rejected the request: access code not configured");
  EXPECT_EQ(no_code.lines(),
            (Lines{R"({"type":"stream_error","message":"Provider rejected the request: access code not configured","kind":"bad_request"})"}));

  store_credential(CredentialSlot::TavlinAccessCode, std::string(kAccessCode));
  setenv("TAVLIN_SYNC_SERVER_URL", "http://192.0.2.1:9", 1);  // plain http off loopback: never sent
  StreamHarness plain(kShortIdle);
  EXPECT_EQ(plain.call_stream(kRequest),
            "Couldn't reach provider: refusing to send credentials over plain http to a non-loopback address");

  StreamHarness no_mode(kShortIdle);
  no_mode.registry().router().set_mode(std::nullopt);
  EXPECT_EQ(no_mode.call_stream(kRequest),
            "No AI backend mode selected. Set TAVLIN_BACKEND_MODE to `direct_anthropic` or `access_code_azure`, or "
            "configure an Anthropic key or tavlin access code.");
  EXPECT_EQ(Json::parse(no_mode.lines().back())["kind"], "routing");
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(StreamRegistry, a_second_registration_under_one_id_replaces_the_first_token) {
  auto registry = *LlmStreamRegistry::create();
  std::stop_source first, second;
  auto guard_first = registry->register_scoped("same", first);
  auto guard_second = registry->register_scoped("same", second);
  registry->cancel("same");
  EXPECT_FALSE(first.stop_requested());
  EXPECT_TRUE(second.stop_requested());
  guard_first.reset();  // whichever stream ends first removes the entry
  EXPECT_FALSE(registry->contains("same"));
  registry->cancel("unknown");
}

}  // namespace
}  // namespace tavlin::llm
