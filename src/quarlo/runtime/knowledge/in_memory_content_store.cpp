// The in-process content store of the knowledge runtime and its keyword index.
//
// Concurrency: event loop thread, GIL held.
#include "quarlo/runtime/knowledge/in_memory_content_store.hpp"

#include <climits>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <deque>
#include <vector>

#include "bridge/gc_prefetch.hpp"
#include "bridge/names.hpp"
#include "bridge/object_keys.hpp"
#include "lib/base/stepped_map.hpp"
#include "lib/knowledge/containers.hpp"
#include "quarlo/core/tenancy.hpp"
#include "quarlo/runtime/knowledge/bm25_index.hpp"
#include "quarlo/runtime/knowledge/contracts/models.hpp"
#include "quarlo/runtime/knowledge/enrichment.hpp"
#include "quarlo/runtime/knowledge/in_memory_buckets.hpp"
#include "quarlo/runtime/knowledge/slices.hpp"
#include "quarlo/runtime/knowledge/storage_impl.hpp"
#include "bridge/overrides.hpp"
#include "bridge/owned_items.hpp"

namespace qo::mod::runtime::knowledge::storage_impl {

namespace {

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
  qo::SteppedMap<std::string, ContentBucket> buckets;  // by tenant namespace; a bucket never moves
  std::deque<std::string> order;  // tenant namespaces in order of first write; grows without moving them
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
    qo::SteppedMap<std::string, ContentBucket> gone;
    gone.swap(buckets);
    order.clear();
    py::dict no_indexes;
    std::swap(indexes, no_indexes);
    py::object no_index;
    std::swap(empty_index, no_index);
    LetGoOf(std::move(gone));
  }

  ContentState() = default;
  ContentState(ContentState&&) = default;
  ContentState& operator=(ContentState&&) = default;
  ~ContentState() { LetGoOf(std::move(buckets)); }

 private:
  static void LetGoOf(qo::SteppedMap<std::string, ContentBucket> gone) noexcept {
    LetGoInSteps(std::move(gone), [](ContentSlot& slot) {
      py::object value = std::move(slot.value);
      py::object key = std::move(slot.key);
    });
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
bool IsBucketKey(py::handle key) {
  if (PyUnicode_Check(key.ptr())) return true;
  if (PyObject_Hash(key.ptr()) == -1) throw py::error_already_set();
  return false;
}

py::object NewIndex() { return qo::py::Imported(qo::py::ImportName::kBM25Index)(); }

// A namespace's index is filed under its text, as its bucket is (a tenant given as a str subclass
// finds the same index as its bucket, whatever its own == says).
py::object ContentWritableIndex(ContentState& s, py::handle tenant) {
  py::object ns = qo::py::ExactText(qo::mod::core::tenancy::ResolveTenant(tenant));
  return qo::py::DictItemOrAdd(s.indexes, ns, NewIndex);
}

py::object IndexFor(ContentState& s, py::handle tenant) {
  py::object ns = qo::py::ExactText(qo::mod::core::tenancy::ResolveTenant(tenant));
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
  py::handle chunk_cls = qo::py::Imported(qo::py::ImportName::kKnowledgeChunk);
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

}  // namespace

py::object ContentStoreStore(py::handle self, py::handle key, py::handle value, py::handle, py::handle tenant) {
  ContentState& s = qo::py::Self<ContentState>(self);
  if (!PyUnicode_Check(key.ptr())) qo::py::RaiseBuiltin(PyExc_TypeError, "key must be str, not " + qo::py::TypeName(key));
  WritableContentBucket(s, NamespaceKey(tenant)).Put(key, value);
  Reindex(s, key, value, tenant);
  return py::none();
}

namespace {

py::object ContentStoreGet(py::handle self, py::handle key, py::handle tenant) {
  ContentBucket* bucket = FindContentBucket(qo::py::Self<ContentState>(self), NamespaceKey(tenant));
  if (bucket == nullptr || !IsBucketKey(key)) return py::none();
  const ContentSlot* slot = bucket->Find(key);
  return slot != nullptr ? slot->value : py::none();
}

bool ContentStoreDelete(py::handle self, py::handle key, py::handle tenant) {
  ContentState& s = qo::py::Self<ContentState>(self);
  ContentBucket* bucket = FindContentBucket(s, NamespaceKey(tenant));
  if (bucket == nullptr || !IsBucketKey(key)) return false;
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
  py::handle mapping = qo::py::Imported(qo::py::ImportName::kCollectionsAbcMapping);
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

qo::py::Task<py::object> ContentStoreSearchText(py::object self, py::object query, py::object top_k,
                                                py::object tenant) {
  ContentState& s = qo::py::Self<ContentState>(self);
  if (!PyUnicode_Check(query.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "query must be str, not " + qo::py::TypeName(query));
  }
  qo::py::CheckCount(top_k, "top_k", LLONG_MIN, true);  // a slice end, refused before the walk
  const std::string ns = NamespaceKey(tenant);
  const ContentBucket* bucket = FindContentBucket(s, ns);
  py::object needle = query.attr("lower")();
  struct Hit {
    py::object key;
    Py_ssize_t count;
  };
  std::vector<Hit> hits;
  // Every value's text is read and searched with the GIL held: on the loop's slice clock, which
  // also lets other threads have the GIL while a large bucket is searched.
  qo::py::LoopSlicer slicer;
  if (bucket != nullptr) {
    // The pairs are taken first: reading a value's text may run code that changes the store. A
    // large bucket is taken a stretch a pass, and again from the start when a key came or went
    // between two stretches (the search sees the bucket as it was at one moment); from the third
    // taking on, the whole is taken in one step.
    constexpr std::size_t kStretch = 4096;
    constexpr int kLastSliced = 2;
    std::vector<std::pair<py::object, py::object>> items;
    for (int taking = 1;; ++taking) {
      items.clear();
      items.reserve(bucket->size());
      const uint64_t seen = bucket->changes;
      bool whole = true;
      for (std::size_t i = 0; i < bucket->slots.size(); ++i) {
        if (taking <= kLastSliced && i % kStretch == kStretch - 1) {
          co_await slicer.Pass();
          bucket = FindContentBucket(s, ns);
          if (bucket == nullptr) break;
          if (bucket->changes != seen) {
            whole = false;
            break;
          }
        }
        const ContentSlot& slot = bucket->slots[i];
        if (slot.live) items.emplace_back(slot.key, slot.value);
      }
      if (whole || bucket == nullptr) break;
    }
    static PyObject* lower = qo::py::Name("lower");
    for (auto& item : items) {
      co_await slicer.Pass();
      // Each pair is let go of as it is read: no pass over them all is left for the end.
      py::object key = std::move(item.first);
      py::object value = std::move(item.second);
      py::object text = qo::py::Steal(PyObject_CallMethodNoArgs(SearchableText(value).ptr(), lower));
      Py_ssize_t count = PyUnicode_Count(text.ptr(), needle.ptr(), 0, PY_SSIZE_T_MAX);
      if (count < 0) throw py::error_already_set();
      if (count > 0) hits.push_back({std::move(key), count});
    }
  }
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.count > b.count; });
  std::size_t end = SliceEndOf(hits.size(), top_k);
  py::list out(end);
  for (std::size_t i = 0; i < end; ++i) {
    co_await slicer.Pass();
    out[i] = py::make_tuple(hits[i].key, py::float_(static_cast<double>(hits[i].count)));
  }
  co_return out;
}

// Buckets this small are listed in one step.
constexpr Py_ssize_t kInlineValues = 8192;

}  // namespace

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
  qo::py::DefAsync(
      cls, "search_text", &ContentStoreSearchText,
      "self, query: str, top_k: int, *, tenant: str | None = None",
      "(key, occurrences) pairs for the case-insensitive substring `query`, most first (equal counts in bucket "
      "order), cut like `[:top_k]`. Strings, mapping values and `content` fields are searched; nothing is skipped.");
  base.attr("register")(cls);
}

qo::py::Task<py::object> ContentValues(py::object store, py::object tenant) {
  const ContentState* s = qo::py::AsUnpatched<ContentState>(store);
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
  for (py::handle value : qo::py::ItemsCopy(values)) {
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

bool IsExactContentStore(py::handle store) { return qo::py::AsUnpatched<ContentState>(store) != nullptr; }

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
  py::handle chunk_cls = qo::py::Imported(qo::py::ImportName::kKnowledgeChunk);
  int is_chunk = PyObject_IsInstance(value.ptr(), chunk_cls.ptr());
  if (is_chunk < 0) throw py::error_already_set();
  return is_chunk == 1 && FlagSet(ChunkMetadata(value), "is_deleted");
}

std::optional<py::object> LiveContentAtOnce(py::handle store, py::handle key, py::handle tenant) {
  if (qo::py::AsUnpatched<ContentState>(store) == nullptr) return std::nullopt;
  ContentState& s = qo::py::Self<ContentState>(store);
  ContentBucket* bucket = FindContentBucket(s, NamespaceKey(tenant));
  if (bucket == nullptr || !PyUnicode_Check(key.ptr())) return py::object();
  const ContentSlot* slot = bucket->Find(key);
  if (slot == nullptr) return py::object();
  py::object value = slot->value;
  if (MarkedDeleted(value)) return py::object();
  // A chunk the store keeps in its keyword index (neither deleted nor a parent) must be there.
  py::handle chunk_cls = qo::py::Imported(qo::py::ImportName::kKnowledgeChunk);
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

}  // namespace qo::mod::runtime::knowledge::storage_impl
