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
#include <deque>
#include <functional>
#include <iterator>
#include <list>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace qo::swarm {

template <class Key, class Entry, class Hash = std::hash<Key>, class Eq = std::equal_to<Key>>
class NamespaceLog {
 public:
  struct Namespace {
    Key key;
    std::deque<Entry> entries;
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

  bool entry_cap_on() const { return max_entries_ > 0; }
  bool namespace_cap_on() const { return max_namespaces_ > 0; }

  // Appends `entry` to the namespace's log, creating the log (after making room) when it has none,
  // then applies the entry cap.
  WriteReport Append(const Key& key, Entry entry) {
    WriteReport report;
    Namespace& ns = Touch(key, report);
    ns.entries.push_back(std::move(entry));
    if (max_entries_ > 0 && ns.entries.size() > max_entries_) {
      while (ns.entries.size() > max_entries_) {
        ns.entries.pop_front();
        ++report.evicted;
      }
      dropped_[key] += report.evicted;
      report.first_overflow = warned_.insert(key).second;
    }
    return report;
  }

  // The namespace's log, or null when it has none.
  const std::deque<Entry>* Find(const Key& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &it->second->entries;
  }

  std::size_t Retained(const Key& key) const {
    const std::deque<Entry>* log = Find(key);
    return log == nullptr ? 0 : log->size();
  }

  std::uint64_t Dropped(const Key& key) const {
    auto it = dropped_.find(key);
    return it == dropped_.end() ? 0 : it->second;
  }

  std::uint64_t namespaces_dropped() const { return namespaces_dropped_; }
  std::size_t namespace_count() const { return order_.size(); }

  // The logs, least recently written (or, with the namespace cap off, oldest) first.
  const std::list<Namespace>& namespaces() const { return order_; }

  // Namespace -> entries lost there, for every namespace that ever lost one.
  const std::unordered_map<Key, std::uint64_t, Hash, Eq>& dropped_by_namespace() const { return dropped_; }
  // Namespaces that had their first eviction since their log was created.
  const std::unordered_set<Key, Hash, Eq>& overflow_warned() const { return warned_; }

  // Every key and entry held, for a collector that must see them.
  template <class F>
  void ForEachHeld(F&& visit) const {
    for (const Namespace& ns : order_) {
      visit(ns.key);
      for (const Entry& e : ns.entries) visit(e);
    }
    for (const auto& [key, count] : dropped_) visit(key);
    for (const Key& key : warned_) visit(key);
  }

  // Forgets everything, counters included.
  void Clear() {
    index_.clear();
    order_.clear();
    dropped_.clear();
    warned_.clear();
  }

 private:
  Namespace& Touch(const Key& key, WriteReport& report) {
    auto it = index_.find(key);
    if (it != index_.end()) {
      if (max_namespaces_ > 0) order_.splice(order_.end(), order_, it->second);
      return *it->second;
    }
    if (max_namespaces_ > 0) {
      while (!order_.empty() && order_.size() >= max_namespaces_) DropOldest(report);
    }
    order_.push_back(Namespace{key, {}});
    auto last = std::prev(order_.end());
    index_.emplace(key, last);
    return *last;
  }

  void DropOldest(WriteReport& report) {
    Namespace& oldest = order_.front();
    std::size_t lost = oldest.entries.size();
    dropped_[oldest.key] += lost;
    warned_.erase(oldest.key);
    ++namespaces_dropped_;
    report.dropped_namespaces.emplace_back(oldest.key, lost);
    index_.erase(oldest.key);
    order_.pop_front();
  }

  std::size_t max_entries_;
  std::size_t max_namespaces_;
  std::list<Namespace> order_;
  std::unordered_map<Key, typename std::list<Namespace>::iterator, Hash, Eq> index_;
  std::unordered_map<Key, std::uint64_t, Hash, Eq> dropped_;
  std::unordered_set<Key, Hash, Eq> warned_;
  std::uint64_t namespaces_dropped_ = 0;
};

}  // namespace qo::swarm
