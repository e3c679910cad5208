// The bridge's shared state: token, version and port, the served workspace path, one
// correlation registry per operation, the create-source idempotency cache and the
// create-source lock. Every guarded member has its own short lock, never held across a wait
// and never together with another one.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "bridge/replies.h"
#include "lib/crypto.h"

namespace tavlin::bridge {

// Wakes a coroutine parked on a timer from any thread. The coroutine must run on a strand:
// it arms the wake and starts waiting in one step, so the posted cancel can only run once it
// is actually waiting.
class Wake {
 public:
  Wake(boost::asio::any_io_executor strand, std::shared_ptr<boost::asio::steady_timer> timer)
      : strand_(std::move(strand)), timer_(std::move(timer)) {}
  void operator()() const {
    boost::asio::post(strand_, [t = timer_] { t->cancel(); });
  }

 private:
  boost::asio::any_io_executor strand_;
  std::shared_ptr<boost::asio::steady_timer> timer_;
};

// One-shot reply channel: the registry keeps the sending side, the waiting handler the
// receiving side. Closing without a value is what a waiter sees as a dropped request.
template <class T>
class OneShot {
 public:
  enum class Outcome { Value, Closed, TimedOut };

  // Hands the value to the waiter (discarded when it has gone). Any thread.
  void send(T value) {
    std::optional<Wake> wake;
    {
      std::lock_guard lock(mutex_);
      if (done_) return;
      value_ = std::move(value);
      done_ = true;
      wake = std::move(wake_);
    }
    if (wake) (*wake)();
  }

  // Closes the channel without a value. Any thread.
  void close() {
    std::optional<Wake> wake;
    {
      std::lock_guard lock(mutex_);
      if (done_) return;
      done_ = true;
      wake = std::move(wake_);
    }
    if (wake) (*wake)();
  }

  // Waits at most `wait` for the value or the close. Must run on a strand.
  boost::asio::awaitable<Outcome> wait_for(std::chrono::steady_clock::duration wait) {
    auto executor = co_await boost::asio::this_coro::executor;
    auto timer = std::make_shared<boost::asio::steady_timer>(executor, wait);
    bool ready;
    {
      std::lock_guard lock(mutex_);
      ready = done_;
      if (!ready) wake_.emplace(executor, timer);
    }
    if (!ready) {
      boost::system::error_code ec;
      co_await timer->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    }
    std::lock_guard lock(mutex_);
    wake_.reset();
    if (value_) co_return Outcome::Value;
    if (done_) co_return Outcome::Closed;
    done_ = true;  // a send after the deadline is discarded
    co_return Outcome::TimedOut;
  }

  // The value after Outcome::Value.
  T take() {
    std::lock_guard lock(mutex_);
    return std::move(*value_);
  }

 private:
  std::mutex mutex_;
  std::optional<T> value_;
  bool done_ = false;
  std::optional<Wake> wake_;
};

// Requests of one operation waiting for the front-end's answer, keyed by correlation id (the
// canonical lower-case hyphenated UUID text).
template <class T>
class Correlations {
 public:
  using Receiver = std::shared_ptr<OneShot<T>>;

  std::pair<std::string, Receiver> register_pending() {
    std::string id = crypto::uuid_v4();
    auto slot = std::make_shared<OneShot<T>>();
    Receiver previous;
    {
      std::lock_guard lock(mutex_);
      auto [it, inserted] = pending_.try_emplace(id, slot);
      if (!inserted) {
        previous = std::move(it->second);
        it->second = slot;
      }
    }
    if (previous) previous->close();
    return {std::move(id), std::move(slot)};
  }

  // True when a request was waiting under `id`; the value is delivered after the lock is left.
  bool resolve(const std::string& id, T value) {
    Receiver slot;
    {
      std::lock_guard lock(mutex_);
      auto it = pending_.find(id);
      if (it == pending_.end()) return false;
      slot = std::move(it->second);
      pending_.erase(it);
    }
    slot->send(std::move(value));
    return true;
  }

  void drop_pending(const std::string& id) {
    Receiver slot;
    {
      std::lock_guard lock(mutex_);
      auto it = pending_.find(id);
      if (it == pending_.end()) return;
      slot = std::move(it->second);
      pending_.erase(it);
    }
    slot->close();
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Receiver> pending_;
};

// Successful create-source replies, keyed by the served workspace and the caller's
// client_request_id, so a repeated request gets the first answer instead of a second source.
// Oldest first; at most kCapacity entries; eviction by insertion order.
struct IdempotencyKey {
  std::string workspace;
  std::string client_request_id;
  bool operator==(const IdempotencyKey&) const = default;
};

class IdempotencyCache {
 public:
  static constexpr std::size_t kCapacity = 64;

  void put(const IdempotencyKey& key, const BridgeResponse& reply);
  std::optional<BridgeResponse> get(const IdempotencyKey& key) const;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::pair<IdempotencyKey, BridgeResponse>> entries_;
};

// An asynchronous lock with one holder that queues the others in arrival order.
class FifoLock {
 public:
  class Guard {
   public:
    explicit Guard(FifoLock* lock) : lock_(lock) {}
    Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_) lock_->unlock();
    }

   private:
    FifoLock* lock_;
  };

  // Must run on a strand.
  boost::asio::awaitable<Guard> lock();

 private:
  struct Waiter {
    Wake wake;
    std::shared_ptr<bool> granted;
  };
  void unlock();

  std::mutex mutex_;
  bool held_ = false;
  std::deque<Waiter> waiters_;
};


// Set once, awaited with a deadline by any number of coroutines (each on a strand); a wait
// that ends by its deadline leaves the signal as it was, so a later wait can still see it set.
class Settled {
 public:
  void set();
  bool is_set() const;
  // True when the signal was set within `wait`.
  boost::asio::awaitable<bool> wait_for(std::chrono::steady_clock::duration wait);

 private:
  mutable std::mutex mutex_;
  bool set_ = false;
  std::vector<std::pair<const void*, Wake>> waiters_;  // keyed by the waiter's timer
};

// Create-source requests that ended by their deadline while the front-end may still be
// working on them. A success the front-end sends afterwards is cached under the request's
// key; until the front-end answers, a retry with that key must not start a second create.
class TimedOutCreates {
 public:
  static constexpr std::size_t kCapacity = 64;
  using Clock = std::chrono::steady_clock;

  void remember(const std::string& correlation_id, IdempotencyKey key, Clock::time_point now = Clock::now());
  // Forgets the request and returns its key and signal; the caller sets the signal once it has
  // dealt with the answer.
  std::optional<std::pair<IdempotencyKey, std::shared_ptr<Settled>>> take(const std::string& correlation_id);
  // The signal of the newest request under `key` still waiting for the front-end, when it
  // timed out less than `hold` ago.
  std::shared_ptr<Settled> pending(const IdempotencyKey& key, Clock::duration hold, Clock::time_point now = Clock::now());

 private:
  struct Entry {
    std::string correlation_id;
    IdempotencyKey key;
    std::shared_ptr<Settled> settled;
    Clock::time_point since;
  };
  std::mutex mutex_;
  std::deque<Entry> entries_;
};

// The last documents listing the front-end answered, kept so that an agent polling an unchanged
// list is answered without a round trip through the page. The front-end reports every change of
// its list (and a change of the served workspace counts as one); a reply is kept only when no
// change was reported between its request's emit and its keeping, so a kept answer is never
// older than the last change reported. The page's commands arrive in the order it sends them,
// so a change it made before answering is reported before its answer arrives. Any thread.
class KeptListing {
 public:
  using Generation = std::uint64_t;

  // The answer kept for the served workspace `workspace`, if it is still current.
  std::optional<HttpAnswer> find(const std::string& workspace) const;
  // Taken before the request is emitted; handed back to keep().
  Generation generation() const;
  // Keeps `answer` for `workspace` unless a change was reported since `since`.
  void keep(const std::string& workspace, Generation since, HttpAnswer answer);
  // The list (or the served workspace) changed: the kept answer is dropped.
  void changed();

 private:
  mutable std::mutex mutex_;
  Generation generation_ = 0;
  std::string workspace_;
  std::shared_ptr<const HttpAnswer> answer_;
};

class BridgeState {
 public:
  BridgeState(std::string token, std::string version, std::uint16_t port)
      : token_(std::move(token)), version_(std::move(version)), port_(port) {}
  BridgeState(const BridgeState&) = delete;
  BridgeState& operator=(const BridgeState&) = delete;

  const std::string& token() const { return token_; }
  const std::string& version() const { return version_; }
  std::uint16_t port() const { return port_; }

  std::optional<std::string> workspace_path() const {
    std::lock_guard lock(path_mutex_);
    return workspace_path_;
  }
  void set_workspace_path(std::optional<std::string> path) {
    {
      std::lock_guard lock(path_mutex_);
      workspace_path_ = std::move(path);
    }
    documents_listing.changed();
  }

  // The create-source registry.
  std::pair<std::string, Correlations<BridgeResponse>::Receiver> register_correlation() {
    return create_source.register_pending();
  }
  // Resolves a create-source reply. A success that arrives after its request timed out is
  // cached under that request's key (and still reported as not waiting).
  bool resolve_correlation(const std::string& id, const BridgeResponse& reply);
  void drop_correlation(const std::string& id) { create_source.drop_pending(id); }
  // Drops a create-source request that reached its deadline, keeping its key for a late success.
  void expire_correlation(const std::string& id, IdempotencyKey key);
  // A request under `key` that timed out within `hold` and whose answer has not come yet.
  std::shared_ptr<Settled> pending_create(const IdempotencyKey& key, std::chrono::steady_clock::duration hold) {
    return timed_out_.pending(key, hold);
  }

  void cache_response(const IdempotencyKey& key, const BridgeResponse& reply) { cache_.put(key, reply); }
  std::optional<BridgeResponse> cached_response(const IdempotencyKey& key) const { return cache_.get(key); }

  FifoLock& create_lock() { return create_lock_; }

  Correlations<BridgeResponse> create_source;
  Correlations<ListBitsResponse> list_bits;
  Correlations<ListSourcesResponse> list_sources;
  Correlations<GetProjectContextResponse> get_project_context;
  Correlations<GetResearchBriefResponse> get_research_brief;
  Correlations<ListDocumentsResponse> list_documents;
  Correlations<ListTasksResponse> list_tasks;
  Correlations<FindReferencesResponse> find_references;
  Correlations<ListResolvedAnnotationsResponse> list_resolved_annotations;
  Correlations<FindPapersResponse> find_papers;
  KeptListing documents_listing;

 private:
  const std::string token_;
  const std::string version_;
  const std::uint16_t port_;

  mutable std::mutex path_mutex_;
  std::optional<std::string> workspace_path_;
  IdempotencyCache cache_;
  TimedOutCreates timed_out_;
  FifoLock create_lock_;
};

}  // namespace tavlin::bridge

