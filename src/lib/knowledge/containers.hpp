// Containers for the knowledge indexes that grow without stopping their owner for a copy of the
// whole table: the indexes are changed on the event loop thread one chunk at a time, and a vector
// that doubles (moving every element into freshly faulted memory) or a hash map that rehashes every
// key stops that thread for tens of milliseconds once the index holds a few hundred thousand
// entries.
//
//   Segmented<T>        a vector in fixed blocks of 4,096 elements: push_back never moves an
//                       element (references stay valid), indexing is two loads.
//   ShardedStringMap<V> a map from text to V cut into 64 maps by hash: an insertion rehashes at
//                       most one of them.
//
// Concurrency: none of their own; the owner's.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qo::knowledge {

template <class T>
class Segmented {
 public:
  static constexpr std::size_t kBits = 12;
  static constexpr std::size_t kBlock = std::size_t{1} << kBits;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](std::size_t i) { return blocks_[i >> kBits][i & (kBlock - 1)]; }
  const T& operator[](std::size_t i) const { return blocks_[i >> kBits][i & (kBlock - 1)]; }
  T& back() { return (*this)[size_ - 1]; }

  template <class... Args>
  T& emplace_back(Args&&... args) {
    if ((size_ & (kBlock - 1)) == 0 && (size_ >> kBits) == blocks_.size()) {
      blocks_.emplace_back();
      blocks_.back().reserve(kBlock);
    }
    T& made = blocks_[size_ >> kBits].emplace_back(std::forward<Args>(args)...);
    ++size_;
    return made;
  }
  void push_back(T value) { emplace_back(std::move(value)); }
  void clear() {
    blocks_.clear();
    size_ = 0;
  }

  template <class F>
  void ForEach(F&& f) {
    for (auto& block : blocks_) {
      for (T& item : block) f(item);
    }
  }
  template <class F>
  void ForEach(F&& f) const {
    for (const auto& block : blocks_) {
      for (const T& item : block) f(item);
    }
  }

 private:
  std::vector<std::vector<T>> blocks_;  // each reserved to kBlock, so its elements never move
  std::size_t size_ = 0;
};

template <class V>
class ShardedStringMap {
 public:
  static constexpr std::size_t kShards = 64;

  V* Find(std::string_view key) {
    Shard& s = ShardOf(key);
    auto it = s.find(key);
    return it == s.end() ? nullptr : &it->second;
  }
  const V* Find(std::string_view key) const { return const_cast<ShardedStringMap*>(this)->Find(key); }

  // Inserts `value` under `key` when the key is absent. The value under the key, and whether it
  // was inserted.
  std::pair<V*, bool> Emplace(std::string_view key, V value) {
    Shard& s = ShardOf(key);
    auto [it, fresh] = s.try_emplace(std::string(key), std::move(value));
    if (fresh) ++size_;
    return {&it->second, fresh};
  }
  // Sets `key` to `value`.
  void Set(std::string_view key, V value) {
    auto [slot, fresh] = Emplace(key, value);
    if (!fresh) *slot = std::move(value);
  }
  bool Erase(std::string_view key) {
    Shard& s = ShardOf(key);
    auto it = s.find(key);
    if (it == s.end()) return false;
    s.erase(it);
    --size_;
    return true;
  }
  void Clear() {
    for (Shard& s : shards_) Shard().swap(s);
    size_ = 0;
  }
  std::size_t size() const { return size_; }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  using Shard = std::unordered_map<std::string, V, Hash, std::equal_to<>>;

  // The top bits of the hash pick the shard; the shard's own buckets take it modulo their count.
  Shard& ShardOf(std::string_view key) {
    return shards_[(std::hash<std::string_view>{}(key) >> (8 * sizeof(std::size_t) - 6)) % kShards];
  }

  std::array<Shard, kShards> shards_;
  std::size_t size_ = 0;
};

}  // namespace qo::knowledge
