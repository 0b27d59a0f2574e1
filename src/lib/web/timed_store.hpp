// The fetch cache's store: values keyed by URL with one time-to-live and a maximum number of
// entries, evicting the entry stored longest ago. Keys keep their insertion order, which breaks
// ties between equal storage times. Timestamps are monotonic clock readings in seconds supplied by
// the caller. Not thread-safe: one caller at a time (the event loop).
#ifndef QO_WEB_TIMED_STORE_HPP_
#define QO_WEB_TIMED_STORE_HPP_

#include <functional>
#include <list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace qo::web {

template <typename V>
class TimedStore {
 public:
  TimedStore(double ttl_seconds, long long max_size) : ttl_(ttl_seconds), max_size_(max_size) {}

  // The value stored under `key` when its age at `now` is below the time-to-live; an expired entry
  // is removed and nullptr returned.
  V* Get(std::string_view key, double now) {
    return Get(key, [now] { return now; });
  }
  // The same, with the time read from `now()` only when `key` is stored: a miss costs no clock read.
  template <typename Clock>
    requires std::is_invocable_r_v<double, Clock>
  V* Get(std::string_view key, Clock now) {
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    if (now() - it->second->stamp < ttl_) return &it->second->value;
    order_.erase(it->second);
    index_.erase(it);
    return nullptr;
  }

  // Stores `value` under `key` at `now`. On a full store the oldest entry goes first, whatever the
  // key; throws std::invalid_argument when the store can hold nothing.
  void Set(const std::string& key, V value, double now) {
    if (static_cast<long long>(order_.size()) >= max_size_) {
      if (order_.empty()) {
        throw std::invalid_argument("cannot store in a cache whose max_size is " + std::to_string(max_size_) +
                                    "; max_size must be at least 1");
      }
      auto oldest = order_.begin();
      for (auto it = order_.begin(); it != order_.end(); ++it) {
        if (it->stamp < oldest->stamp) oldest = it;
      }
      index_.erase(oldest->key);
      order_.erase(oldest);
    }
    auto it = index_.find(key);
    if (it != index_.end()) {
      it->second->stamp = now;
      it->second->value = std::move(value);
      return;
    }
    order_.push_back(Entry{key, now, std::move(value)});
    index_[key] = std::prev(order_.end());
  }

  void Invalidate(std::string_view key) {
    auto it = index_.find(key);
    if (it == index_.end()) return;
    order_.erase(it->second);
    index_.erase(it);
  }

  size_t size() const { return order_.size(); }

  // Keys in insertion order, for inspection.
  template <typename F>
  void ForEach(F&& fn) const {
    for (const auto& e : order_) fn(e.key, e.stamp, e.value);
  }

  double ttl() const { return ttl_; }
  long long max_size() const { return max_size_; }

 private:
  struct Entry {
    std::string key;
    double stamp;
    V value;
  };
  double ttl_;
  long long max_size_;
  std::list<Entry> order_;
  // Looked up by string_view, so a read needs no copy of its key.
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
  };
  std::unordered_map<std::string, typename std::list<Entry>::iterator, KeyHash, std::equal_to<>> index_;
};

}  // namespace qo::web

#endif  // QO_WEB_TIMED_STORE_HPP_
