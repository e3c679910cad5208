/*
 * Keeps the bridge's shared state: cached replies, a kept listing, a coroutine lock and the
 * creates that timed out. Each helper guards its data with its own mutex and wakes coroutines
 * through timers. A timed-out create moves to the late list through expire_correlation(); its late
 * reply comes in through resolve_correlation(), which caches a success and then releases those
 * waiting on its Settled.
 */
#include "bridge/state.h"

#include <algorithm>

namespace tavlin::bridge {

// Storing a key again replaces its reply and makes it the newest entry: A, B, C becomes B, C, A,
// so B is evicted next. Reading does not change this order.
void IdempotencyCache::put(const IdempotencyKey& key, const BridgeResponse& reply) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& e) { return e.first == key; });
  entries_.emplace_back(key, reply);
  while (entries_.size() > kCapacity) entries_.pop_front();
}

std::optional<BridgeResponse> IdempotencyCache::get(const IdempotencyKey& key) const {
  std::lock_guard lock(mutex_);
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
    if (it->first == key) return it->second;
  return std::nullopt;
}

std::size_t IdempotencyCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::optional<HttpAnswer> KeptListing::find(const std::string& workspace) const {
  std::shared_ptr<const HttpAnswer> answer;
  {
    std::lock_guard lock(mutex_);
    if (!answer_ || workspace_ != workspace) return std::nullopt;
    answer = answer_;
  }
  return *answer;  // the body is copied outside the lock
}

KeptListing::Generation KeptListing::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

// The caller reads generation() before building the answer and passes it as since. If it read 4
// and changed() made it 5 meanwhile, the answer may be stale and is dropped.
void KeptListing::keep(const std::string& workspace, Generation since, HttpAnswer answer) {
  auto kept = std::make_shared<const HttpAnswer>(std::move(answer));
  std::lock_guard lock(mutex_);
  if (generation_ != since) return;
  workspace_ = workspace;
  answer_ = std::move(kept);
}

void KeptListing::changed() {
  // Declared before the lock, so it is destroyed after the mutex is released and freeing a large
  // body does not hold up readers.
  std::shared_ptr<const HttpAnswer> dropped;
  std::lock_guard lock(mutex_);
  ++generation_;
  dropped = std::move(answer_);
}

// Takes the lock at once when free, otherwise queues and suspends. The mutex is never held across
// a suspension, since the coroutine may resume on another thread.
boost::asio::awaitable<FifoLock::Guard> FifoLock::lock() {
  auto executor = co_await boost::asio::this_coro::executor;
  auto timer = std::make_shared<boost::asio::steady_timer>(executor, boost::asio::steady_timer::time_point::max());
  auto granted = std::make_shared<bool>(false);
  {
    std::lock_guard lock(mutex_);
    if (!held_) {
      held_ = true;
      co_return Guard(this);
    }
    waiters_.push_back(Waiter{Wake(executor, timer), granted});
  }
  // Ownership is handed over by unlock(); the timer only parks this coroutine until then.
  for (;;) {
    boost::system::error_code ec;
    co_await timer->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    std::lock_guard lock(mutex_);
    // A wake alone proves nothing; only the flag set by unlock() under this mutex grants
    // ownership. Otherwise the timer is parked again.
    if (*granted) co_return Guard(this);
    timer->expires_at(boost::asio::steady_timer::time_point::max());
  }
}

// With waiters queued, held_ never drops to false, so a newcomer cannot overtake the first in
// line.
void FifoLock::unlock() {
  std::optional<Waiter> next;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      held_ = false;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
    *next->granted = true;  // stays held: ownership passes to the next waiter
  }
  next->wake();
}

// Works once; later calls return early. The waiters are swapped out so that they are woken without
// the mutex held.
void Settled::set() {
  std::vector<std::pair<const void*, Wake>> woken;
  {
    std::lock_guard lock(mutex_);
    if (set_) return;
    set_ = true;
    woken.swap(waiters_);
  }
  for (auto& [flag, wake] : woken) wake();
}

bool Settled::is_set() const {
  std::lock_guard lock(mutex_);
  return set_;
}

boost::asio::awaitable<bool> Settled::wait_for(std::chrono::steady_clock::duration wait) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto timer = std::make_shared<boost::asio::steady_timer>(executor, wait);
  const void* mine = timer.get();
  {
    // Checking the flag and registering happen under one lock, so a set() in between cannot be
    // missed.
    std::lock_guard lock(mutex_);
    if (set_) co_return true;
    waiters_.emplace_back(mine, Wake(executor, timer));
  }
  boost::system::error_code ec;
  co_await timer->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  std::lock_guard lock(mutex_);
  // After a timeout the entry is still listed and must go; after set() the list was already
  // emptied and this finds nothing. The result is the flag itself, so a set() racing with the
  // timeout still counts.
  std::erase_if(waiters_, [&](const auto& w) { return w.first == mine; });
  co_return set_;
}

void TimedOutCreates::remember(const std::string& correlation_id, IdempotencyKey key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  entries_.push_back(Entry{correlation_id, std::move(key), std::make_shared<Settled>(), now});
  while (entries_.size() > kCapacity) {
    // Nobody will answer for the evicted request any more: waiters go on without it.
    entries_.front().settled->set();
    entries_.pop_front();
  }
}

// Removes the entry, so a late reply is handled once. The caller then has to call set(), or
// waiters sit out their full wait.
std::optional<std::pair<IdempotencyKey, std::shared_ptr<Settled>>> TimedOutCreates::take(
    const std::string& correlation_id) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const Entry& e) { return e.correlation_id == correlation_id; });
  if (it == entries_.end()) return std::nullopt;
  auto out = std::make_pair(std::move(it->key), std::move(it->settled));
  entries_.erase(it);
  return out;
}

// Searches newest first and leaves old entries in place. The limit is exclusive: with a hold of 30
// s, an entry 29 s old matches and one 30 s old does not.
std::shared_ptr<Settled> TimedOutCreates::pending(const IdempotencyKey& key, Clock::duration hold,
                                                  Clock::time_point now) {
  std::lock_guard lock(mutex_);
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
    if (it->key == key && now - it->since < hold) return it->settled;
  return nullptr;
}

// True means a request still waiting took the reply. A late reply returns false even when it was
// cached.
bool BridgeState::resolve_correlation(const std::string& id, const BridgeResponse& reply) {
  if (create_source.resolve(id, reply)) return true;
  if (auto late = timed_out_.take(id)) {
    // Failures are not cached, so a released retry finds no stored answer for them.
    if (reply.ok()) cache_.put(late->first, reply);
    late->second->set();  // after the cache, so a waiting retry finds the answer there
  }
  return false;
}

// Keeps the key under the correlation id, so a late reply can still be cached for a retry.
void BridgeState::expire_correlation(const std::string& id, IdempotencyKey key) {
  create_source.drop_pending(id);
  timed_out_.remember(id, std::move(key));
}

}  // namespace tavlin::bridge
