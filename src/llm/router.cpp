/*
 * Picks a provider by the effective mode, builds its HTTP request with the credential, and pumps
 * the reply's event stream into a channel. dispatch resolves the route; stream_anthropic or
 * stream_azure then packs the request, idle rule, event translator and end-of-answer test into an
 * Exchange. run_exchange does the shared work: body bytes go through SseReader, events through the
 * translator and the results to the channel, while an IdleWatch thread can stop a quiet transfer.
 * Both stream functions block until the exchange has ended.
 */
#include "llm/router.h"

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/credentials/credentials.h"
#include "lib/log.h"
#include "lib/text.h"
#include "llm/anthropic.h"
#include "llm/responses_request.h"
#include "llm/responses_stream.h"
#include "llm/sse.h"

namespace tavlin::llm {
namespace {

constexpr const char* kLogTarget = "llm";
constexpr const char* kAccessCodeMissing = "access code not configured";
// A body that ends before the provider's own end of message is a cut-off answer, not a
// finished one.
constexpr const char* kCutOffText = "the connection closed before the answer was complete";
// An error body is read up to this size; past it the rest is not waited for.
constexpr std::size_t kMaxErrorBodyBytes = 1u << 20;
constexpr const char* kPlainHttpRefused = "refusing to send credentials over plain http to a non-loopback address";

bool is_success(long status) { return status >= 200 && status <= 299; }

// Clamps instead of casting alone: 65536 would wrap to 0, here it becomes 65535, and -1 becomes 0.
std::uint16_t status_u16(long status) {
  if (status < 0) return 0;
  if (status > 65535) return 65535;
  return static_cast<std::uint16_t>(status);
}

enum class IdleMeasure {
  Events,  // the wait restarts only when a whole event arrives
  Bytes,   // any body bytes during the wait keep the stream alive for another period
};

// Stops the transfer when the stream goes quiet for the idle period. Runs its own thread
// from the first body byte of a successful response until it is destroyed.
class IdleWatch {
 public:
  IdleWatch(std::chrono::milliseconds period, IdleMeasure measure, std::stop_source stopper)
      : period_(period), measure_(measure), stopper_(std::move(stopper)) {}
  ~IdleWatch() { stop(); }
  IdleWatch(const IdleWatch&) = delete;
  IdleWatch& operator=(const IdleWatch&) = delete;

  // Works at most once: a second call, or one after stop(), does nothing. The new thread waits for
  // the mutex held here, so it finds the deadline already set.
  void start() {
    std::lock_guard lock(mutex_);
    if (thread_.joinable() || done_) return;
    deadline_ = Clock::now() + period_;
    activity_ = false;
    thread_ = std::thread([this] { run(); });
  }
  // Gives a full new period. The sleeping thread is not notified; it wakes at the old deadline,
  // finds a later one and sleeps again.
  void arm() {
    std::lock_guard lock(mutex_);
    deadline_ = Clock::now() + period_;
    activity_ = false;
  }
  void touch() {
    std::lock_guard lock(mutex_);
    activity_ = true;
  }
  bool fired() const {
    std::lock_guard lock(mutex_);
    return fired_;
  }
  // Ends the thread and joins it, so fired() no longer changes afterwards. The joinable test lets
  // the destructor call this again after an explicit stop().
  void stop() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  using Clock = std::chrono::steady_clock;
  void run() {
    std::unique_lock lock(mutex_);
    while (!done_) {
      auto now = Clock::now();
      if (now >= deadline_) {
        // With a period of 120 s and no whole event, a byte at second 1 moves the deadline from
        // second 120 to 240, so the silence before a stop can last close to two periods.
        if (measure_ == IdleMeasure::Bytes && activity_) {
          activity_ = false;
          deadline_ = now + period_;
          continue;
        }
        fired_ = true;
        // request_stop runs the registered stop callbacks on this thread, so the mutex is released
        // first; a callback that waited for a thread inside touch() or arm() would otherwise
        // deadlock.
        lock.unlock();
        stopper_.request_stop();
        return;
      }
      cv_.wait_until(lock, deadline_);
    }
  }

  const std::chrono::milliseconds period_;
  const IdleMeasure measure_;
  std::stop_source stopper_;
  // Guards deadline_, activity_, fired_ and done_, which the transfer's thread and the watch
  // thread share.
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  Clock::time_point deadline_{};
  bool activity_ = false;
  bool fired_ = false;
  bool done_ = false;
  std::thread thread_;
};

using EventHandler = std::function<Result<std::vector<ProviderStreamEvent>, ProviderError>(const SseEvent&)>;

// Holds references, and its closures capture the caller's locals, so it must not outlive the
// stream function that builds it. on_event may return an empty list when there is nothing to
// forward.
struct Exchange {
  http::Client& client;
  const http::Request& request;
  std::chrono::milliseconds idle;
  IdleMeasure measure;
  EventHandler on_event;
  std::function<bool()> answer_complete;  // the provider's own end of message was seen
};

// Sends the request and pumps its event stream into the channel, ending with one
// message_stop when the provider's stream ends after a complete answer.
// Runs on the stream's task thread; the transfer callbacks run on it too.
Result<void, ProviderError> run_exchange(const Exchange& ex, const std::string& request_id, Channel& channel,
                                         std::stop_token token) {
  if (token.stop_requested()) return make_unexpected(ProviderError::cancelled());
  // A separate stop source lets the idle watch end the transfer without touching the caller's
  // token, so a stall and a cancel can be told apart below. The callback passes the caller's stop
  // on.
  std::stop_source transfer_stop;
  std::stop_callback forward(token, [&transfer_stop] { transfer_stop.request_stop(); });
  IdleWatch watch(ex.idle, ex.measure, transfer_stop);

  long status = 0;
  bool head_seen = false;
  std::string error_body;
  bool error_body_full = false;
  std::optional<ProviderError> failure;
  SseReader reader;

  http::StreamHandlers handlers;
  handlers.on_head = [&](long s, const http::Headers&) {
    status = s;
    head_seen = true;
    // The idle period starts with the response head, not with the request, so the wait for the
    // head is not covered by this watch.
    if (is_success(s)) watch.start();
    return true;
  };
  handlers.on_data = [&](std::string_view chunk) {
    if (!is_success(status)) {
      // The message sits at the start of an error body; an endless one is not read to its end.
      error_body.append(chunk.substr(0, kMaxErrorBodyBytes - std::min(error_body.size(), kMaxErrorBodyBytes)));
      error_body_full = error_body.size() >= kMaxErrorBodyBytes;
      return !error_body_full;
    }
    watch.touch();
    std::vector<SseEvent> events;
    // feed may complete events before it fails, so these are translated and sent first and the
    // read error is reported after the loop.
    Status fed = reader.feed(chunk, events);
    for (const auto& e : events) {
      auto produced = ex.on_event(e);
      if (!produced) {
        failure = std::move(produced).error();
        return false;
      }
      for (const auto& ev : *produced) channel.send(to_json(ev));
      watch.arm();
    }
    if (!fed) {
      failure = ProviderError::parse(request_id, fed.error());
      return false;
    }
    return true;
  };

  auto result = ex.client.stream(ex.request, handlers, transfer_stop.get_token());
  // Joined before the result is examined, so that fired() is final.
  watch.stop();
  // The order of these checks matters. A handler that returns false breaks off the transfer, so
  // its own reason must win over whatever the client reports for that.
  if (failure) return make_unexpected(std::move(*failure));
  if (error_body_full) return make_unexpected(ProviderError::from_http(status_u16(status), error_body, request_id));
  if (!result) {
    const http::Error& e = result.error();
    // The watch ends the transfer through a stop request, which can look like a cancel to the
    // client; testing for the stall first keeps it an idle timeout.
    if (watch.fired() || e.kind == http::ErrorKind::IdleTimeout)
      return make_unexpected(ProviderError::idle_timeout(request_id));
    if (e.kind == http::ErrorKind::Cancelled || token.stop_requested())
      return make_unexpected(ProviderError::cancelled());
    if (!head_seen) return make_unexpected(ProviderError::network(request_id, e.message));
    // A failed read of an error body counts as an empty body.
    if (!is_success(status)) return make_unexpected(ProviderError::from_http(status_u16(status), "", request_id));
    return make_unexpected(ProviderError::parse(request_id, e.message));
  }
  if (!is_success(result->status))
    return make_unexpected(ProviderError::from_http(status_u16(result->status), error_body, request_id));
  reader.finish();
  // An orderly end of the connection is not enough: without the provider's end of message the
  // answer is reported as cut off.
  if (!ex.answer_complete()) return make_unexpected(ProviderError::network(request_id, kCutOffText));
  channel.send(to_json(MessageStop{}));
  return {};
}

Result<std::string, ProviderError> serialise_body(const Json& body, const std::string& request_id) {
  try {
    return body.dump();
  } catch (const std::exception& e) {
    return make_unexpected(ProviderError::parse(request_id, e.what()));
  }
}

// Success passes through untouched. An error may quote the provider's reply, and the reply may
// repeat the credential, so the error goes through redact_secrets before it is returned.
template <class T>
Result<T, ProviderError> redacted(Result<T, ProviderError> r, const std::string& secret) {
  if (r) return r;
  ProviderError e = std::move(r).error();
  e.redact_secrets({secret});
  return make_unexpected(std::move(e));
}

}  // namespace

std::string anthropic_base_url() {
  const char* raw = std::getenv(kAnthropicBaseUrlEnv);
  if (raw) {
    std::string value(text::trim(raw));
    if (!value.empty()) {
      // The caller joins the path on by plain concatenation, so an accepted value loses all its
      // trailing slashes, not just one.
      if (http::is_fetchable_url(value, /*loopback_only_http=*/true)) {
        while (!value.empty() && value.back() == '/') value.pop_back();
        return value;
      }
      log::warn("llm", std::string("ignoring ") + kAnthropicBaseUrlEnv + ": not an https or loopback address");
    }
  }
  return kAnthropicBaseUrl;
}

void AnthropicApiKey::apply(http::Request& request) const {
  request.headers.emplace_back("x-api-key", key_);
  request.headers.emplace_back("anthropic-version", version_);
}

void BearerToken::apply(http::Request& request) const {
  request.headers.emplace_back("authorization", "Bearer " + token_);
}

Result<std::unique_ptr<Router>> Router::create(RouterOptions options) {
  auto client_options = http::model_client_options();
  client_options.follow_redirects = false;  // a redirect must not carry the credential elsewhere
  auto anthropic = TRY(http::Client::create(client_options));
  auto azure = TRY(http::Client::create(client_options));
  return std::unique_ptr<Router>(new Router(options, std::move(anthropic), std::move(azure)));
}

Router::Router(RouterOptions options, std::shared_ptr<http::Client> anthropic, std::shared_ptr<http::Client> azure)
    : options_(options),
      anthropic_client_(std::move(anthropic)),
      azure_client_(std::move(azure)),
      azure_config_(azure_route_config_from_env()),
      mode_(compute_initial_mode()) {}

std::optional<BackendMode> Router::current_mode() const {
  std::shared_lock lock(mode_mutex_);
  return mode_;
}

// A stream already running keeps its route, because dispatch reads the mode once at its start.
void Router::set_mode(std::optional<BackendMode> mode) {
  std::unique_lock lock(mode_mutex_);
  mode_ = mode;
}

// The Anthropic route carries no key; stream_anthropic looks it up itself. The gateway route is
// filled completely here, and a failed lookup and an absent access code give separate errors.
Result<Route, ProviderError> Router::resolve(std::optional<BackendMode> mode) const {
  if (!mode) return make_unexpected(ProviderError::no_mode());
  if (*mode == BackendMode::DirectAnthropic) return Route{ProviderKind::Anthropic, std::nullopt};
  auto code = credentials::get_api_key_for(credentials::CredentialSlot::TavlinAccessCode);
  if (!code) return make_unexpected(ProviderError::bad_request(code.error()));
  if (!*code) return make_unexpected(ProviderError::bad_request(kAccessCodeMissing));
  AzureRoute azure;
  azure.deployment = azure_config_ ? azure_config_->deployment : kDefaultAzureDeployment;
  azure.base_url = gateway_base_url(credentials::resolve_sync_server_url());
  azure.credential = std::move(**code);
  return Route{ProviderKind::AzureOpenai, std::move(azure)};
}

Result<void, ProviderError> Router::dispatch(const std::string& request_id, const Json& request, const SurfaceId&,
                                             Channel& channel, std::stop_token token) {
  auto route = resolve(current_mode());
  if (!route) return make_unexpected(std::move(route).error());
  if (route->provider == ProviderKind::Anthropic) return stream_anthropic(request_id, request, channel, token);
  // resolve sets azure on each route that is not Anthropic, which this dereference relies on.
  return stream_azure(request_id, request, *route->azure, channel, token);
}

Result<void, ProviderError> Router::stream_anthropic(const std::string& request_id, const Json& request,
                                                     Channel& channel, std::stop_token token) {
  auto key = credentials::resolve_api_key(credentials::CredentialSlot::AnthropicApiKey);
  if (!key) return make_unexpected(ProviderError::bad_request(key.error()));
  log::info(kLogTarget, "stream start, provider=anthropic, request_id=" + log::escape_for_log(request_id));

  auto body = serialise_body(prepare_anthropic_body(request), request_id);
  if (!body) return make_unexpected(std::move(body).error());
  std::string url = anthropic_base_url() + kAnthropicMessagesPath;
  // Tested before the key goes onto the request. It covers the built-in address as well as one
  // from the environment.
  if (!http::is_fetchable_url(url, /*loopback_only_http=*/true))
    return make_unexpected(ProviderError::network(request_id, kPlainHttpRefused));

  http::Request req;
  req.method = "POST";
  req.url = std::move(url);
  req.headers = {{"content-type", "application/json"}};
  AnthropicApiKey(*key, kAnthropicVersion).apply(req);
  req.body = std::move(*body);
  req.request_id = request_id;

  bool provider_stopped = false;
  // With Events, bytes that complete no event, such as ":" comment lines, do not hold off the
  // stall.
  Exchange ex{*anthropic_client_, req, options_.anthropic_idle, IdleMeasure::Events,
              [&](const SseEvent& e) -> Result<std::vector<ProviderStreamEvent>, ProviderError> {
                auto parsed = parse_anthropic_event(e.event, e.data, request_id);
                if (!parsed) return make_unexpected(std::move(parsed).error());
                std::vector<ProviderStreamEvent> out;
                if (*parsed) {
                  if (std::holds_alternative<MessageStop>(**parsed)) provider_stopped = true;
                  out.push_back(std::move(**parsed));
                }
                return out;
              },
              [&] { return provider_stopped; }};
  return redacted(run_exchange(ex, request_id, channel, token), *key);
}

Result<void, ProviderError> Router::stream_azure(const std::string& request_id, const Json& request,
                                                 const AzureRoute& route, Channel& channel, std::stop_token token) {
  log::info(kLogTarget, "stream start, provider=azure_openai, request_id=" + log::escape_for_log(request_id));
  std::string url = route.base_url + kResponsesPath;
  auto body = serialise_body(translate_request_body_responses(request, route.deployment), request_id);
  if (!body) return make_unexpected(std::move(body).error());
  if (!http::is_fetchable_url(url, /*loopback_only_http=*/true))
    return make_unexpected(ProviderError::network(request_id, kPlainHttpRefused));

  http::Request req;
  req.method = "POST";
  req.url = std::move(url);
  req.headers = {{"content-type", "application/json"}};
  std::unique_ptr<Credentials> credential = std::make_unique<BearerToken>(route.credential);
  credential->apply(req);
  req.body = std::move(*body);
  req.request_id = request_id;

  // Lives for the whole exchange: block numbers and the finished flag carry over from event to
  // event.
  ResponsesChunkState state;
  // With Bytes, even part of an event or a comment line counts as activity.
  Exchange ex{*azure_client_, req, options_.azure_idle, IdleMeasure::Bytes,
              [&](const SseEvent& e) { return parse_responses_chunk(state, e.data); },
              [&] { return state.finished; }};
  return redacted(run_exchange(ex, request_id, channel, token), route.credential);
}

}  // namespace tavlin::llm
