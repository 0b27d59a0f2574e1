// A bounded log per namespace: the store behind the swarm audit log. Each namespace holds its
// entries oldest first; an entry cap evicts a namespace's oldest entries, and a namespace cap drops
// the whole log of the least recently written namespace to make room for a new one. Every lost
// entry is counted per namespace, and those counts outlive the logs they came from.
//
// Caps: `max_entries` <= 0 leaves the entry cap off; `max_namespaces` <= 0 leaves the namespace cap
// off (a negative cap could never be met, so it is taken as none rather than dropping every log).
// While the namespace cap is on, every write moves its namespace to the newest end; while it is off,
// namespaces stay in the order they were created. Reads never move a namespace.
//
// Key and Entry are any copyable types with the given hash and equality (the Python binding keys by
// str objects and stores entry objects). Concurrency: not synchronised; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <list>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qo::swarm {

// A namespace's entries, oldest first: a vector whose front is consumed by a moving head, so an
// append and an eviction are amortised O(1) without the allocations of a std::deque.
template <class Entry>
class EntryQueue {
 public:
  std::size_t size() const { return items_.size() - head_; }
  bool empty() const { return size() == 0; }
  const Entry& operator[](std::size_t i) const { return items_[head_ + i]; }
  auto begin() const { return items_.begin() + static_cast<std::ptrdiff_t>(head_); }
  auto end() const { return items_.end(); }
  void push_back(Entry e) { items_.push_back(std::move(e)); }
  void pop_front() {
    items_[head_] = Entry();
    if (++head_ * 2 >= items_.size() && head_ >= 16) {
      items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    } else if (head_ == items_.size()) {
      items_.clear();
      head_ = 0;
    }
  }

 private:
  std::vector<Entry> items_;
  std::size_t head_ = 0;
};

template <class Key, class Entry, class Hash = std::hash<Key>, class Eq = std::equal_to<Key>>
class NamespaceLog {
 public:
  struct State;
  struct Namespace {
    Key key;
    EntryQueue<Entry> entries;
    State* state;
  };
  // What is known of a namespace that has a log or has lost entries: its lost count, whether it had
  // its entry-cap warning, and its log when it has one.
  struct State {
    std::uint64_t dropped = 0;
    bool warned = false;
    bool live = false;
    typename std::list<Namespace>::iterator log;
  };

  // What one write cost, for the caller to report.
  struct WriteReport {
    // Whole logs dropped by the namespace cap: namespace and the number of entries it held.
    std::vector<std::pair<Key, std::size_t>> dropped_namespaces;
    std::size_t evicted = 0;       // entries evicted from the written namespace by the entry cap
    bool first_overflow = false;   // the first eviction since this namespace's log was created
  };

  NamespaceLog(std::int64_t max_entries, std::int64_t max_namespaces)
      : max_entries_(max_entries > 0 ? static_cast<std::size_t>(max_entries) : 0),
        max_namespaces_(max_namespaces > 0 ? static_cast<std::size_t>(max_namespaces) : 0) {}

  // Appends `entry` to the namespace's log, creating the log (after making room) when it has none,
  // then applies the entry cap.
  WriteReport Append(const Key& key, Entry entry) {
    WriteReport report;
    State& state = states_[key];
    if (state.live) {
      if (max_namespaces_ > 0) order_.splice(order_.end(), order_, state.log);
    } else {
      if (max_namespaces_ > 0) {
        while (!order_.empty() && order_.size() >= max_namespaces_) DropOldest(report);
      }
      order_.push_back(Namespace{key, {}, &state});
      state.log = std::prev(order_.end());
      state.live = true;
    }
    EntryQueue<Entry>& entries = state.log->entries;
    entries.push_back(std::move(entry));
    if (max_entries_ > 0 && entries.size() > max_entries_) {
      while (entries.size() > max_entries_) {
        entries.pop_front();
        ++report.evicted;
      }
      state.dropped += report.evicted;
      report.first_overflow = !state.warned;
      state.warned = true;
    }
    return report;
  }

  // The namespace's log, or null when it has none.
  const EntryQueue<Entry>* Find(const Key& key) const {
    auto it = states_.find(key);
    return it == states_.end() || !it->second.live ? nullptr : &it->second.log->entries;
  }

  std::size_t Retained(const Key& key) const {
    const EntryQueue<Entry>* log = Find(key);
    return log == nullptr ? 0 : log->size();
  }

  std::uint64_t Dropped(const Key& key) const {
    auto it = states_.find(key);
    return it == states_.end() ? 0 : it->second.dropped;
  }

  std::uint64_t namespaces_dropped() const { return namespaces_dropped_; }
  std::size_t namespace_count() const { return order_.size(); }

  // The logs, least recently written (or, with the namespace cap off, oldest) first.
  const std::list<Namespace>& namespaces() const { return order_; }

  // Calls visit(namespace, lost) for every namespace that ever lost an entry.
  template <class F>
  void ForEachDropped(F&& visit) const {
    for (const auto& [key, state] : states_) {
      if (state.dropped > 0) visit(key, state.dropped);
    }
  }

  // Every key and entry held, for a collector that must see them.
  template <class F>
  void ForEachHeld(F&& visit) const {
    for (const auto& [key, state] : states_) {
      visit(key);
      if (state.live) {
        for (const Entry& e : state.log->entries) visit(e);
      }
    }
  }

  // Forgets everything, counters included.
  void Clear() {
    order_.clear();
    states_.clear();
  }

 private:
  void DropOldest(WriteReport& report) {
    Namespace& oldest = order_.front();
    State& state = *oldest.state;
    std::size_t lost = oldest.entries.size();
    state.dropped += lost;
    state.warned = false;
    state.live = false;
    ++namespaces_dropped_;
    report.dropped_namespaces.emplace_back(oldest.key, lost);
    order_.pop_front();
  }

  std::size_t max_entries_;
  std::size_t max_namespaces_;
  std::list<Namespace> order_;
  // Namespaces with a log or with lost entries (the others are removed when their log is dropped
  // having lost nothing, which cannot happen: a log exists only after a write).
  std::unordered_map<Key, State, Hash, Eq> states_;
  std::uint64_t namespaces_dropped_ = 0;
};

}  // namespace qo::swarm
