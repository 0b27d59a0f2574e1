// quarlo.runtime.knowledge.storage_impl: the four in-process knowledge stores (metadata, vector,
// content, binary), each partitioned into one bucket per tenant namespace.
//
// Buckets of the metadata and binary stores are Python dicts (insertion order, a replaced key keeps
// its place, a deleted and re-stored key goes to the end), held whole: reads hand out the stored
// objects themselves. The content store keeps the same order in C++ (slots in bucket order and a
// map from key to slot, both grown a block or a shard at a time), so a bucket of 100,000 chunks
// never grows in one long step; its private bucket reads give dict snapshots. The vector store
// keeps its vectors in C++ (with their norms, computed once) next to the metadata objects, so a
// search scores without touching Python; a large search runs on a worker thread over a snapshot
// of shared, immutable vectors (without a filter: of the bucket's blocks of 8-bit coded rows,
// screened before the best rows are scored exactly). Large unfiltered searches that wait for the
// worker at the same time run together: one pass over the codes serves every query of a snapshot.
//
// Concurrency: event loop thread, GIL held. No operation but a large vector search suspends.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <exception>
#include <limits>
#include <type_traits>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quarlo/runtime/knowledge/storage_impl.hpp"

#include "bridge/bridge.hpp"
#include "bridge/gc_prefetch.hpp"
#include "bridge/names.hpp"
#include "lib/knowledge/containers.hpp"
#include "lib/knowledge/vector_search.hpp"
#include "lib/memory/vector.hpp"
#include "quarlo/runtime/knowledge/bm25_index.hpp"
#include "quarlo/runtime/knowledge/contracts/models.hpp"
#include "quarlo/runtime/knowledge/enrichment.hpp"
#include "quarlo/runtime/knowledge/filters.hpp"
#include "quarlo/runtime/knowledge/slices.hpp"
#include "quarlo/core/tenancy.hpp"

namespace qo::mod::runtime::knowledge::storage_impl {

namespace py = pybind11;
using qo::knowledge::StoredVector;

namespace {

// The module's shared, read-only empty bucket.
py::handle Empty() {
  static py::handle empty = [] {
    py::object proxy = py::reinterpret_steal<py::object>(PyDictProxy_New(py::dict().ptr()));
    if (!proxy) throw py::error_already_set();
    return proxy.release();
  }();
  return empty;
}

// ---- Tenant buckets over a dict of dicts -------------------------------------------------------

py::object BucketOf(const py::dict& buckets, py::handle tenant) {
  py::object ns = qo::mod::core::tenancy::ResolveTenant(tenant);
  PyObject* found = PyDict_GetItemWithError(buckets.ptr(), ns.ptr());
  if (found != nullptr) return py::reinterpret_borrow<py::object>(found);
  if (PyErr_Occurred()) throw py::error_already_set();
  return py::reinterpret_borrow<py::object>(Empty());
}

py::object ExistingBucketOf(const py::dict& buckets, py::handle tenant) {
  py::object ns = qo::mod::core::tenancy::ResolveTenant(tenant);
  PyObject* found = PyDict_GetItemWithError(buckets.ptr(), ns.ptr());
  if (found != nullptr) return py::reinterpret_borrow<py::object>(found);
  if (PyErr_Occurred()) throw py::error_already_set();
  return py::none();
}

py::dict WritableBucketOf(const py::dict& buckets, py::handle tenant) {
  py::object ns = qo::mod::core::tenancy::ResolveTenant(tenant);
  PyObject* found = PyDict_GetItemWithError(buckets.ptr(), ns.ptr());
  if (found != nullptr) return py::reinterpret_borrow<py::dict>(found);
  if (PyErr_Occurred()) throw py::error_already_set();
  py::dict bucket;
  if (PyDict_SetItem(buckets.ptr(), ns.ptr(), bucket.ptr()) != 0) throw py::error_already_set();
  return bucket;
}

py::object GetFrom(py::handle bucket, py::handle key) {
  PyObject* found = PyDict_Check(bucket.ptr()) ? PyDict_GetItemWithError(bucket.ptr(), key.ptr()) : nullptr;
  if (found != nullptr) return py::reinterpret_borrow<py::object>(found);
  if (PyErr_Occurred()) throw py::error_already_set();
  return py::none();
}

bool DeleteFrom(py::handle bucket, py::handle key) {
  if (bucket.is_none()) return false;
  int has = PyDict_Contains(bucket.ptr(), key.ptr());
  if (has < 0) throw py::error_already_set();
  if (has == 0) return false;
  if (PyDict_DelItem(bucket.ptr(), key.ptr()) != 0) throw py::error_already_set();
  return true;
}

py::list ValuesOf(py::handle bucket) {
  if (PyDict_Check(bucket.ptr())) return py::reinterpret_steal<py::list>(PyDict_Values(bucket.ptr()));
  return py::list();  // the shared empty bucket
}

// The end of `[:top_k]` over `n` items (Python's slice rules; None keeps everything).
std::size_t SliceEndOf(std::size_t n, py::handle top_k) {
  if (top_k.is_none()) return n;
  Py_ssize_t k = PyNumber_AsSsize_t(top_k.ptr(), PyExc_OverflowError);
  if (k == -1 && PyErr_Occurred()) {
    if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
      PyErr_Clear();
      return qo::py::Truthy(top_k.attr("__gt__")(py::int_(0))) ? n : 0;
    }
    throw py::error_already_set();
  }
  return qo::knowledge::SliceEnd(n, k);
}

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

// ---- Metadata and binary stores ----------------------------------------------------------------

struct DictStore {
  py::dict buckets;
};
// One C++ type per class (pybind11 binds a type once).
struct MetadataState : DictStore {};
struct BinaryState : DictStore {};

template <class T>
py::object DictStoreGet(py::handle self, py::handle key, py::handle tenant) {
  return GetFrom(BucketOf(qo::py::Self<T>(self).buckets, tenant), key);
}
template <class T>
bool DictStoreDelete(py::handle self, py::handle key, py::handle tenant) {
  return DeleteFrom(ExistingBucketOf(qo::py::Self<T>(self).buckets, tenant), key);
}
template <class T>
py::list DictStoreAll(py::handle self, py::handle tenant) {
  return ValuesOf(BucketOf(qo::py::Self<T>(self).buckets, tenant));
}
py::object MetadataStoreStore(py::handle self, py::handle key, py::handle value, py::handle, py::handle tenant) {
  py::dict bucket = WritableBucketOf(qo::py::Self<MetadataState>(self).buckets, tenant);
  if (PyDict_SetItem(bucket.ptr(), key.ptr(), value.ptr()) != 0) throw py::error_already_set();
  return py::none();
}
py::object BinaryStoreStore(py::handle self, py::handle key, py::handle value, py::handle, py::handle tenant) {
  py::dict bucket = WritableBucketOf(qo::py::Self<BinaryState>(self).buckets, tenant);
  py::object kept = py::reinterpret_borrow<py::object>(value);
  if (PyByteArray_Check(value.ptr()) ||
      (PyMemoryView_Check(value.ptr()) && !PyMemoryView_GET_BUFFER(value.ptr())->readonly)) {
    kept = py::reinterpret_steal<py::object>(PyBytes_FromObject(value.ptr()));
    if (!kept) throw py::error_already_set();
  }
  if (PyDict_SetItem(bucket.ptr(), key.ptr(), kept.ptr()) != 0) throw py::error_already_set();
  return py::none();
}

template <class T>
void BindDictStore(py::module_& m, const char* name, py::handle base, const char* doc) {
  constexpr bool binary = std::is_same_v<T, BinaryState>;
  py::class_<T> cls(m, name, doc, qo::py::GcMembers<T, &T::buckets>());
  cls.def(py::init([] { return T{{py::dict()}}; }));
  cls.def(
      "_bucket", [](T& s, py::object tenant) { return BucketOf(s.buckets, tenant); }, py::arg("tenant"),
      "The tenant's bucket itself, or the shared read-only empty bucket; creates nothing.");
  cls.def(
      "_existing_bucket", [](T& s, py::object tenant) { return ExistingBucketOf(s.buckets, tenant); },
      py::arg("tenant"), "The tenant's bucket, or None; creates nothing.");
  cls.def(
      "_writable_bucket", [](T& s, py::object tenant) { return WritableBucketOf(s.buckets, tenant); },
      py::arg("tenant"), "The tenant's bucket, created empty first when the tenant has none.");
  cls.def_property_readonly("_buckets", [](T& s) { return s.buckets; });
  const char* store_doc = binary ? "Files `value` under `key` in the tenant's bucket; a bytearray (or writable memoryview) "
                                   "is kept as a bytes copy, anything else unchanged. `metadata` is ignored."
                                 : "Files `value` under `key` in the tenant's bucket (replacing an earlier value in "
                                   "its place). `metadata` is ignored.";
  qo::py::DefAsyncImmediate(cls, "store", qo::py::MakeFast("store", binary ? &BinaryStoreStore : &MetadataStoreStore),
                            "self, key: str, value: Any, metadata: Any = None, *, tenant: str | None = None",
                            store_doc);
  qo::py::DefAsyncImmediate(cls, "get", qo::py::MakeFast("get", &DictStoreGet<T>),
                            "self, key: str, *, tenant: str | None = None",
                            "The value stored under `key` in the tenant's namespace, or None.");
  qo::py::DefAsyncImmediate(cls, "delete", qo::py::MakeFast("delete", &DictStoreDelete<T>),
                            "self, key: str, *, tenant: str | None = None",
                            "Removes `key` from the tenant's bucket; True when it was there.");
  qo::py::DefAsyncImmediate(cls, "all", qo::py::MakeFast("all", &DictStoreAll<T>), "self, *, tenant: str | None = None",
                            "A new list of the tenant's values, in the order their keys were first stored.");
  base.attr("register")(cls);
}

// ---- Vector store ------------------------------------------------------------------------------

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

// One unfiltered search waiting for the worker: what the job reads, and what it writes back before
// it resolves the search's future.
struct SearchRequest {
  std::vector<double> query;
  double norm = 0.0;
  std::size_t limit = 0;
  std::shared_ptr<const BlockSnapshot> snapshot;
  qo::py::LoopCompletion done;
  std::atomic<bool> abandoned{false};  // the awaiting coroutine is gone: nobody reads the result
  std::vector<std::pair<std::string, double>> found;
  std::exception_ptr error;
};

// The store's searches that wait for the worker. One job at a time runs them: it takes every search
// queued so far, runs the searches of one snapshot as one batch (lib/knowledge's SearchBlocks, one
// pass over the codes on the process-wide pool), resolves their futures, and takes the next queued
// ones until none is left. Searches that arrive while a batch runs form the next batch.
//
// Concurrency: Add on the loop thread (GIL held); the job on a bridge worker without the GIL; the
// queue under its own lock, never held while the GIL is taken.
class SearchQueue : public std::enable_shared_from_this<SearchQueue> {
 public:
  void Add(std::shared_ptr<SearchRequest> request) {
    bool start = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      pending_.push_back(std::move(request));
      start = !running_;
      running_ = true;
    }
    if (!start) return;
    // The job's own completion resolves a future nobody awaits: each search has its own.
    py::object unused;
    qo::py::LoopCompletion done = qo::py::PrepareCompletion(&unused);
    auto self = shared_from_this();
    qo::py::internal::SubmitJob([self] { self->Run(); }, done);
  }

 private:
  void Run() {
    for (;;) {
      std::vector<std::shared_ptr<SearchRequest>> batch;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (pending_.empty()) {
          running_ = false;
          return;
        }
        batch.swap(pending_);
      }
      // The searches of one snapshot (in queue order) run together. Every search of the batch is
      // answered, with its hits or an error: none may wait for ever.
      try {
        std::vector<std::pair<const BlockSnapshot*, std::vector<SearchRequest*>>> groups;
        for (const auto& r : batch) {
          auto it =
              std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == r->snapshot.get(); });
          if (it == groups.end()) it = groups.insert(groups.end(), {r->snapshot.get(), {}});
          if (!r->abandoned.load(std::memory_order_acquire)) it->second.push_back(r.get());
        }
        for (const auto& [snapshot, group] : groups) RunGroup(*snapshot, group);
      } catch (...) {
        for (const auto& r : batch) {
          if (!r->error && r->found.empty()) r->error = std::current_exception();
        }
      }
      // Released here, so that the store's next write changes the blocks in place.
      for (const auto& r : batch) r->snapshot.reset();
      for (const auto& r : batch) qo::py::PostCompletion(r->done);
    }
  }

  static void RunGroup(const BlockSnapshot& snapshot, const std::vector<SearchRequest*>& group) {
    if (group.empty()) return;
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
      for (SearchRequest* r : group) r->error = std::current_exception();
    }
  }

  std::mutex mu_;
  std::vector<std::shared_ptr<SearchRequest>> pending_;
  bool running_ = false;
};

// Marks a request abandoned when the search awaiting it unwinds (cancelled, or done).
struct AbandonOnExit {
  SearchRequest* request;
  ~AbandonOnExit() { request->abandoned.store(true, std::memory_order_release); }
};

struct VectorState {
  std::unordered_map<std::string, VectorBucket> buckets;
  std::vector<std::string> order;  // tenant namespaces in order of first write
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
    std::unordered_map<std::string, VectorBucket> gone;
    gone.swap(buckets);
    order.clear();
  }
};

std::string NamespaceKey(py::handle tenant) { return qo::py::Utf8(qo::mod::core::tenancy::ResolveTenant(tenant)); }

std::string KeyText(py::handle key) {
  if (!PyUnicode_Check(key.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "key must be str, not " + qo::py::TypeName(key));
  }
  return qo::py::Utf8(key);
}

std::vector<double> ToVector(py::handle value, const char* what) {
  py::object seq = py::reinterpret_steal<py::object>(
      PySequence_Fast(value.ptr(), (std::string(what) + " must be a sequence of numbers").c_str()));
  if (!seq) throw py::error_already_set();
  Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.ptr());
  PyObject** items = PySequence_Fast_ITEMS(seq.ptr());
  std::vector<double> out(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    double d = PyFloat_AsDouble(items[i]);
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    out[static_cast<std::size_t>(i)] = d;
  }
  return out;
}

// The stored form of the vector `value` filed with `metadata`. When the metadata is exactly a
// KnowledgeChunk or EnrichedChunk whose vector is still packed float32 values equal to `value` (what
// ingest files), the store shares the chunk's array rather than keeping a second copy of it.
std::shared_ptr<const StoredVector> StoredFrom(py::handle value, py::handle metadata) {
  using qo::mod::runtime::knowledge::contracts::models::KnowledgeChunk;
  if (const KnowledgeChunk* chunk = enrichment::AsBuiltinChunk(metadata)) {
    const std::shared_ptr<const float[]>& packed = chunk->embedding.narrow();
    const std::size_t n = chunk->embedding.packed_size();
    bool same = packed && PyList_CheckExact(value.ptr()) && static_cast<std::size_t>(PyList_GET_SIZE(value.ptr())) == n;
    // Bit for bit: 0.0 and -0.0 are different values to keep.
    for (std::size_t i = 0; same && i < n; ++i) {
      PyObject* item = PyList_GET_ITEM(value.ptr(), static_cast<Py_ssize_t>(i));
      same = PyFloat_Check(item) && std::bit_cast<std::uint64_t>(PyFloat_AS_DOUBLE(item)) ==
                                        std::bit_cast<std::uint64_t>(static_cast<double>(packed[i]));
    }
    if (same) return std::make_shared<const StoredVector>(packed, n);
  }
  return std::make_shared<const StoredVector>(ToVector(value, "value"));
}

VectorBucket* FindBucket(VectorState& s, const std::string& ns) {
  auto it = s.buckets.find(ns);
  return it == s.buckets.end() ? nullptr : &it->second;
}

VectorBucket& WritableVectorBucket(VectorState& s, const std::string& ns) {
  auto [it, added] = s.buckets.try_emplace(ns);
  if (added) s.order.push_back(ns);
  return it->second;
}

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
  static py::handle mapping = qo::py::Imported(qo::py::ImportName::kCollectionsAbcMapping);
  if (!metadata.is_none()) {
    using qo::mod::runtime::knowledge::contracts::models::KnowledgeChunk;
    // An exact chunk's metadata is read without making its dict (a chunk without one reads as {}).
    const KnowledgeChunk* chunk = enrichment::AsBuiltinChunk(metadata);
    py::object inner = chunk != nullptr ? chunk->metadata.Peek() : qo::py::AttrOr(metadata, "metadata", py::none());
    if (!inner.is_none() && (PyDict_Check(inner.ptr()) || PyObject_IsInstance(inner.ptr(), mapping.ptr()) == 1)) {
      return inner;
    }
    if (PyDict_Check(metadata.ptr()) || PyObject_IsInstance(metadata.ptr(), mapping.ptr()) == 1) {
      return py::reinterpret_borrow<py::object>(metadata);
    }
    if (PyErr_Occurred()) throw py::error_already_set();
  }
  return py::dict();
}

// Searches larger than this (stored values scored) leave the event loop for a worker thread.
constexpr std::size_t kInlineWork = 1u << 16;

qo::py::Task<py::object> VectorStoreSearch(py::object self, py::object embedding, py::object top_k,
                                           py::object filters, py::object tenant) {
  auto query = std::make_shared<std::vector<double>>(ToVector(embedding, "embedding"));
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
      AbandonOnExit abandon{request.get()};
      s.searches->Add(request);
      co_await qo::py::Await(future);
      if (request->error) std::rethrow_exception(request->error);
      found = std::move(request->found);
    }
    py::list out(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
      out[i] = py::make_tuple(qo::py::FromUtf8(found[i].first), py::float_(found[i].second));
    }
    co_return out;
  }
  std::vector<py::object> keys;
  auto candidates = std::make_shared<std::vector<std::shared_ptr<const StoredVector>>>();
  keys.reserve(bucket->slots.size());
  candidates->reserve(bucket->slots.size());
  std::size_t work = 0;
  for (std::size_t i = 0; i < bucket->slots.size(); ++i) {
    const VectorSlot& slot = bucket->slots[i];
    if (!slot.live) continue;
    if (filtered) {
      py::object view = FilterView(slot.metadata);
      if (!qo::mod::runtime::knowledge::filters::Matches(view, filters)) continue;
    }
    if (slot.vector->norm == 0.0) continue;
    keys.push_back(slot.key);
    candidates->push_back(slot.vector);
    work += slot.vector->size();
  }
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
      "of an existing key by `value`, or files `value` as the metadata of a new key with an empty vector.");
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
                   "or all-zero query gives []. The dot product runs over the shorter of the two vectors.");
  base.attr("register")(cls);
}

// ---- Content store -----------------------------------------------------------------------------

struct ContentSlot {
  py::object key;
  py::object value;
  bool live = true;
  // The key is an exact str, which the collector ignores: a full pass then never reads it.
  bool key_is_text = false;
};

// A tenant's values in bucket order (slots, with holes left by deletes) and the slot of each key,
// by the key's text. Both grow a block or a shard at a time, so a store never copies or rehashes
// the whole bucket (for a Python dict of 100,000 chunks such a growth is one step of milliseconds).
struct ContentBucket {
  qo::knowledge::Segmented<ContentSlot> slots;
  SlotsByKey where;
  std::size_t holes = 0;
  // Counts the keys that came or went (and compactions): a walk that gives the loop passes learns
  // by it whether the slots still stand where it left them.
  uint64_t changes = 0;

  std::size_t size() const { return where.size(); }

  const ContentSlot* Find(py::handle key) const {
    std::string spill;
    const std::size_t at = where.Find(slots, qo::py::Utf8View(key, spill));
    return at == SlotsByKey::kNone ? nullptr : &slots[at];
  }

  // Sets `key` (a str) to `value`: a key already held keeps its place (and its key object), a new
  // one goes to the end.
  void Put(py::handle key, py::handle value) {
    std::string spill;
    std::string_view text = qo::py::Utf8View(key, spill);
    if (const std::size_t at = where.Find(slots, text); at != SlotsByKey::kNone) {
      slots[at].value = py::reinterpret_borrow<py::object>(value);
      return;
    }
    ContentSlot slot;
    slot.key = py::reinterpret_borrow<py::object>(key);
    slot.value = py::reinterpret_borrow<py::object>(value);
    slot.key_is_text = PyUnicode_CheckExact(key.ptr());
    where.Insert(text, slots.size());
    slots.push_back(std::move(slot));
    ++changes;
  }

  // Removes `key` (a str). The value is handed back so that the caller drops it last, once the
  // bucket is consistent again (its destructor may run any code).
  py::object Erase(py::handle key) {
    std::string spill;
    std::string_view text = qo::py::Utf8View(key, spill);
    const std::size_t at = where.Find(slots, text);
    if (at == SlotsByKey::kNone) return py::object();
    where.Erase(text, at);
    ContentSlot& slot = slots[at];
    py::object value = std::move(slot.value);
    py::object held_key = std::move(slot.key);
    slot.live = false;
    ++holes;
    ++changes;
    if (holes > 64 && holes * 2 > slots.size()) Compact();
    return value;
  }

  void Compact() {
    qo::knowledge::Segmented<ContentSlot> kept;
    where.Clear();
    slots.ForEach([&](ContentSlot& s) {
      if (!s.live) return;
      std::string spill;
      where.Insert(qo::py::Utf8View(s.key, spill), kept.size());
      kept.push_back(std::move(s));
    });
    slots = std::move(kept);
    holes = 0;
    ++changes;
  }

  template <class F>
  void ForEachLive(F&& f) const {
    slots.ForEach([&](const ContentSlot& s) {
      if (s.live) f(s);
    });
  }
};

struct ContentState {
  std::unordered_map<std::string, ContentBucket> buckets;
  std::vector<std::string> order;  // tenant namespaces in order of first write
  py::dict indexes;
  py::object empty_index;

  int Traverse(visitproc visit, void* arg) const {
    Py_VISIT(indexes.ptr());
    Py_VISIT(empty_index.ptr());
    for (const auto& [ns, bucket] : buckets) {
      const auto& slots = bucket.slots;
      int r = qo::py::VisitAhead(
          slots.size(),
          [&](std::size_t i) { return slots[i].value.ptr(); },
          [&](std::size_t i) {
            const ContentSlot& s = slots[i];
            if (!s.live) return 0;
            if (!s.key_is_text) Py_VISIT(s.key.ptr());
            Py_VISIT(s.value.ptr());
            return 0;
          });
      if (r != 0) return r;
    }
    return 0;
  }
  void Clear() {
    std::unordered_map<std::string, ContentBucket> gone;
    gone.swap(buckets);
    order.clear();
    py::dict no_indexes;
    std::swap(indexes, no_indexes);
    py::object no_index;
    std::swap(empty_index, no_index);
  }
};

ContentBucket* FindContentBucket(ContentState& s, const std::string& ns) {
  auto it = s.buckets.find(ns);
  return it == s.buckets.end() ? nullptr : &it->second;
}
const ContentBucket* FindContentBucket(const ContentState& s, const std::string& ns) {
  auto it = s.buckets.find(ns);
  return it == s.buckets.end() ? nullptr : &it->second;
}

ContentBucket& WritableContentBucket(ContentState& s, const std::string& ns) {
  auto [it, added] = s.buckets.try_emplace(ns);
  if (added) s.order.push_back(ns);
  return it->second;
}

py::list ContentValuesOf(const ContentBucket* bucket) {
  if (bucket == nullptr) return py::list();
  py::list out(bucket->size());
  std::size_t i = 0;
  bucket->ForEachLive([&](const ContentSlot& s) { PyList_SET_ITEM(out.ptr(), i++, s.value.inc_ref().ptr()); });
  return out;
}

// A dict of the bucket's keys and values, in bucket order, for the private bucket reads (the store
// itself never reads through it).
py::dict ContentSnapshot(const ContentBucket& bucket) {
  py::dict out;
  bucket.ForEachLive([&](const ContentSlot& s) {
    if (PyDict_SetItem(out.ptr(), s.key.ptr(), s.value.ptr()) != 0) throw py::error_already_set();
  });
  return out;
}

py::dict ContentBucketsView(ContentState& s) {
  py::dict out;
  for (const std::string& ns : s.order) out[qo::py::FromUtf8(ns)] = ContentSnapshot(s.buckets[ns]);
  return out;
}

// A key a bucket can hold is a str; any other key is looked up as a dict would (an unhashable one
// is a TypeError) and found nowhere.
bool IsTextKey(py::handle key) {
  if (PyUnicode_Check(key.ptr())) return true;
  if (PyObject_Hash(key.ptr()) == -1) throw py::error_already_set();
  return false;
}

py::object NewIndex() { return qo::py::Imported(qo::py::ImportName::kBM25Index)(); }

py::object ContentWritableIndex(ContentState& s, py::handle tenant) {
  py::object ns = qo::mod::core::tenancy::ResolveTenant(tenant);
  PyObject* found = PyDict_GetItemWithError(s.indexes.ptr(), ns.ptr());
  if (found != nullptr) return py::reinterpret_borrow<py::object>(found);
  if (PyErr_Occurred()) throw py::error_already_set();
  py::object index = NewIndex();
  if (PyDict_SetItem(s.indexes.ptr(), ns.ptr(), index.ptr()) != 0) throw py::error_already_set();
  return index;
}

py::object IndexFor(ContentState& s, py::handle tenant) {
  py::object ns = qo::mod::core::tenancy::ResolveTenant(tenant);
  PyObject* found = PyDict_GetItemWithError(s.indexes.ptr(), ns.ptr());
  if (found != nullptr) return py::reinterpret_borrow<py::object>(found);
  if (PyErr_Occurred()) throw py::error_already_set();
  return s.empty_index;
}

// Whether the chunk metadata `meta` holds a true entry under `key` (absent, None, False, 0 and
// empty values count as false).
bool FlagSet(py::handle meta, const char* key) {
  if (meta.is_none()) return false;
  py::str k(key);
  PyObject* v = nullptr;
  py::object keep;
  if (PyDict_Check(meta.ptr())) {
    v = PyDict_GetItemWithError(meta.ptr(), k.ptr());
    if (v == nullptr && PyErr_Occurred()) throw py::error_already_set();
  } else {
    py::object getter = qo::py::AttrOr(meta, "get", py::none());
    if (getter.is_none()) return false;
    keep = getter(k);
    v = keep.ptr();
  }
  return v != nullptr && qo::py::Truthy(v);
}

// A chunk's metadata for reading: an exact KnowledgeChunk's as it stands, None while it has made
// no dict (reading the attribute would make and keep one, and so make the chunk a container the
// collector walks); any other object's attribute.
py::object ChunkMetadata(py::handle chunk) {
  using qo::mod::runtime::knowledge::contracts::models::KnowledgeChunk;
  if (const KnowledgeChunk* exact = enrichment::AsBuiltinChunk(chunk)) {
    py::object stored = exact->metadata.Stored();
    return stored ? stored : py::none();
  }
  return qo::py::Attr(chunk, "metadata");
}

void Reindex(ContentState& s, py::handle key, py::handle value, py::handle tenant) {
  py::object index_obj = ContentWritableIndex(s, tenant);
  qo::knowledge::Bm25Index* index = qo::mod::runtime::knowledge::bm25_index::IndexOf(index_obj);
  std::string key_spill;
  std::string_view id = qo::py::Utf8View(key, key_spill);
  static py::handle chunk_cls = qo::py::Imported(qo::py::ImportName::kKnowledgeChunk);
  int is_chunk = PyObject_IsInstance(value.ptr(), chunk_cls.ptr());
  if (is_chunk < 0) throw py::error_already_set();
  if (is_chunk == 1) {
    py::object meta = ChunkMetadata(value);
    if (!FlagSet(meta, "is_deleted") && !FlagSet(meta, "is_parent")) {
      py::object content = qo::py::Attr(value, "content");
      py::object source = qo::py::Attr(value, "source_id");
      if (!PyUnicode_Check(content.ptr())) {
        qo::py::RaiseBuiltin(PyExc_TypeError, "chunk content must be str, not " + qo::py::TypeName(content));
      }
      std::string content_spill, source_spill;
      std::string_view text = qo::py::Utf8View(content, content_spill);
      std::optional<std::string_view> source_view;
      if (!source.is_none()) {
        if (!PyUnicode_Check(source.ptr())) {
          qo::py::RaiseBuiltin(PyExc_TypeError, "chunk source_id must be str, not " + qo::py::TypeName(source));
        }
        source_view = qo::py::Utf8View(source, source_spill);
      }
      index->Set(id, text, source_view);
      return;
    }
  }
  index->Remove(id, false);
}

py::object ContentStoreStore(py::handle self, py::handle key, py::handle value, py::handle, py::handle tenant) {
  ContentState& s = qo::py::Self<ContentState>(self);
  if (!PyUnicode_Check(key.ptr())) qo::py::RaiseBuiltin(PyExc_TypeError, "key must be str, not " + qo::py::TypeName(key));
  WritableContentBucket(s, NamespaceKey(tenant)).Put(key, value);
  Reindex(s, key, value, tenant);
  return py::none();
}

py::object ContentStoreGet(py::handle self, py::handle key, py::handle tenant) {
  ContentBucket* bucket = FindContentBucket(qo::py::Self<ContentState>(self), NamespaceKey(tenant));
  if (bucket == nullptr || !IsTextKey(key)) return py::none();
  const ContentSlot* slot = bucket->Find(key);
  return slot != nullptr ? slot->value : py::none();
}

bool ContentStoreDelete(py::handle self, py::handle key, py::handle tenant) {
  ContentState& s = qo::py::Self<ContentState>(self);
  ContentBucket* bucket = FindContentBucket(s, NamespaceKey(tenant));
  if (bucket == nullptr || !IsTextKey(key)) return false;
  py::object gone = bucket->Erase(key);
  if (!gone) return false;
  py::object index_obj = ContentWritableIndex(s, tenant);
  std::string spill;
  qo::mod::runtime::knowledge::bm25_index::IndexOf(index_obj)->Remove(qo::py::Utf8View(key, spill), true);
  return true;
}

py::list ContentStoreAll(py::handle self, py::handle tenant) {
  return ContentValuesOf(FindContentBucket(qo::py::Self<ContentState>(self), NamespaceKey(tenant)));
}

// The text search_text reads from a stored value.
py::object SearchableText(py::handle value) {
  if (PyUnicode_Check(value.ptr())) return py::reinterpret_borrow<py::object>(value);
  static py::handle mapping = qo::py::Imported(qo::py::ImportName::kCollectionsAbcMapping);
  int is_map = PyDict_Check(value.ptr()) ? 1 : PyObject_IsInstance(value.ptr(), mapping.ptr());
  if (is_map < 0) throw py::error_already_set();
  if (is_map == 1) {
    py::list parts;
    for (py::handle v : value.attr("values")()) parts.append(py::str(v));
    return py::str(" ").attr("join")(parts);
  }
  py::object content = qo::py::AttrOr(value, "content", py::none());
  if (!content.is_none() || qo::py::HasAttr(value, "content")) return py::str(content);
  return py::str("");
}

py::list ContentStoreSearchText(py::handle self, py::handle query, py::handle top_k, py::handle tenant) {
  ContentState& s = qo::py::Self<ContentState>(self);
  if (!PyUnicode_Check(query.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "query must be str, not " + qo::py::TypeName(query));
  }
  const ContentBucket* bucket = FindContentBucket(s, NamespaceKey(tenant));
  py::object needle = query.attr("lower")();
  struct Hit {
    py::object key;
    Py_ssize_t count;
  };
  std::vector<Hit> hits;
  if (bucket != nullptr) {
    // The pairs are taken first: reading a value's text may run code that changes the store.
    std::vector<std::pair<py::object, py::object>> items;
    items.reserve(bucket->size());
    bucket->ForEachLive([&](const ContentSlot& slot) { items.emplace_back(slot.key, slot.value); });
    for (const auto& [key, value] : items) {
      py::object text = SearchableText(value).attr("lower")();
      Py_ssize_t count = PyUnicode_Count(text.ptr(), needle.ptr(), 0, PY_SSIZE_T_MAX);
      if (count < 0) throw py::error_already_set();
      if (count > 0) hits.push_back({key, count});
    }
  }
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.count > b.count; });
  std::size_t end = SliceEndOf(hits.size(), top_k);
  py::list out(end);
  for (std::size_t i = 0; i < end; ++i) {
    out[i] = py::make_tuple(hits[i].key, py::float_(static_cast<double>(hits[i].count)));
  }
  return out;
}

void BindContentStore(py::module_& m, py::handle base) {
  py::class_<ContentState> cls(
      m, "InMemoryContentStore",
      "Values per tenant under string keys, with a per-tenant BM25 index kept in step: every stored KnowledgeChunk "
      "that is neither soft-deleted (metadata \"is_deleted\") nor a parent (metadata \"is_parent\") is indexed "
      "under its key. Also a plain case-insensitive substring search over everything stored.",
      qo::py::GcType<ContentState>());
  cls.def(py::init([] {
    ContentState s;
    s.empty_index = NewIndex();
    s.indexes[qo::mod::core::tenancy::DefaultTenant()] = NewIndex();
    return s;
  }));
  cls.def(
      "_bucket",
      [](ContentState& s, py::object tenant) -> py::object {
        ContentBucket* bucket = FindContentBucket(s, NamespaceKey(tenant));
        if (bucket == nullptr) return py::reinterpret_borrow<py::object>(Empty());
        return ContentSnapshot(*bucket);
      },
      py::arg("tenant"),
      "A snapshot of the tenant's bucket (key to value, in bucket order), or the shared read-only empty bucket; "
      "creates nothing.");
  cls.def(
      "_existing_bucket",
      [](ContentState& s, py::object tenant) -> py::object {
        ContentBucket* bucket = FindContentBucket(s, NamespaceKey(tenant));
        if (bucket == nullptr) return py::none();
        return ContentSnapshot(*bucket);
      },
      py::arg("tenant"), "A snapshot of the tenant's bucket, or None; creates nothing.");
  cls.def(
      "_writable_bucket",
      [](ContentState& s, py::object tenant) -> py::object {
        return ContentSnapshot(WritableContentBucket(s, NamespaceKey(tenant)));
      },
      py::arg("tenant"), "Creates the tenant's bucket when missing; returns a snapshot of it.");
  cls.def(
      "_writable_index", [](ContentState& s, py::object tenant) { return ContentWritableIndex(s, tenant); },
      py::arg("tenant"), "The tenant's BM25Index, created when missing.");
  cls.def(
      "_reindex",
      [](ContentState& s, py::object key, py::object value, py::object tenant) {
        if (!PyUnicode_Check(key.ptr())) qo::py::RaiseBuiltin(PyExc_TypeError, "key must be str, not " + qo::py::TypeName(key));
        Reindex(s, key, value, tenant);
      },
      py::arg("key"), py::arg("value"), py::arg("tenant"),
      "Brings the tenant's index entry for `key` in line with `value`.");
  cls.def_property_readonly("_buckets", &ContentBucketsView, "A snapshot: tenant namespace to (key to value).");
  cls.def_property_readonly("_indexes", [](ContentState& s) { return s.indexes; });
  cls.def_property_readonly("_empty_index", [](ContentState& s) { return s.empty_index; });
  cls.def(
      "bm25_index_for", [](ContentState& s, py::object tenant) { return IndexFor(s, tenant); },
      py::arg("tenant") = py::none(),
      "The tenant's BM25Index, or one shared empty index when the tenant has never stored anything.");
  cls.def_property_readonly(
      "bm25_index", [](ContentState& s) { return IndexFor(s, py::none()); }, "The default tenant's BM25Index.");
  qo::py::DefAsyncImmediate(cls, "store", qo::py::MakeFast("store", &ContentStoreStore),
                            "self, key: str, value: Any, metadata: Any = None, *, tenant: str | None = None",
                            "Files `value` under `key` and updates the tenant's index. `metadata` is ignored.");
  qo::py::DefAsyncImmediate(cls, "get", qo::py::MakeFast("get", &ContentStoreGet),
                            "self, key: str, *, tenant: str | None = None", "The value under `key`, or None.");
  qo::py::DefAsyncImmediate(cls, "delete", qo::py::MakeFast("delete", &ContentStoreDelete),
                            "self, key: str, *, tenant: str | None = None",
                            "Removes `key` and its index entry (with its ordinal); True when it was there.");
  qo::py::DefAsyncImmediate(cls, "all", qo::py::MakeFast("all", &ContentStoreAll),
                            "self, *, tenant: str | None = None", "A new list of the tenant's values, in bucket order.");
  qo::py::DefAsyncImmediate(
      cls, "search_text", qo::py::MakeFast("search_text", &ContentStoreSearchText),
      "self, query: str, top_k: int, *, tenant: str | None = None",
      "(key, occurrences) pairs for the case-insensitive substring `query`, most first (equal counts in bucket "
      "order), cut like `[:top_k]`. Strings, mapping values and `content` fields are searched; nothing is skipped.");
  base.attr("register")(cls);
}

void Bind(py::module_& m) {
  m.doc() =
      "In-process knowledge stores: InMemoryMetadataStore, InMemoryVectorStore, InMemoryContentStore and\n"
      "InMemoryBinaryStore, each keeping one bucket per tenant namespace (None: the default namespace) for the\n"
      "life of the object. Called without a tenant they act on the default namespace.";
  m.attr("_EMPTY") = Empty();
  using qo::py::ImportName;
  BindDictStore<MetadataState>(
      m, "InMemoryMetadataStore", qo::py::Imported(ImportName::kKnowledgeMetadataStore),
      "Source records (any values) per tenant under string keys, held as given. Lives as long as the object.");
  BindVectorStore(m, qo::py::Imported(ImportName::kKnowledgeVectorStore));
  BindContentStore(m, qo::py::Imported(ImportName::kKnowledgeContentStore));
  BindDictStore<BinaryState>(
      m, "InMemoryBinaryStore", qo::py::Imported(ImportName::kKnowledgeBinaryStore),
      "Byte strings per tenant under string keys; a mutable buffer is copied to bytes when stored.");
  m.attr("__all__") = py::list(
      py::make_tuple("InMemoryMetadataStore", "InMemoryVectorStore", "InMemoryContentStore", "InMemoryBinaryStore"));
}

// Buckets this small are listed in one step.
constexpr Py_ssize_t kInlineValues = 8192;

}  // namespace

qo::py::Task<py::object> ContentValues(py::object store, py::object tenant) {
  const ContentState* s = qo::py::AsExactly<ContentState>(store);
  if (s == nullptr) {
    py::object all = co_await qo::py::Await(qo::py::Attr(store, "all")(py::arg("tenant") = tenant));
    co_return all;
  }
  const std::string ns = NamespaceKey(tenant);
  // A bucket, once made, stays where it is for the store's life (buckets are never removed).
  const ContentBucket* bucket = FindContentBucket(*s, ns);
  if (bucket == nullptr || bucket->size() <= static_cast<std::size_t>(kInlineValues)) {
    co_return ContentValuesOf(bucket);
  }
  // The slots stay where they are while no key comes or goes (a replaced value is read as it
  // stands when its slice is read).
  const uint64_t changes = bucket->changes;
  py::list out;
  std::size_t taken = 0;
  for (std::size_t i = 0; i < bucket->slots.size(); ++i) {
    const ContentSlot& slot = bucket->slots[i];
    if (!slot.live) continue;
    if (PyList_Append(out.ptr(), slot.value.ptr()) != 0) throw py::error_already_set();
    if (++taken % 512 != 0) continue;
    co_await knowledge::SlicePass();
    if (bucket->changes != changes) co_return ContentValuesOf(bucket);
  }
  co_return out;
}

qo::py::Task<std::size_t> PurgeDeletedChunks(py::object store, py::object source_id, py::object tenant) {
  if (qo::py::AsExactly<ContentState>(store) == nullptr) co_return 0;
  py::list values(co_await ContentValues(store, tenant));
  static PyObject* source_key = qo::py::Name("source_id");
  static PyObject* metadata_key = qo::py::Name("metadata");
  static PyObject* id_key = qo::py::Name("id");
  std::size_t freed = 0;
  for (py::handle value : values) {
    co_await knowledge::SlicePass();
    if (!PyDict_Check(value.ptr())) continue;
    PyObject* source = PyDict_GetItemWithError(value.ptr(), source_key);
    if (source == nullptr) {
      if (PyErr_Occurred()) throw py::error_already_set();
      continue;
    }
    PyObject* meta = PyDict_GetItemWithError(value.ptr(), metadata_key);
    if (meta == nullptr && PyErr_Occurred()) throw py::error_already_set();
    PyObject* key = PyDict_GetItemWithError(value.ptr(), id_key);
    if (key == nullptr && PyErr_Occurred()) throw py::error_already_set();
    if (meta == nullptr || key == nullptr || !PyUnicode_Check(key) || !qo::py::Equal(source, source_id) ||
        !FlagSet(meta, "is_deleted")) {
      continue;
    }
    // The store may have changed while the loop had its pass: only the very map read is freed.
    const ContentBucket* bucket = FindContentBucket(qo::py::Self<ContentState>(store), NamespaceKey(tenant));
    const ContentSlot* slot = bucket != nullptr ? bucket->Find(key) : nullptr;
    if (slot == nullptr || !slot->value.is(value)) continue;
    if (ContentStoreDelete(store, key, tenant)) ++freed;
  }
  co_await knowledge::Release(std::move(values));
  co_return freed;
}

bool IsExactContentStore(py::handle store) { return qo::py::AsExactly<ContentState>(store) != nullptr; }

bool MarkedDeleted(py::handle value) {
  if (PyDict_Check(value.ptr())) {
    static PyObject* metadata_key = qo::py::Name("metadata");
    PyObject* meta = PyDict_GetItemWithError(value.ptr(), metadata_key);
    if (meta == nullptr) {
      if (PyErr_Occurred()) throw py::error_already_set();
      return false;
    }
    return FlagSet(meta, "is_deleted");
  }
  static py::handle chunk_cls = qo::py::Imported(qo::py::ImportName::kKnowledgeChunk);
  int is_chunk = PyObject_IsInstance(value.ptr(), chunk_cls.ptr());
  if (is_chunk < 0) throw py::error_already_set();
  return is_chunk == 1 && FlagSet(ChunkMetadata(value), "is_deleted");
}

std::optional<py::object> LiveContentAtOnce(py::handle store, py::handle key, py::handle tenant) {
  if (qo::py::AsExactly<ContentState>(store) == nullptr) return std::nullopt;
  ContentState& s = qo::py::Self<ContentState>(store);
  ContentBucket* bucket = FindContentBucket(s, NamespaceKey(tenant));
  if (bucket == nullptr || !PyUnicode_Check(key.ptr())) return py::object();
  const ContentSlot* slot = bucket->Find(key);
  if (slot == nullptr) return py::object();
  py::object value = slot->value;
  if (MarkedDeleted(value)) return py::object();
  // A chunk the store keeps in its keyword index (neither deleted nor a parent) must be there.
  static py::handle chunk_cls = qo::py::Imported(qo::py::ImportName::kKnowledgeChunk);
  int is_chunk = PyObject_IsInstance(value.ptr(), chunk_cls.ptr());
  if (is_chunk < 0) throw py::error_already_set();
  if (is_chunk == 1 && !FlagSet(ChunkMetadata(value), "is_parent")) {
    py::object index_obj = IndexFor(s, tenant);
    std::string spill;
    if (!qo::mod::runtime::knowledge::bm25_index::IndexOf(index_obj)->Indexed(qo::py::Utf8View(key, spill))) {
      return py::object();
    }
  }
  return value;
}

std::optional<bool> VectorHeldAtOnce(py::handle store, py::handle key, py::handle tenant) {
  if (qo::py::AsExactly<VectorState>(store) == nullptr) return std::nullopt;
  VectorBucket* bucket = FindBucket(qo::py::Self<VectorState>(store), NamespaceKey(tenant));
  if (bucket == nullptr || !PyUnicode_Check(key.ptr())) return false;
  std::string spill;
  return bucket->where.Find(bucket->slots, qo::py::Utf8View(key, spill)) != SlotsByKey::kNone;
}

bool StoreAtOnce(py::handle store, py::handle key, py::handle value, py::handle metadata, py::handle tenant) {
  if (qo::py::AsExactly<ContentState>(store) != nullptr) {
    ContentStoreStore(store, key, value, metadata, tenant);
    return true;
  }
  if (qo::py::AsExactly<VectorState>(store) != nullptr) {
    VectorStoreStore(store, key, value, metadata, tenant);
    return true;
  }
  return false;
}

}  // namespace qo::mod::runtime::knowledge::storage_impl

namespace qo::modules {
void BindRuntimeKnowledgeStorageImpl(pybind11::module_& m) { qo::mod::runtime::knowledge::storage_impl::Bind(m); }
}  // namespace qo::modules
