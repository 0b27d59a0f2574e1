// Label maps of the metric instruments: text keys to text values, kept in insertion order.
//
// Concurrency: a plain value with no lock; callers serialise access to one map.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qo::telemetry {

// An instrument's one label map. A key set again keeps its position and takes the new value; a new
// key goes to the end. Maps hold a handful of labels, so a vector beats any hashed table here.
class LabelMap {
 public:
  using Entry = std::pair<std::string, std::string>;

  void Set(std::string_view key, std::string_view value) {
    for (Entry& e : entries_) {
      if (e.first == key) {
        e.second.assign(value);
        return;
      }
    }
    entries_.emplace_back(std::string(key), std::string(value));
  }

  // Sets every entry of `other`, in its order.
  void Merge(const std::vector<Entry>& other) {
    for (const Entry& e : other) Set(e.first, e.second);
  }

  const std::vector<Entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }

 private:
  std::vector<Entry> entries_;
};

}  // namespace qo::telemetry
