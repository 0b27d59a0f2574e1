// An in-process key-value table with a time-to-live per entry, expiry tested when an entry is read,
// and least-recently-used eviction at an entry limit.
//
// Concurrency: none. One table belongs to one owner, which serialises every call (the Python cache
// object calls it with the GIL held from the event loop thread). No operation blocks or suspends.
//
// Time is passed in by the caller as seconds on a monotonic clock (qo::telemetry::MonotonicSeconds()), so
// the table itself never reads a clock and tests can drive it with any readings. Reads take either the
// reading or a callable that makes it: a look-up of an absent key never needs the time, so a caller that
// passes the clock as a callable pays for the reading only when an entry is found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qo {

template <class V>
class ExpiringLruCache {
 public:
  struct Entry {
    V value;
    double created_at = 0.0;  // monotonic seconds at the last Set of the key
    double ttl = 0.0;         // seconds, counted from created_at
    int64_t access_count = 0;  // Get hits since the last Set
  };

  ExpiringLruCache(int64_t max_size, double default_ttl) : max_size_(max_size), default_ttl_(default_ttl) {}

  int64_t max_size() const { return max_size_; }
  void set_max_size(int64_t v) { max_size_ = v; }
  double default_ttl() const { return default_ttl_; }
  void set_default_ttl(double v) { default_ttl_ = v; }

  // An entry is expired once its age is strictly greater than its time-to-live.
  static bool IsExpired(const Entry& e, double now) { return now - e.created_at > e.ttl; }

  // `now` as a reading: a double as it is, a callable called once.
  template <class Now>
  static double Reading(Now&& now) {
    if constexpr (std::is_invocable_v<Now&>) {
      return static_cast<double>(now());
    } else {
      return static_cast<double>(now);
    }
  }

  // The live entry under `key` (counted as a hit and moved to the most-recent end), or nullptr when
  // the key is absent or expired; an expired entry is removed. The pointer is valid until the next
  // call that changes the table. `now` is a reading or a callable making one (called only for a key
  // that is present).
  template <class Now>
  Entry* Get(std::string_view key, Now&& now) {
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    auto node = it->second;
    if (IsExpired(node->second, Reading(now))) {
      index_.erase(it);
      order_.erase(node);
      return nullptr;
    }
    node->second.access_count += 1;
    order_.splice(order_.end(), order_, node);
    return &node->second;
  }

  // Stores `value` under `key` at the most-recent end. `ttl` of 0 selects the default time-to-live.
  // Replacing a stored key never evicts; a new key evicts one entry when the table is full.
  void Set(std::string_view key, V value, double ttl, double now) {
    auto it = index_.find(key);
    if (it != index_.end()) {
      auto node = it->second;
      index_.erase(it);
      order_.erase(node);
    } else if (static_cast<int64_t>(order_.size()) >= max_size_) {
      EvictLru();
    }
    Entry e{std::move(value), now, ttl != 0.0 ? ttl : default_ttl_, 0};
    order_.emplace_back(std::string(key), std::move(e));
    auto last = std::prev(order_.end());
    index_.emplace(std::string_view(last->first), last);
  }

  // Removes the least recently used entry, live or expired. No-op on an empty table.
  void EvictLru() {
    if (order_.empty()) return;
    index_.erase(std::string_view(order_.front().first));
    order_.pop_front();
  }

  // Removes `key`, expired or not. Returns whether an entry was there.
  bool Delete(std::string_view key) {
    auto it = index_.find(key);
    if (it == index_.end()) return false;
    auto node = it->second;
    index_.erase(it);
    order_.erase(node);
    return true;
  }

  // Whether a live entry is stored under `key`. Changes nothing. `now` as for Get.
  template <class Now>
  bool Exists(std::string_view key, Now&& now) const {
    auto it = index_.find(key);
    return it != index_.end() && !IsExpired(it->second->second, Reading(now));
  }

  // Removes every key that starts with `prefix` (the empty prefix matches all), expired ones too.
  // Returns how many were removed.
  int64_t DeletePrefix(std::string_view prefix) {
    std::vector<std::string_view> doomed;
    for (const auto& [k, e] : order_) {
      if (std::string_view(k).substr(0, prefix.size()) == prefix) doomed.push_back(k);
    }
    // Erasing a node invalidates its key's storage, so look the index up before erasing the node.
    for (std::string_view k : doomed) {
      auto it = index_.find(k);
      auto node = it->second;
      index_.erase(it);
      order_.erase(node);
    }
    return static_cast<int64_t>(doomed.size());
  }

  void Clear() {
    index_.clear();
    order_.clear();
  }

  // Entries stored, expired ones included.
  int64_t Size() const { return static_cast<int64_t>(order_.size()); }

  // Visits every entry from the least to the most recently used.
  template <class F>
  void ForEach(F&& f) const {
    for (const auto& [k, e] : order_) f(k, e);
  }

  // Keys from the least to the most recently used.
  std::vector<std::string> Keys() const {
    std::vector<std::string> out;
    out.reserve(order_.size());
    for (const auto& [k, e] : order_) out.push_back(k);
    return out;
  }

 private:
  using Node = std::pair<std::string, Entry>;
  using Order = std::list<Node>;

  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };

  int64_t max_size_;
  double default_ttl_;
  Order order_;  // least recently used first
  // Keys are views into the nodes' own strings, which std::list never moves.
  std::unordered_map<std::string_view, typename Order::iterator, Hash, std::equal_to<>> index_;
};

}  // namespace qo
