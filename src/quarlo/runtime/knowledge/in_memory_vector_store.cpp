// The in-process vector store of the knowledge runtime.
//
// Concurrency: event loop thread, GIL held; its search queue's drain on a worker thread (see
// SearchQueue).
#include "quarlo/runtime/knowledge/in_memory_vector_store.hpp"

#include <climits>
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <deque>
#include <vector>

#include "bridge/gc_prefetch.hpp"
#include "bridge/names.hpp"
#include "lib/base/stepped_map.hpp"
#include "lib/knowledge/containers.hpp"
#include "lib/knowledge/vector_search.hpp"
#include "lib/memory/vector.hpp"
#include "lib/vector/search_queue.hpp"
#include "quarlo/runtime/knowledge/contracts/models.hpp"
#include "quarlo/runtime/knowledge/enrichment.hpp"
#include "quarlo/runtime/knowledge/filters.hpp"
#include "quarlo/runtime/knowledge/in_memory_buckets.hpp"
#include "quarlo/runtime/knowledge/storage_impl.hpp"
#include "bridge/overrides.hpp"

namespace qo::mod::runtime::knowledge::storage_impl {

using qo::knowledge::StoredVector;

namespace {

struct VectorSlot {
  py::object key;
  py::object metadata;
  std::shared_ptr<const StoredVector> vector;
  bool live = true;
  // The key is an exact str, which the collector ignores: a full pass then never reads it (over a
  // large bucket, a read of each key is a cache miss of its own).
  bool key_is_text = false;
};

// The blocks of a bucket as searches see them, with their number of candidate rows.
struct BlockSnapshot {
  std::vector<std::shared_ptr<const qo::knowledge::ScreenBlock>> blocks;
  std::size_t candidates = 0;
};

// The bucket keeps its entries twice: as slots (key, metadata, shared vector) for the loop, and as
// blocks of rows (lib/knowledge's ScreenBlock: the key's text, the vector and its 8-bit codes) that
// a search takes to a worker thread. Slot i is row i % kRows of block i / kRows. A block a running
// search still holds is copied before it changes. The slots and the key map grow a block or a
// shard at a time, so a store never moves or rehashes the whole bucket.
struct VectorBucket {
  qo::knowledge::Segmented<VectorSlot> slots;  // in bucket order, with holes left by deletes
  SlotsByKey where;
  std::size_t holes = 0;
  std::size_t dim = 0;  // the blocks' row width: the length most vectors stored have
  std::size_t other_length = 0;  // vectors of another length stored since `dim` was set
  std::vector<std::shared_ptr<qo::knowledge::ScreenBlock>> blocks;
  // The blocks as searches see them, made by the first search after a write and shared by the
  // searches until the next one (so searches without a write between them run as one batch).
  std::shared_ptr<const BlockSnapshot> snapshot;

  static constexpr std::size_t kRows = qo::knowledge::ScreenBlock::kRows;

  std::shared_ptr<const BlockSnapshot> Snapshot() {
    if (!snapshot) {
      auto made = std::make_shared<BlockSnapshot>();
      made->blocks.assign(blocks.begin(), blocks.end());
      made->candidates = qo::knowledge::CandidateRows(made->blocks);
      snapshot = std::move(made);
    }
    return snapshot;
  }

  qo::knowledge::ScreenBlock& WritableBlock(std::size_t b) {
    snapshot.reset();  // first: a block no running search holds is then changed in place
    while (blocks.size() <= b) blocks.push_back(std::make_shared<qo::knowledge::ScreenBlock>(dim));
    std::shared_ptr<qo::knowledge::ScreenBlock>& block = blocks[b];
    if (block.use_count() > 1) {
      block = std::make_shared<qo::knowledge::ScreenBlock>(*block);
    } else {
      std::atomic_thread_fence(std::memory_order_acquire);  // the last search's reads are done
    }
    return *block;
  }

  void SetRow(std::size_t i, std::string key) {
    const VectorSlot& slot = slots[i];
    std::size_t length = slot.vector ? slot.vector->size() : 0;
    if (length != 0 && length != dim) {
      // Rows of another length are scored exactly; when they come to outnumber the rest, their
      // length becomes the blocks' (counted roughly: deletes do not count down).
      if (dim == 0 || (++other_length > kRows && other_length * 2 > slots.size())) {
        dim = length;
        other_length = 0;
        RebuildBlocks();
        return;
      }
    }
    WritableBlock(i / kRows).Set(i % kRows, std::move(key), slot.vector);
  }

  void ClearRow(std::size_t i) { WritableBlock(i / kRows).Clear(i % kRows); }

  void RebuildBlocks() {
    snapshot.reset();
    blocks.clear();
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (slots[i].live) WritableBlock(i / kRows).Set(i % kRows, qo::py::Utf8(slots[i].key), slots[i].vector);
    }
  }

  void Compact() {
    qo::knowledge::Segmented<VectorSlot> kept;
    where.Clear();
    slots.ForEach([&](VectorSlot& s) {
      if (!s.live) return;
      std::string spill;
      where.Insert(qo::py::Utf8View(s.key, spill), kept.size());
      kept.push_back(std::move(s));
    });
    slots = std::move(kept);
    holes = 0;
    RebuildBlocks();
  }
};

// One unfiltered search waiting for the worker: what the drain reads, and what it writes back before
// it wakes the search's waiter.
struct SearchRequest : qo::vector::QueuedSearch {
  std::vector<double> query;
  double norm = 0.0;
  std::size_t limit = 0;
  std::shared_ptr<const BlockSnapshot> snapshot;
  qo::py::LoopCompletion done;
  std::vector<std::pair<std::string, double>> found;
};

// The store's searches that wait for the worker (lib/vector's SearchQueue). Its drain runs the
// searches of one snapshot as one batch (lib/knowledge's SearchBlocks, one pass over the codes on the
// process-wide pool); searches that arrive while a batch runs form the next batch.
//
// Concurrency: Add on the loop thread (GIL held); the drain on a bridge worker without the GIL.
class SearchQueue : public std::enable_shared_from_this<SearchQueue> {
 public:
  void Add(std::shared_ptr<SearchRequest> request) {
    if (!queue_.Add(std::move(request))) return;
    // The drain's own completion resolves a future nobody awaits: each search has its own.
    py::object unused;
    qo::py::LoopCompletion done = qo::py::PrepareCompletion(&unused);
    auto self = shared_from_this();
    qo::py::internal::SubmitJob([self] { self->Drain(); }, done);
  }

 private:
  using Batch = qo::vector::SearchQueue<SearchRequest>::Batch;

  void Drain() {
    queue_.Drain(nullptr, &Answer, [](const Batch& batch) {
      // Released first, so that the store's next write changes the blocks in place.
      for (const auto& r : batch) r->snapshot.reset();
      for (const auto& r : batch) qo::py::PostCompletion(r->done);
    });
  }

  // The searches of one snapshot (in queue order) run together.
  static void Answer(const Batch& live) {
    std::vector<std::pair<const BlockSnapshot*, std::vector<SearchRequest*>>> groups;
    for (const auto& r : live) {
      auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == r->snapshot.get(); });
      if (it == groups.end()) it = groups.insert(groups.end(), {r->snapshot.get(), {}});
      it->second.push_back(r.get());
    }
    for (const auto& [snapshot, group] : groups) RunGroup(*snapshot, group);
  }

  static void RunGroup(const BlockSnapshot& snapshot, const std::vector<SearchRequest*>& group) {
    try {
      std::vector<qo::knowledge::BlockQuery> queries(group.size());
      for (std::size_t i = 0; i < group.size(); ++i) queries[i] = {group[i]->query, group[i]->norm, group[i]->limit};
      std::vector<std::vector<qo::knowledge::BlockHit>> hits = qo::knowledge::SearchBlocks(queries, snapshot.blocks);
      constexpr std::size_t rows = qo::knowledge::ScreenBlock::kRows;
      for (std::size_t i = 0; i < group.size(); ++i) {
        auto& found = group[i]->found;
        found.reserve(hits[i].size());
        for (const qo::knowledge::BlockHit& h : hits[i]) {
          found.emplace_back(snapshot.blocks[h.position / rows]->keys[h.position % rows], h.score);
        }
      }
    } catch (...) {
      for (SearchRequest* r : group) r->error = ::qo::py::CurrentError();
    }
  }

  qo::vector::SearchQueue<SearchRequest> queue_;
};

struct VectorState {
  qo::SteppedMap<std::string, VectorBucket> buckets;  // by tenant namespace; a bucket never moves
  std::deque<std::string> order;  // tenant namespaces in order of first write; grows without moving them
  // Counts the stores, deletes and clears: a filtered search that takes its entries over several
  // loop passes starts again when it moved.
  std::uint64_t writes = 0;
  std::shared_ptr<SearchQueue> searches = std::make_shared<SearchQueue>();

  int Traverse(visitproc visit, void* arg) const {
    for (const auto& [ns, bucket] : buckets) {
      // Keys are texts: an exact str is no container, and a full pass over a large bucket then
      // visits only the metadata, whose headers are fetched a few slots ahead.
      const auto& slots = bucket.slots;
      int r = qo::py::VisitAhead(
          slots.size(),
          [&](std::size_t i) { return slots[i].metadata.ptr(); },
          [&](std::size_t i) {
            const VectorSlot& s = slots[i];
            if (s.key && !s.key_is_text) Py_VISIT(s.key.ptr());
            if (s.metadata) Py_VISIT(s.metadata.ptr());
            return 0;
          });
      if (r != 0) return r;
    }
    return 0;
  }
  void Clear() {
    ++writes;
    qo::SteppedMap<std::string, VectorBucket> gone;
    gone.swap(buckets);
    order.clear();
    LetGoOf(std::move(gone));
  }

  VectorState() = default;
  VectorState(VectorState&&) = default;
  VectorState& operator=(VectorState&&) = default;
  ~VectorState() { LetGoOf(std::move(buckets)); }

 private:
  static void LetGoOf(qo::SteppedMap<std::string, VectorBucket> gone) noexcept {
    LetGoInSteps(std::move(gone), [](VectorSlot& slot) {
      py::object metadata = std::move(slot.metadata);
      py::object key = std::move(slot.key);
    });
  }
};

std::string KeyText(py::handle key) {
  if (!PyUnicode_Check(key.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "key must be str, not " + qo::py::TypeName(key));
  }
  return qo::py::Utf8(key);
}

// The stored form of the vector `value` filed with `metadata`. When the metadata is exactly a
// KnowledgeChunk or EnrichedChunk whose vector is still packed float32 values equal to `value` (what
// ingest files), the store shares the chunk's array rather than keeping a second copy of it.
// A vector holding NaN or an infinity, or whose norm overflows a double, is refused (VectorArg): its
// similarities would not be numbers.
std::shared_ptr<const StoredVector> StoredFrom(py::handle value, py::handle metadata) {
  using qo::mod::runtime::knowledge::contracts::models::KnowledgeChunk;
  std::vector<double> values = qo::py::VectorArg(value, "value", qo::py::VectorRange::kDouble);
  if (const KnowledgeChunk* chunk = enrichment::AsBuiltinChunk(metadata)) {
    const std::shared_ptr<const float[]>& packed = chunk->embedding.narrow();
    const std::size_t n = chunk->embedding.packed_size();
    // The list may have shrunk under an item's __float__ while VectorArg read it (it reads a copy):
    // its size now is checked too. No Python code runs in the comparison below.
    bool same = packed && PyList_CheckExact(value.ptr()) && values.size() == n &&
                PyList_GET_SIZE(value.ptr()) == static_cast<Py_ssize_t>(n);
    // Bit for bit: 0.0 and -0.0 are different values to keep.
    for (std::size_t i = 0; same && i < n; ++i) {
      PyObject* item = PyList_GET_ITEM(value.ptr(), static_cast<Py_ssize_t>(i));
      same = PyFloat_Check(item) &&
             std::bit_cast<std::uint64_t>(values[i]) == std::bit_cast<std::uint64_t>(static_cast<double>(packed[i]));
    }
    if (same) return std::make_shared<const StoredVector>(packed, n);
  }
  return std::make_shared<const StoredVector>(std::move(values));
}

VectorBucket* FindBucket(VectorState& s, const std::string& ns) {
  auto it = s.buckets.find(ns);
  return it == s.buckets.end() ? nullptr : &it->second;
}

VectorBucket& WritableVectorBucket(VectorState& s, const std::string& ns) {
  ++s.writes;
  auto [it, added] = s.buckets.try_emplace(ns);
  if (added) s.order.push_back(ns);
  return it->second;
}

}  // namespace

py::object VectorStoreStore(py::handle self, py::handle key, py::handle value, py::handle metadata,
                            py::handle tenant) {
  VectorState& s = qo::py::Self<VectorState>(self);
  std::string ns = NamespaceKey(tenant);
  std::string k = KeyText(key);
  std::shared_ptr<const StoredVector> vec;
  if (!metadata.is_none()) vec = StoredFrom(value, metadata);
  VectorBucket& bucket = WritableVectorBucket(s, ns);
  if (const std::size_t index = bucket.where.Find(bucket.slots, k); index != SlotsByKey::kNone) {
    VectorSlot& slot = bucket.slots[index];
    if (metadata.is_none()) {
      slot.metadata = py::reinterpret_borrow<py::object>(value);
    } else {
      slot.vector = std::move(vec);
      slot.metadata = py::reinterpret_borrow<py::object>(metadata);
      bucket.SetRow(index, std::move(k));
    }
    return py::none();
  }
  VectorSlot slot;
  slot.key = py::reinterpret_borrow<py::object>(key);
  slot.key_is_text = PyUnicode_CheckExact(key.ptr());
  if (metadata.is_none()) {
    static const auto kEmpty = std::make_shared<const StoredVector>(std::vector<double>{});
    slot.vector = kEmpty;
    slot.metadata = py::reinterpret_borrow<py::object>(value);
  } else {
    slot.vector = std::move(vec);
    slot.metadata = py::reinterpret_borrow<py::object>(metadata);
  }
  std::size_t index = bucket.slots.size();
  bucket.where.Insert(k, index);
  bucket.slots.push_back(std::move(slot));
  bucket.SetRow(index, std::move(k));
  return py::none();
}

namespace {

py::object VectorStoreGet(py::handle self, py::handle key, py::handle tenant) {
  VectorState& s = qo::py::Self<VectorState>(self);
  VectorBucket* bucket = FindBucket(s, NamespaceKey(tenant));
  if (bucket == nullptr || !PyUnicode_Check(key.ptr())) return py::none();
  std::string spill;
  const std::size_t at = bucket->where.Find(bucket->slots, qo::py::Utf8View(key, spill));
  if (at == SlotsByKey::kNone) return py::none();
  return bucket->slots[at].metadata;
}

bool VectorStoreDelete(py::handle self, py::handle key, py::handle tenant) {
  VectorState& s = qo::py::Self<VectorState>(self);
  VectorBucket* bucket = FindBucket(s, NamespaceKey(tenant));
  if (bucket == nullptr || !PyUnicode_Check(key.ptr())) return false;
  std::string k = qo::py::Utf8(key);
  const std::size_t index = bucket->where.Find(bucket->slots, k);
  if (index == SlotsByKey::kNone) return false;
  ++s.writes;
  bucket->where.Erase(k, index);
  VectorSlot dropped = std::move(bucket->slots[index]);
  bucket->slots[index].live = false;
  bucket->ClearRow(index);
  ++bucket->holes;
  if (bucket->holes > 64 && bucket->holes * 2 > bucket->slots.size()) bucket->Compact();
  return true;
}

py::list VectorStoreAll(py::handle self, py::handle tenant) {
  VectorState& s = qo::py::Self<VectorState>(self);
  py::list out;
  VectorBucket* bucket = FindBucket(s, NamespaceKey(tenant));
  if (bucket == nullptr) return out;
  bucket->slots.ForEach([&](const VectorSlot& slot) {
    if (slot.live) out.append(slot.metadata);
  });
  return out;
}

// An entry's filter view: its metadata's `metadata` field when that is a mapping, else the
// metadata itself when it is a mapping, else an empty dict.
py::object FilterView(py::handle metadata) {
  if (!metadata.is_none()) {
    using qo::mod::runtime::knowledge::contracts::models::KnowledgeChunk;
    // An exact chunk's metadata is read without making its dict (a chunk without one reads as {}).
    const KnowledgeChunk* chunk = enrichment::AsBuiltinChunk(metadata);
    py::object inner = chunk != nullptr ? chunk->metadata.Peek() : qo::py::AttrOr(metadata, "metadata", py::none());
    if (!inner.is_none() && qo::py::IsMapping(inner)) {
      return inner;
    }
    if (qo::py::IsMapping(metadata)) {
      return py::reinterpret_borrow<py::object>(metadata);
    }
  }
  return py::dict();
}

// Searches larger than this (stored values scored) leave the event loop for a worker thread.
constexpr std::size_t kInlineWork = 1u << 16;

qo::py::Task<py::object> VectorStoreSearch(py::object self, py::object embedding, py::object top_k,
                                           py::object filters, py::object tenant) {
  qo::py::CheckCount(top_k, "top_k", LLONG_MIN, true);  // a slice end, refused before anything is read
  auto query =
      std::make_shared<std::vector<double>>(qo::py::VectorArg(embedding, "embedding", qo::py::VectorRange::kDouble));
  double q_norm = qo::memory::Norm(*query);
  if (q_norm == 0.0) co_return py::list();
  VectorState& s = qo::py::Self<VectorState>(self);
  std::string ns = NamespaceKey(tenant);
  VectorBucket* bucket = FindBucket(s, ns);
  if (bucket == nullptr) co_return py::list();
  bool filtered = !filters.is_none() && qo::py::Truthy(filters);
  if (!filtered) {
    // Every live entry is a candidate: search the blocks, screened when large.
    std::shared_ptr<const BlockSnapshot> snapshot = bucket->Snapshot();
    std::size_t limit = SliceEndOf(snapshot->candidates, top_k);
    if (limit == 0) co_return py::list();
    std::vector<std::pair<std::string, double>> found;
    if (snapshot->candidates * std::max<std::size_t>(bucket->dim, 1) <= kInlineWork) {
      constexpr std::size_t rows = VectorBucket::kRows;
      for (const qo::knowledge::BlockHit& h : qo::knowledge::SearchBlocks(*query, q_norm, snapshot->blocks, limit)) {
        found.emplace_back(snapshot->blocks[h.position / rows]->keys[h.position % rows], h.score);
      }
    } else {
      auto request = std::make_shared<SearchRequest>();
      request->query = std::move(*query);
      request->norm = q_norm;
      request->limit = limit;
      request->snapshot = std::move(snapshot);
      py::object future;
      request->done = qo::py::PrepareCompletion(&future);
      qo::vector::AbandonOnExit abandon{*request};
      s.searches->Add(request);
      co_await qo::py::Await(future);
      if (request->error) std::rethrow_exception(request->error);
      found = std::move(request->found);
    }
    // On the loop's slice clock: a long list of hits is made a slice at a time.
    py::list out(found.size());
    qo::py::LoopSlicer slicer;
    for (std::size_t i = 0; i < found.size(); ++i) {
      co_await slicer.Pass();
      out[i] = py::make_tuple(qo::py::FromUtf8(found[i].first), py::float_(found[i].second));
    }
    co_return out;
  }
  // The live entries are taken first: the filter reads their metadata, which may run code (a
  // mapping's lookups, a value's comparison) that stores into or deletes from this very bucket.
  struct Entry {
    py::object key;
    py::object metadata;
    std::shared_ptr<const StoredVector> vector;
  };
  // Taking them touches every entry's objects: a large bucket is taken a stretch a loop pass, and
  // taken again from the start when a write lands between two stretches (the search sees the
  // bucket as it was at one moment). From the third taking on, the whole is taken in one step.
  constexpr std::size_t kStretch = 4096;
  constexpr int kLastSliced = 2;
  qo::py::LoopSlicer slicer;
  std::vector<Entry> entries;
  for (int taking = 1;; ++taking) {
    entries.clear();
    entries.reserve(bucket->slots.size() - bucket->holes);
    const std::uint64_t seen = s.writes;
    bool whole = true;
    for (std::size_t i = 0; i < bucket->slots.size(); ++i) {
      if (taking <= kLastSliced && i % kStretch == kStretch - 1) {
        co_await slicer.Pass();
        bucket = FindBucket(s, ns);
        if (bucket == nullptr) co_return py::list();
        if (s.writes != seen) {
          whole = false;
          break;
        }
      }
      const VectorSlot& slot = bucket->slots[i];
      if (slot.live) entries.push_back({slot.key, slot.metadata, slot.vector});
    }
    if (whole) break;
  }
  std::vector<py::object> keys;
  auto candidates = std::make_shared<std::vector<std::shared_ptr<const StoredVector>>>();
  keys.reserve(entries.size());
  candidates->reserve(entries.size());
  std::size_t work = 0;
  // The filter runs Python code for every entry: on the loop's slice clock too. The entries are
  // this search's own, whatever other tasks store or delete meanwhile.
  for (Entry& entry : entries) {
    co_await slicer.Pass();
    // Each entry is let go of as it is read: no pass over them all is left for the end.
    py::object metadata = std::move(entry.metadata);
    std::shared_ptr<const StoredVector> vector = std::move(entry.vector);
    py::object key = std::move(entry.key);
    py::object view = FilterView(metadata);
    if (!qo::mod::runtime::knowledge::filters::Matches(view, filters)) continue;
    if (vector->norm == 0.0) continue;
    work += vector->size();
    keys.push_back(std::move(key));
    candidates->push_back(std::move(vector));
  }
  entries = {};
  std::size_t limit_all = candidates->size();
  std::size_t limit = SliceEndOf(limit_all, top_k);
  std::vector<qo::knowledge::VectorHit> hits;
  if (limit == 0) co_return py::list();
  if (work <= kInlineWork) {
    hits = qo::knowledge::ScoreAll(*query, q_norm, *candidates);
    qo::knowledge::OrderHits(hits, limit);
  } else {
    auto job = [query, q_norm, candidates, limit] {
      auto found = qo::knowledge::ScoreAll(*query, q_norm, *candidates);
      qo::knowledge::OrderHits(found, limit);
      return found;
    };
    hits = co_await qo::py::ToThreadCancellable(job);
  }
  py::list out(hits.size());
  for (std::size_t i = 0; i < hits.size(); ++i) {
    co_await slicer.Pass();
    out[i] = py::make_tuple(keys[hits[i].position], py::float_(hits[i].score));
  }
  co_return out;
}

py::dict VectorBucketsView(VectorState& s) {
  py::dict out;
  for (const std::string& ns : s.order) {
    py::dict bucket;
    s.buckets[ns].slots.ForEach([&](const VectorSlot& slot) {
      if (!slot.live) return;
      py::list vec;
      for (std::size_t i = 0; i < slot.vector->size(); ++i) vec.append((*slot.vector)[i]);
      bucket[slot.key] = py::make_tuple(vec, slot.metadata);
    });
    out[qo::py::FromUtf8(ns)] = bucket;
  }
  return out;
}

}  // namespace

void BindVectorStore(py::module_& m, py::handle base) {
  py::class_<VectorState> cls(m, "InMemoryVectorStore",
                              "Vectors with their metadata per tenant, searched exhaustively by cosine similarity "
                              "(optionally restricted by a metadata filter). Lives as long as the object.",
                              qo::py::GcType<VectorState>());
  cls.def(py::init([] { return VectorState{}; }));
  cls.def(
      "_bucket",
      [](VectorState& s, py::object tenant) -> py::object {
        std::string ns = NamespaceKey(tenant);
        if (FindBucket(s, ns) == nullptr) return py::reinterpret_borrow<py::object>(Empty());
        return VectorBucketsView(s)[qo::py::FromUtf8(ns)];
      },
      py::arg("tenant"),
      "A snapshot of the tenant's bucket (key to (vector, metadata)), or the shared empty bucket; creates nothing.");
  cls.def(
      "_existing_bucket",
      [](VectorState& s, py::object tenant) -> py::object {
        std::string ns = NamespaceKey(tenant);
        if (FindBucket(s, ns) == nullptr) return py::none();
        return VectorBucketsView(s)[qo::py::FromUtf8(ns)];
      },
      py::arg("tenant"), "A snapshot of the tenant's bucket, or None; creates nothing.");
  cls.def(
      "_writable_bucket",
      [](VectorState& s, py::object tenant) -> py::object {
        std::string ns = NamespaceKey(tenant);
        WritableVectorBucket(s, ns);
        return VectorBucketsView(s)[qo::py::FromUtf8(ns)];
      },
      py::arg("tenant"), "Creates the tenant's bucket when missing; returns a snapshot of it.");
  cls.def_property_readonly("_buckets", &VectorBucketsView,
                            "A snapshot: tenant namespace to (key to (vector list, metadata)).");
  qo::py::DefAsyncImmediate(
      cls, "store", qo::py::MakeFast("store", &VectorStoreStore),
      "self, key: str, value: Any, metadata: Any = None, *, tenant: str | None = None",
      "With `metadata`: files the vector `value` and `metadata` under `key`. Without: replaces only the metadata "
      "of an existing key by `value`, or files `value` as the metadata of a new key with an empty vector. A vector "
      "holding NaN or an infinity, or whose norm overflows a double, is refused (ValueError naming `value`), and "
      "nothing is filed.");
  qo::py::DefAsyncImmediate(cls, "get", qo::py::MakeFast("get", &VectorStoreGet),
                            "self, key: str, *, tenant: str | None = None",
                            "The metadata stored under `key` (never the vector), or None.");
  qo::py::DefAsyncImmediate(cls, "delete", qo::py::MakeFast("delete", &VectorStoreDelete),
                            "self, key: str, *, tenant: str | None = None",
                            "Removes `key`'s entry; True when it was there.");
  qo::py::DefAsyncImmediate(cls, "all", qo::py::MakeFast("all", &VectorStoreAll),
                            "self, *, tenant: str | None = None",
                            "A new list of the metadata of the tenant's entries, in bucket order.");
  qo::py::DefAsync(cls, "search", &VectorStoreSearch,
                   "self, embedding: list[float], top_k: int, filters: dict[str, Any] | None = None, *, "
                   "tenant: str | None = None",
                   "(key, cosine similarity) pairs, best first (equal scores in bucket order), cut like `[:top_k]`. "
                   "Entries whose metadata does not match `filters` and empty or zero vectors are skipped; an empty "
                   "or all-zero query gives [], as on the memory stores. A query holding NaN or an infinity, or whose "
                   "norm overflows a double, is refused (ValueError naming `embedding`). The dot product runs over the "
                   "shorter of the two vectors.");
  base.attr("register")(cls);
}

bool IsExactVectorStore(py::handle store) { return qo::py::AsUnpatched<VectorState>(store) != nullptr; }

std::optional<bool> VectorHeldAtOnce(py::handle store, py::handle key, py::handle tenant) {
  if (qo::py::AsUnpatched<VectorState>(store) == nullptr) return std::nullopt;
  VectorBucket* bucket = FindBucket(qo::py::Self<VectorState>(store), NamespaceKey(tenant));
  if (bucket == nullptr || !PyUnicode_Check(key.ptr())) return false;
  std::string spill;
  return bucket->where.Find(bucket->slots, qo::py::Utf8View(key, spill)) != SlotsByKey::kNone;
}

}  // namespace qo::mod::runtime::knowledge::storage_impl
