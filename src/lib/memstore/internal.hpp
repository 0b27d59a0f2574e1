// Internals shared by the memory store's sources: key and statement helpers and the vector cache
// (whose rows also keep the 8-bit codes of lib/vector's screen). Not for use outside src/lib/memstore.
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
#include "lib/vector/packed.hpp"
#include "lib/vector/screen.hpp"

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

// The schema of the memory tables, migrated to its last version by MemoryStore's constructor.
void MigrateMemorySchema(Connection& c);

}  // namespace qo::memstore::internal

namespace qo::memstore {

// Working arrays of one vector search, kept by the store between searches so that large ones do not
// map and fault in fresh pages every time.
struct SearchScratch {
  std::vector<double> scores;
  // Per group of searches of a batch (the same filters and width), per row of the block of their
  // width: what they do with it (lib/vector's RowKind).
  std::vector<std::vector<uint8_t>> group_kinds;
  std::vector<std::size_t> listed;  // rows to score exactly, and their scores
  std::vector<double> listed_scores;
};

using internal::CacheKey;
using internal::OptText;
using internal::WhereKeys;

// What a cached row's entry in its block derives from its vector alone (its norm and its 8-bit
// screen codes), worked out beforehand: a repair prepares many rows at once on the pool.
struct RowShadow {
  double norm = 0.0;
  bool safe = true;
  double ratio = 0.0;
  std::vector<int8_t> codes;  // one per value
  static RowShadow Of(const Embedding& vec) {
    RowShadow out;
    out.norm = qo::memory::Norm(vec);
    for (double x : vec) out.safe = out.safe && qo::vector::Screenable(x);
    out.codes.resize(vec.size());
    out.ratio = qo::vector::EncodeRow(vec, out.norm, out.codes.data());
    return out;
  }
};

// One read transaction over a ranking and the cache repairs it runs: every statement sees one state
// of the file, so the data_version read at its start holds until its end and is read once. Inside a
// transaction the caller opened (or another snapshot) it only notes the version.
class MemoryStore::ReadSnapshot {
 public:
  explicit ReadSnapshot(MemoryStore& s) : s_(s) {
    if (s.snapshot_version_) return;
    Connection& c = s.Conn();
    if (!c.InTransaction()) {
      c.Execute("BEGIN");
      began_ = true;
    }
    try {
      s.snapshot_version_ = c.DataVersion();
    } catch (...) {
      if (began_) c.Rollback();
      throw;
    }
    owns_ = true;
  }
  ~ReadSnapshot() {
    if (!owns_) return;
    s_.snapshot_version_.reset();
    if (began_) s_.Conn().Rollback();  // read only: nothing to keep
  }
  ReadSnapshot(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(const ReadSnapshot&) = delete;

 private:
  MemoryStore& s_;
  bool began_ = false, owns_ = false;
};

// Texts numbered while some row uses them: the tenants and owners of the vector cache's rows, so that
// a search's filter compares a number per row instead of reading each row's entry.
class NameNumbers {
 public:
  static constexpr uint32_t kNone = 0;  // no text (a row without an owner); never a text's number

  // The number of `text`, taken once more.
  uint32_t Take(const std::string& text) {
    auto [it, added] = numbers_.try_emplace(text, 0);
    if (added) {
      if (free_.empty()) {
        it->second = static_cast<uint32_t>(uses_.size());
        uses_.push_back(0);
        texts_.push_back(&it->first);
      } else {
        it->second = free_.back();
        free_.pop_back();
        texts_[it->second] = &it->first;
      }
    }
    ++uses_[it->second];
    return it->second;
  }
  uint32_t Take(const std::optional<std::string>& text) { return text ? Take(*text) : kNone; }
  // Gives back one use of `number` (kNone: nothing); a text no row uses any longer loses it.
  void Give(uint32_t number) {
    if (number == kNone || --uses_[number] > 0) return;
    numbers_.erase(numbers_.find(*texts_[number]));
    texts_[number] = nullptr;
    free_.push_back(number);
  }
  // The number of `text`, or kNone when no row uses it.
  uint32_t Find(const std::string& text) const {
    auto it = numbers_.find(text);
    return it == numbers_.end() ? kNone : it->second;
  }

 private:
  std::unordered_map<std::string, uint32_t> numbers_;
  std::vector<uint32_t> uses_{0};                     // per number (kNone's stays 0)
  std::vector<const std::string*> texts_{nullptr};    // per number: its key in numbers_
  std::vector<uint32_t> free_;
};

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
    uint32_t tenant_number = NameNumbers::kNone, owner_number = NameNumbers::kNone;  // in names()
  };
  struct Block {
    std::vector<double> data;
    std::vector<double> norms;
    std::vector<uint32_t> slot_of_row;
    // The same vectors as the 8-bit codes of lib/vector's screen (row r at qdata[r * dim]) with
    // their ratios, for the screening pass of large searches and rankings, and per row whether the
    // codes bound it (every value Screenable).
    std::vector<int8_t, qo::vector::StreamedAllocator<int8_t>> qdata;
    std::vector<double> qratio;
    std::vector<uint8_t> unsafe;
    std::size_t unsafe_rows = 0;
    // Per row: what a vector search does with it (lib/vector's RowKind: kSkip for a norm of 0, kExact
    // when the codes do not bound it, else kScreened), and the numbers of its tenant and owner in
    // names(), for the search's filters.
    std::vector<uint8_t> kind;
    std::vector<uint32_t> tenant_of_row, owner_of_row;
    std::size_t candidates = 0;  // rows whose kind is not kSkip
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
  // REQUIRES: `shadow`, when given, is RowShadow::Of(vec).
  void Set(const std::string& tenant, const std::string& id, const std::optional<std::string>& owner,
           const Embedding& vec, const Value& updated, const Value& version, const RowShadow* shadow = nullptr) {
    std::string key = CacheKey(tenant, id);
    auto it = index_.find(key);
    uint32_t slot_index;
    if (it != index_.end()) {
      slot_index = it->second;
      Slot& s = slots_[slot_index];
      const uint32_t owner_number = names_.Take(owner);
      names_.Give(s.owner_number);
      s.owner_number = owner_number;
      if (s.dim != vec.size()) {
        DetachRow(slot_index);
        AttachRow(slot_index, vec, shadow);
        Relink(tenant, id);
      } else {
        Block& b = blocks_[s.dim];
        std::copy(vec.begin(), vec.end(), b.data.begin() + static_cast<std::ptrdiff_t>(s.row * s.dim));
        PutShadow(b, s.row, vec, shadow);
        b.owner_of_row[s.row] = owner_number;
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
      s.tenant_number = names_.Take(tenant);
      s.owner_number = names_.Take(owner);
      AttachRow(slot_index, vec, shadow);
      Relink(tenant, id);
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
    Relink(tenant, id);
    Slot& s = slots_[slot_index];
    names_.Give(s.tenant_number);
    names_.Give(s.owner_number);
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
  const std::vector<Slot>& slots() const { return slots_; }
  const std::map<std::size_t, Block>& blocks() const { return blocks_; }
  const NameNumbers& names() const { return names_; }
  // Writes into kinds[0, rows) (when given) what a vector search of `tenant` and `owner` (each
  // unset: any) does with each row of `block`: its kind in the block, or kSkip for a row of another
  // tenant or owner; returns how many rows are not skipped. The filters compare the rows' name
  // numbers: the entries themselves are not visited.
  std::size_t Candidates(const Block& block, const std::optional<std::string>& tenant,
                         const std::optional<std::string>& owner, uint8_t* kinds) const;

  // The keys whose slot, row or width changed, or that entered or left the cache, since the last
  // call: the lexical cache links just those entries to their vectors again, so that a few writes
  // cost a few look-ups, not one per record. `all` is set (and the list empty) when more changed
  // than are worth listing: every entry is to be linked again.
  std::vector<std::pair<std::string, std::string>> TakeRelinks(bool* all) {
    *all = relink_all_;
    relink_all_ = false;
    std::vector<std::pair<std::string, std::string>> out;
    out.swap(relinks_);
    return out;
  }

  static void WriteShadow(Block& b, std::size_t row, const Embedding& vec) {
    std::size_t dim = vec.size();
    bool safe = true;
    for (std::size_t i = 0; i < dim; ++i) safe = safe && qo::vector::Screenable(vec[i]);
    uint8_t flag = safe ? 0 : 1;
    b.unsafe_rows += flag;
    b.unsafe_rows -= b.unsafe[row];
    b.unsafe[row] = flag;
    // REQUIRES: the row's norm written first.
    b.qratio[row] = qo::vector::EncodeRow(vec, b.norms[row], b.qdata.data() + row * dim);
    SetKind(b, row);
  }
  // As exhaustive scoring takes it: a row of norm 0 is no candidate (a NaN norm is one).
  static uint8_t KindOf(const Block& b, std::size_t row) {
    if (b.norms[row] == 0.0) return qo::vector::kSkip;
    return b.unsafe[row] ? qo::vector::kExact : qo::vector::kScreened;
  }
  static void SetKind(Block& b, std::size_t row) {
    b.candidates -= b.kind[row] != qo::vector::kSkip;
    b.kind[row] = KindOf(b, row);
    b.candidates += b.kind[row] != qo::vector::kSkip;
  }
  // The row's norm and screen codes: from `shadow` when given, else worked out here.
  static void PutShadow(Block& b, std::size_t row, const Embedding& vec, const RowShadow* shadow) {
    if (shadow == nullptr) {
      b.norms[row] = qo::memory::Norm(vec);
      WriteShadow(b, row, vec);
      return;
    }
    b.norms[row] = shadow->norm;
    uint8_t flag = shadow->safe ? 0 : 1;
    b.unsafe_rows += flag;
    b.unsafe_rows -= b.unsafe[row];
    b.unsafe[row] = flag;
    std::copy(shadow->codes.begin(), shadow->codes.end(), b.qdata.begin() + static_cast<std::ptrdiff_t>(row * vec.size()));
    b.qratio[row] = shadow->ratio;
    SetKind(b, row);
  }
  void AttachRow(uint32_t slot_index, const Embedding& vec, const RowShadow* shadow = nullptr) {
    Slot& s = slots_[slot_index];
    Block& b = blocks_[vec.size()];
    s.dim = vec.size();
    s.row = b.norms.size();
    b.data.insert(b.data.end(), vec.begin(), vec.end());
    b.norms.push_back(0.0);
    b.slot_of_row.push_back(slot_index);
    b.unsafe.push_back(0);
    b.qdata.resize(b.data.size());
    b.qratio.push_back(0.0);
    b.kind.push_back(qo::vector::kSkip);
    b.tenant_of_row.push_back(s.tenant_number);
    b.owner_of_row.push_back(s.owner_number);
    PutShadow(b, s.row, vec, shadow);
  }
  // Past this many listed keys a full pass of look-ups costs no more than the list.
  static constexpr std::size_t kMaxRelinks = 4096;
  void Relink(const std::string& tenant, const std::string& id) {
    if (relink_all_) return;
    if (relinks_.size() >= kMaxRelinks) {
      relinks_.clear();
      relink_all_ = true;
      return;
    }
    relinks_.emplace_back(tenant, id);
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
      std::copy(b.qdata.begin() + static_cast<std::ptrdiff_t>(last * s.dim),
                b.qdata.begin() + static_cast<std::ptrdiff_t>((last + 1) * s.dim),
                b.qdata.begin() + static_cast<std::ptrdiff_t>(s.row * s.dim));
      b.qratio[s.row] = b.qratio[last];
      b.unsafe_rows -= b.unsafe[s.row];  // the removed row's flag; the moved row keeps its count
      b.candidates -= b.kind[s.row] != qo::vector::kSkip;  // likewise
      b.unsafe[s.row] = b.unsafe[last];
      b.kind[s.row] = b.kind[last];
      b.tenant_of_row[s.row] = b.tenant_of_row[last];
      b.owner_of_row[s.row] = b.owner_of_row[last];
      uint32_t moved = b.slot_of_row[last];
      b.slot_of_row[s.row] = moved;
      slots_[moved].row = s.row;
      Relink(slots_[moved].tenant, slots_[moved].id);
    }
    if (s.row == last) {
      b.unsafe_rows -= b.unsafe[last];
      b.candidates -= b.kind[last] != qo::vector::kSkip;
    }
    b.data.resize(last * s.dim);
    b.qdata.resize(last * s.dim);
    b.qratio.pop_back();
    b.norms.pop_back();
    b.unsafe.pop_back();
    b.kind.pop_back();
    b.tenant_of_row.pop_back();
    b.owner_of_row.pop_back();
    b.slot_of_row.pop_back();
    if (b.norms.empty()) blocks_.erase(s.dim);
  }

  std::vector<Slot> slots_;
  std::vector<uint32_t> free_;
  std::unordered_map<std::string, uint32_t> index_;
  std::map<std::size_t, Block> blocks_;
  std::vector<std::pair<std::string, std::string>> relinks_;
  bool relink_all_ = false;
  NameNumbers names_;
};

}  // namespace qo::memstore
