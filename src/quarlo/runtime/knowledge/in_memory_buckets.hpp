// What the in-process knowledge stores share: the read-only empty bucket they hand out, the cut of
// a ranked list like `[:top_k]`, the namespace of a tenant, and the map from a key's text to its slot
// in a bucket, and the let-go of a store's buckets in steps.
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/async.hpp"
#include "bridge/bridge.hpp"
#include "bridge/gil_turns.hpp"
#include "lib/knowledge/containers.hpp"
#include "lib/parallel/pool.hpp"

namespace qo::mod::runtime::knowledge::storage_impl {

namespace py = pybind11;

// The module's shared, read-only empty bucket.
py::handle Empty();

// The end of `[:top_k]` over `n` items (Python's slice rules; None keeps everything).
std::size_t SliceEndOf(std::size_t n, py::handle top_k);

// The tenant's namespace as UTF-8 text.
std::string NamespaceKey(py::handle tenant);

// A bucket's slot of each key, by the key's text as the slot's own key object holds it: no node and
// no copy of the key per entry (lib/knowledge's KeyTable). The slots are passed to each lookup.
class SlotsByKey {
 public:
  static constexpr std::size_t kNone = qo::knowledge::KeyTable::kNone;

  // The slot of the key `text`, or kNone.
  template <class Slots>
  std::size_t Find(const Slots& slots, std::string_view text) const {
    std::string spill;
    std::uint32_t at = table_.Find(text, qo::knowledge::KeyTable::Hash(text),
                                   [&](std::uint32_t id) { return qo::py::Utf8View(slots[id].key, spill); });
    return at == qo::knowledge::KeyTable::kNone ? kNone : at;
  }
  // Files slot `index` under `text`. REQUIRES: no slot is filed under `text`.
  void Insert(std::string_view text, std::size_t index) {
    if (index >= kNone) qo::py::RaiseBuiltin(PyExc_OverflowError, "a bucket of more than 4,294,967,294 keys");
    table_.Insert(static_cast<std::uint32_t>(index), qo::knowledge::KeyTable::Hash(text));
  }
  // Takes slot `index`, filed under `text`, out.
  void Erase(std::string_view text, std::size_t index) {
    table_.Erase(static_cast<std::uint32_t>(index), qo::knowledge::KeyTable::Hash(text));
  }
  void Clear() { table_.Clear(); }
  std::size_t size() const { return table_.size(); }

 private:
  qo::knowledge::KeyTable table_;
};

// Slots past which a store's emptied buckets are freed on a pool thread: each slot block and key
// shard is an allocation of its own, and 100,000 slots' take milliseconds to free.
inline constexpr std::size_t kFreedOnPoolSlots = 16 * 1024;

// Lets go of a store's buckets (taken out of the store first, so that code run by a drop finds it
// empty): each slot's Python objects dropped by `drop(slot)`, each slot a free counted
// (OfferWhileFreeing: threads waiting for the GIL are let in every few hundred), and what is left
// (C++ only) freed on a pool thread when large. Nothing else reaches the buckets, so a finaliser run
// meanwhile may use the store freely.
template <class Buckets, class Drop>
void LetGoInSteps(Buckets gone, Drop drop) noexcept {
  std::size_t slots = 0;
  for (auto& [ns, bucket] : gone) {
    bucket.slots.ForEach([&](auto& slot) {
      drop(slot);
      qo::py::OfferWhileFreeing();
      ++slots;
    });
  }
  if (slots < kFreedOnPoolSlots || qo::py::IsFinalizing()) return;
  qo::parallel::FreeOnPool(std::move(gone));
}

}  // namespace qo::mod::runtime::knowledge::storage_impl
