#include "bridge/state.h"

#include <algorithm>

namespace tavlin::bridge {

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
    if (*granted) co_return Guard(this);
    timer->expires_at(boost::asio::steady_timer::time_point::max());
  }
}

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

void TimedOutCreates::remember(const std::string& correlation_id, IdempotencyKey key) {
  std::lock_guard lock(mutex_);
  entries_.emplace_back(correlation_id, std::move(key));
  while (entries_.size() > kCapacity) entries_.pop_front();
}

std::optional<IdempotencyKey> TimedOutCreates::take(const std::string& correlation_id) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == correlation_id; });
  if (it == entries_.end()) return std::nullopt;
  auto key = std::move(it->second);
  entries_.erase(it);
  return key;
}

bool BridgeState::resolve_correlation(const std::string& id, const BridgeResponse& reply) {
  if (create_source.resolve(id, reply)) return true;
  if (auto key = timed_out_.take(id); key && reply.ok()) cache_.put(*key, reply);
  return false;
}

void BridgeState::expire_correlation(const std::string& id, IdempotencyKey key) {
  create_source.drop_pending(id);
  timed_out_.remember(id, std::move(key));
}

}  // namespace tavlin::bridge
