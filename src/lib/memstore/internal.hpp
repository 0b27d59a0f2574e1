// Internals shared by the memory store's sources: key and statement helpers, the screening
// constants and the vector cache. Not for use outside src/lib/memstore.
//
// Concurrency: as MemoryStore (everything under the store's lock). No Python.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/memory/scoring.hpp"
#include "lib/memory/vector.hpp"
#include "lib/memstore/store.hpp"

namespace qo::memstore::internal {

// `head` followed by "(tenant = ? AND id = ?)" for each of keys[off, end), joined by OR, with the
// keys appended to `params` in the same order.
inline std::string WhereKeys(std::string head, const std::vector<std::pair<std::string, std::string>>& keys,
                      std::size_t off, std::size_t end, std::vector<Value>* params) {
  for (std::size_t k = off; k < end; ++k) {
    if (k > off) head += " OR ";
    head += "(tenant = ? AND id = ?)";
    params->emplace_back(keys[k].first);
    params->emplace_back(keys[k].second);
  }
  return head;
}

inline std::string ColumnList() {
  std::string out;
  for (int i = 0; i < 35; ++i) {
    if (i > 0) out += ", ";
    out += kRecordColumns[i];
  }
  return out;
}

inline std::string CacheKey(const std::string& tenant, const std::string& id) {
  std::string k = std::to_string(tenant.size());
  k += ':';
  k += tenant;
  k += id;
  return k;
}

inline std::optional<std::string> OptText(const Value& v) {
  if (const std::string* s = TextOf(v)) return *s;
  if (auto* n = std::get_if<int64_t>(&v)) return std::to_string(*n);
  return std::nullopt;
}

// The 8-bit screen of one vector block: for each block row r with target[r] >= 0, an estimate of
// its cosine with `query` into cosine[target[r]] and a bound on the estimate's distance from the
// exact cosine, times |weight| (plus rounding room), into error[target[r]]. `q16` is scratch.
// REQUIRES: qnorm != 0 and every query value screenable; rows with a target have a non-zero norm
// and no unsafe value.
struct Block8 {
  const double* qratio;  // per row: its 8-bit scale over its norm
  const int8_t* qdata;
  std::size_t rows, dim;
};
// `then(begin, end)`, when given, runs on the same thread right after the rows [begin, end) were
// screened (their estimates are written), while they are still in its caches.
void ScreenInt8(const std::vector<double>& query, double qnorm, const Block8& block, double weight,
                const std::vector<int64_t>& target, std::vector<int16_t>& q16, double* cosine, double* error,
                const std::function<void(std::size_t, std::size_t)>& then = {});

// Keeps in `best` (a min-heap) the `k` largest values offered to it: `best.front()` is the k-th.
inline void KeepLargest(std::vector<double>& best, std::size_t k, double value) {
  if (best.size() < k) {
    best.push_back(value);
    std::push_heap(best.begin(), best.end(), std::greater<double>());
  } else if (value > best.front()) {
    std::pop_heap(best.begin(), best.end(), std::greater<double>());
    best.back() = value;
    std::push_heap(best.begin(), best.end(), std::greater<double>());
  }
}

// The schema of the memory tables, migrated to its last version by MemoryStore's constructor.
void MigrateMemorySchema(Connection& c);

}  // namespace qo::memstore::internal

namespace qo::memstore {

// Working arrays of one vector search, kept by the store between searches so that large ones do not
// map and fault in fresh pages every time.
struct SearchScratch {
  std::vector<uint8_t> kept;
  std::vector<double> scores, error, lower;
  std::vector<int64_t> target;
  std::vector<int16_t> q16;
  std::vector<std::size_t> listed;  // rows to score exactly, and their scores
  std::vector<double> listed_scores;
};

using internal::CacheKey;
using internal::OptText;
using internal::WhereKeys;

// The vector cache: entries keyed by (tenant, id); vectors of one width are rows of one dense matrix.
class MemoryStore::VectorCache {
 public:
  struct Slot {
    std::string tenant, id;
    std::optional<std::string> owner;
    std::size_t dim = 0;
    std::size_t row = 0;
    Value stamp_updated, stamp_version;
    bool used = false;
  };
  struct Block {
    std::vector<double> data;
    std::vector<double> norms;
    std::vector<uint32_t> slot_of_row;
    // The same vectors rounded to float32, for the screening pass of large searches, and per row
    // whether rounding keeps the relative error bound (finite, no value beyond float32's range).
    std::vector<float> fdata;
    std::vector<uint8_t> unsafe;
    std::size_t unsafe_rows = 0;
    // The same vectors quantised to 8 bits, row r as qdata[r * dim + i] * qscale[r] (within half a
    // step of each value), for the blended ranking's screening pass.
    std::vector<int8_t> qdata;
    std::vector<double> qscale;
    std::vector<double> qratio;  // qscale[r] / norms[r], what the screen's estimate and bound take
  };

  int64_t data_version = 0;
  int64_t seq = 0;  // the change log's number this cache reflects

  std::size_t size() const { return index_.size(); }
  const Slot* Find(const std::string& tenant, const std::string& id) const {
    auto it = index_.find(CacheKey(tenant, id));
    return it == index_.end() ? nullptr : &slots_[it->second];
  }
  Embedding VectorOf(const Slot& s) const {
    const Block& b = blocks_.at(s.dim);
    const double* p = b.data.data() + s.row * s.dim;
    return Embedding(p, p + s.dim);
  }
  void Set(const std::string& tenant, const std::string& id, const std::optional<std::string>& owner,
           const Embedding& vec, const Value& updated, const Value& version) {
    std::string key = CacheKey(tenant, id);
    auto it = index_.find(key);
    uint32_t slot_index;
    if (it != index_.end()) {
      slot_index = it->second;
      Slot& s = slots_[slot_index];
      if (s.dim != vec.size()) {
        DetachRow(slot_index);
        AttachRow(slot_index, vec);
      } else {
        Block& b = blocks_[s.dim];
        std::copy(vec.begin(), vec.end(), b.data.begin() + static_cast<std::ptrdiff_t>(s.row * s.dim));
        b.norms[s.row] = qo::memory::Norm(vec);
        WriteShadow(b, s.row, vec);
      }
    } else {
      if (!free_.empty()) {
        slot_index = free_.back();
        free_.pop_back();
      } else {
        slot_index = static_cast<uint32_t>(slots_.size());
        slots_.emplace_back();
      }
      index_.emplace(std::move(key), slot_index);
      Slot& s = slots_[slot_index];
      s.tenant = tenant;
      s.id = id;
      s.used = true;
      AttachRow(slot_index, vec);
    }
    Slot& s = slots_[slot_index];
    s.owner = owner;
    s.stamp_updated = updated;
    s.stamp_version = version;
  }
  void Remove(const std::string& tenant, const std::string& id) {
    auto it = index_.find(CacheKey(tenant, id));
    if (it == index_.end()) return;
    uint32_t slot_index = it->second;
    index_.erase(it);
    DetachRow(slot_index);
    Slot& s = slots_[slot_index];
    s = Slot();
    free_.push_back(slot_index);
  }
  void RemoveId(const std::string& id) {
    std::vector<std::pair<std::string, std::string>> keys;
    for (const Slot& s : slots_) {
      if (s.used && s.id == id) keys.emplace_back(s.tenant, s.id);
    }
    for (auto& [t, i] : keys) Remove(t, i);
  }
  template <class Fn>
  void ForEachSlot(Fn&& fn) const {
    for (const Slot& s : slots_) {
      if (s.used) fn(s);
    }
  }
  const std::vector<Slot>& slots() const { return slots_; }
  const std::map<std::size_t, Block>& blocks() const { return blocks_; }

 public:
  static bool Screenable(double x) {
    if (!std::isfinite(x)) return false;
    double m = std::fabs(x);
    return m == 0.0 || (m >= 1e-30 && m <= 1e30);
  }
 private:
  static void WriteShadow(Block& b, std::size_t row, const Embedding& vec) {
    std::size_t dim = vec.size();
    bool safe = true;
    for (std::size_t i = 0; i < dim; ++i) {
      b.fdata[row * dim + i] = static_cast<float>(vec[i]);
      safe = safe && Screenable(vec[i]);
    }
    uint8_t flag = safe ? 0 : 1;
    b.unsafe_rows += flag;
    b.unsafe_rows -= b.unsafe[row];
    b.unsafe[row] = flag;
    double top = 0.0;
    for (std::size_t i = 0; i < dim; ++i) top = std::max(top, std::isfinite(vec[i]) ? std::fabs(vec[i]) : 0.0);
    double scale = top / 127.0;
    b.qscale[row] = scale;
    b.qratio[row] = scale / b.norms[row];  // REQUIRES: the row's norm written first
    for (std::size_t i = 0; i < dim; ++i) {
      double v = scale == 0.0 || !std::isfinite(vec[i]) ? 0.0 : std::nearbyint(vec[i] / scale);
      b.qdata[row * dim + i] = static_cast<int8_t>(std::clamp(v, -127.0, 127.0));
    }
  }
  void AttachRow(uint32_t slot_index, const Embedding& vec) {
    Slot& s = slots_[slot_index];
    Block& b = blocks_[vec.size()];
    s.dim = vec.size();
    s.row = b.norms.size();
    b.data.insert(b.data.end(), vec.begin(), vec.end());
    b.norms.push_back(qo::memory::Norm(vec));
    b.slot_of_row.push_back(slot_index);
    b.fdata.resize(b.data.size());
    b.unsafe.push_back(0);
    b.qdata.resize(b.data.size());
    b.qscale.push_back(0.0);
    b.qratio.push_back(0.0);
    WriteShadow(b, s.row, vec);
  }
  void DetachRow(uint32_t slot_index) {
    Slot& s = slots_[slot_index];
    Block& b = blocks_[s.dim];
    std::size_t last = b.norms.size() - 1;
    if (s.row != last) {
      std::copy(b.data.begin() + static_cast<std::ptrdiff_t>(last * s.dim),
                b.data.begin() + static_cast<std::ptrdiff_t>((last + 1) * s.dim),
                b.data.begin() + static_cast<std::ptrdiff_t>(s.row * s.dim));
      b.norms[s.row] = b.norms[last];
      std::copy(b.fdata.begin() + static_cast<std::ptrdiff_t>(last * s.dim),
                b.fdata.begin() + static_cast<std::ptrdiff_t>((last + 1) * s.dim),
                b.fdata.begin() + static_cast<std::ptrdiff_t>(s.row * s.dim));
      std::copy(b.qdata.begin() + static_cast<std::ptrdiff_t>(last * s.dim),
                b.qdata.begin() + static_cast<std::ptrdiff_t>((last + 1) * s.dim),
                b.qdata.begin() + static_cast<std::ptrdiff_t>(s.row * s.dim));
      b.qscale[s.row] = b.qscale[last];
      b.qratio[s.row] = b.qratio[last];
      b.unsafe_rows -= b.unsafe[s.row];  // the removed row's flag; the moved row keeps its count
      b.unsafe[s.row] = b.unsafe[last];
      uint32_t moved = b.slot_of_row[last];
      b.slot_of_row[s.row] = moved;
      slots_[moved].row = s.row;
    }
    if (s.row == last) b.unsafe_rows -= b.unsafe[last];
    b.data.resize(last * s.dim);
    b.fdata.resize(last * s.dim);
    b.qdata.resize(last * s.dim);
    b.qscale.pop_back();
    b.qratio.pop_back();
    b.norms.pop_back();
    b.unsafe.pop_back();
    b.slot_of_row.pop_back();
    if (b.norms.empty()) blocks_.erase(s.dim);
  }

  std::vector<Slot> slots_;
  std::vector<uint32_t> free_;
  std::unordered_map<std::string, uint32_t> index_;
  std::map<std::size_t, Block> blocks_;
};

}  // namespace qo::memstore
