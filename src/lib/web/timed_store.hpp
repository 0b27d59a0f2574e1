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

// A key's text with its hash. Every key of one store must come with the same hash function's value
// for equal texts: Of() uses std::hash; a caller that already holds a cached hash of the text (the
// host's str hash, say) passes that instead and so skips hashing the bytes on every lookup.
struct HashedKey {
  std::string_view text;
  size_t hash;
  static HashedKey Of(std::string_view text) noexcept { return {text, std::hash<std::string_view>{}(text)}; }
};

template <typename V>
class TimedStore {
 public:
  TimedStore(double ttl_seconds, long long max_size) : ttl_(ttl_seconds), max_size_(max_size) {}

  // The value stored under `key` when its age at `now` is below the time-to-live; an expired entry
  // is removed and nullptr returned.
  V* Get(std::string_view key, double now) {
    return Get(HashedKey::Of(key), [now] { return now; });
  }
  // The same, with the time read from `now()` only when `key` is stored: a miss costs no clock read.
  template <typename Clock>
    requires std::is_invocable_r_v<double, Clock>
  V* Get(HashedKey key, Clock now) {
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    if (now() - it->second->stamp < ttl_) return &it->second->value;
    // The index entry goes first: its key refers to the text of the list entry.
    auto entry = it->second;
    index_.erase(it);
    order_.erase(entry);
    return nullptr;
  }

  // Stores `value` under `key` at `now`. On a full store the oldest entry goes first, whatever the
  // key; throws std::invalid_argument when the store can hold nothing.
  void Set(const std::string& key, V value, double now) { Set(HashedKey::Of(key), std::move(value), now); }
  void Set(HashedKey key, V value, double now) {
    if (static_cast<long long>(order_.size()) >= max_size_) {
      if (order_.empty()) {
        throw std::invalid_argument("cannot store in a cache whose max_size is " + std::to_string(max_size_) +
                                    "; max_size must be at least 1");
      }
      auto oldest = order_.begin();
      for (auto it = order_.begin(); it != order_.end(); ++it) {
        if (it->stamp < oldest->stamp) oldest = it;
      }
      index_.erase(IndexKey{oldest->key, oldest->hash});
      order_.erase(oldest);
    }
    auto it = index_.find(key);
    if (it != index_.end()) {
      it->second->stamp = now;
      it->second->value = std::move(value);
      return;
    }
    order_.push_back(Entry{std::string(key.text), key.hash, now, std::move(value)});
    auto last = std::prev(order_.end());
    index_.emplace(IndexKey{last->key, key.hash}, last);
  }

  void Invalidate(std::string_view key) { Invalidate(HashedKey::Of(key)); }
  void Invalidate(HashedKey key) {
    auto it = index_.find(key);
    if (it == index_.end()) return;
    // The index entry goes first: its key refers to the text of the list entry.
    auto entry = it->second;
    index_.erase(it);
    order_.erase(entry);
  }

  // Drops every entry.
  void Clear() {
    index_.clear();
    order_.clear();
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
    size_t hash;
    double stamp;
    V value;
  };
  // The index refers to the text its entry holds (list nodes never move), with the hash it came with.
  struct IndexKey {
    std::string_view text;
    size_t hash;
  };
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(const IndexKey& key) const noexcept { return key.hash; }
    size_t operator()(const HashedKey& key) const noexcept { return key.hash; }
  };
  struct KeyEqual {
    using is_transparent = void;
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const noexcept {
      return a.hash == b.hash && a.text == b.text;
    }
  };
  double ttl_;
  long long max_size_;
  std::list<Entry> order_;
  std::unordered_map<IndexKey, typename std::list<Entry>::iterator, KeyHash, KeyEqual> index_;
};

}  // namespace qo::web

#endif  // QO_WEB_TIMED_STORE_HPP_
