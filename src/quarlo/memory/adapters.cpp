// quarlo.memory.adapters: the adapter contract MemoryAdapter (items filed under a caller's scope) and
// InMemoryAdapter, its process-local implementation.
//
// Concurrency: event loop thread, GIL held. InMemoryAdapter's operations never suspend; no lock.
#include "bridge/abc.hpp"
#include "bridge/instance.hpp"
#include "bridge/methods.hpp"
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/owned_items.hpp"
#include "quarlo/memory/pipeline/steps.hpp"

namespace qo::mod::memory::adapters {

namespace py = pybind11;

namespace {

// Buckets by scope key (tenant id, user id); each bucket maps item id to item in first-insertion order.
struct InMemoryAdapter {
  // Keyed by the tuple ScopeKey builds; the values are plain dicts that Put creates on a scope's
  // first item. Remove leaves an emptied bucket in place, so an empty bucket and a missing one
  // must mean the same to readers.
  py::dict store;
};

// Both attributes go into the tuple unconverted, so Python's own hash and equality decide which
// bucket a scope names. A scope with tenant "t" and user None has the key ("t", None), a bucket
// apart from ("t", "u"). Both values have to be hashable.
py::tuple ScopeKey(py::handle scope) { return py::make_tuple(scope.attr("tenant_id"), scope.attr("user_id")); }

// The scope's bucket, or null when there is none (nothing is added).
py::object Bucket(py::handle self, py::handle scope) {
  // The lookup returns null both for an absent key and for a hash or comparison that raised, so
  // the error state is what tells the two apart. Without that test a failing key would pass for an
  // empty scope.
  PyObject* b = PyDict_GetItemWithError(qo::py::Self<InMemoryAdapter>(self).store.ptr(), ScopeKey(scope).ptr());
  if (b == nullptr && PyErr_Occurred()) throw py::error_already_set();
  // The dict lends its reference; taking one here keeps the bucket alive while a caller runs
  // Python code on its items, even if the store is cleared in between.
  return b == nullptr ? py::object() : py::reinterpret_borrow<py::object>(b);
}

// Unlike the readers, which go through Bucket and add nothing, this creates the scope's bucket
// when it is missing.
py::object Put(py::handle self, py::handle item, py::handle scope) {
  py::dict& store = qo::py::Self<InMemoryAdapter>(self).store;
  py::tuple key = ScopeKey(scope);
  if (!store.contains(key)) store[key] = py::dict();
  py::dict bucket = store[key];
  // Assigning to a key already present keeps its place in the dict, so a replaced item stays where
  // it was in search order. The bucket refers to the caller's own object, and later changes to
  // that object show in reads.
  bucket[item.attr("id")] = item;
  return py::none();
}

// A scope without a bucket and a bucket without the id both answer None, so a caller cannot tell
// them apart.
py::object Get(py::handle self, py::handle memory_id, py::handle scope) {
  py::object bucket = Bucket(self, scope);
  if (!bucket) return py::none();
  PyObject* item = PyDict_GetItemWithError(bucket.ptr(), memory_id.ptr());
  if (item == nullptr && PyErr_Occurred()) throw py::error_already_set();
  return item == nullptr ? py::none() : py::reinterpret_borrow<py::object>(item);
}

// Walks the requested ids rather than the bucket, which is what gives the result the caller's
// order: with a and b filed, the ids b, x, b give the items b, b.
py::object GetBatch(py::handle self, py::handle memory_ids, py::handle scope) {
  py::list out;
  py::object bucket = Bucket(self, scope);
  if (!bucket) return out;
  for (py::handle id : memory_ids) {
    PyObject* item = PyDict_GetItemWithError(bucket.ptr(), id.ptr());
    if (item == nullptr && PyErr_Occurred()) throw py::error_already_set();
    // The lookup lends its reference, and append takes one of its own for the list.
    if (item != nullptr) out.append(py::handle(item));
  }
  return out;
}

py::object Remove(py::handle self, py::handle memory_id, py::handle scope) {
  py::object bucket = Bucket(self, scope);
  if (!bucket) return py::bool_(false);
  // Deleting an absent key from a dict raises KeyError, so presence is asked first and a missing
  // id becomes False.
  int has = PyDict_Contains(bucket.ptr(), memory_id.ptr());
  if (has < 0) throw py::error_already_set();
  if (has == 0) return py::bool_(false);
  if (PyDict_DelItem(bucket.ptr(), memory_id.ptr()) < 0) throw py::error_already_set();
  return py::bool_(true);
}

// Gathers all the matches before cutting the page, because total and has_more need the full
// number. The cost therefore follows the size of the bucket, not the limit.
py::object TextSearch(py::handle self, py::handle query, py::handle scope, py::handle limit) {
  py::handle page_cls = qo::py::Imported(qo::py::ImportName::kPaginatedResult);
  py::list matches;
  py::object bucket = Bucket(self, scope);
  if (bucket) {
    // Query and content are lower-cased alike, so "ABC" finds "xabcx". An empty query is a
    // substring of any text and matches the whole bucket.
    py::object needle = query.attr("lower")();
    for (auto entry : qo::py::DictPairs(bucket)) {
      py::object hay = entry.second.attr("content").attr("lower")();
      // The containment test answers -1 when it raised, which must not be read as a match or as a
      // miss.
      int found = PySequence_Contains(hay.ptr(), needle.ptr());
      if (found < 0) throw py::error_already_set();
      if (found == 1) matches.append(entry.second);
    }
  }
  Py_ssize_t total = py::len(matches);
  const auto n = static_cast<Py_ssize_t>(*qo::py::ReadCount(limit, "limit", qo::py::kNoFloor, qo::py::kAsInt));
  // The floor of 0 matters for a negative limit: a Python slice would read a negative end as
  // counted from the back and return items. With 12 matches, a limit of 10 keeps 10, a limit of 50
  // keeps 12 and a limit of -1 keeps none.
  Py_ssize_t keep = std::max<Py_ssize_t>(0, std::min(n, total));
  // has_more compares the full number of matches with the limit: 12 matches under a limit of 10
  // give True, 10 under 10 give False. The cursor is None on each page, so a caller who wants
  // further matches asks again with a larger limit.
  return page_cls(py::arg("items") = matches[py::slice(0, keep, 1)], py::arg("cursor") = py::none(),
                  py::arg("has_more") = py::bool_(total > n), py::arg("total") = py::int_(total));
}

// The bucket's length is the answer, with no walk; a scope that was never written to counts 0.
py::object Count(py::handle self, py::handle scope) {
  py::object bucket = Bucket(self, scope);
  return py::int_(bucket ? py::len(bucket) : 0);
}

void Bind(py::module_& m) {
  m.doc() = "Memory adapters: the item-and-scope storage contract and its in-memory implementation.";
  py::object base = qo::py::MakeAbstractClass(
      m, "MemoryAdapter",
      "Stores adapter-side memory items (MemoryItem) under the caller's scope (MemoryScope): files, reads, removes, "
      "counts and searches them by text.");
  qo::py::AbstractProperty(base, "name", "The adapter's name (InMemoryAdapter's is \"memory\").");
  qo::py::AbstractMethod(base, "capabilities", "self", "The adapter's MemoryCapabilities.");
  qo::py::AbstractAsyncMethod(base, "put", "self, item, scope", "Files the item under the scope.");
  qo::py::AbstractAsyncMethod(base, "get", "self, memory_id: str, scope", "The item, or None.");
  qo::py::AbstractAsyncMethod(base, "get_batch", "self, memory_ids: list[str], scope", "The items found.");
  qo::py::AbstractAsyncMethod(base, "remove", "self, memory_id: str, scope", "True when an item was removed.");
  qo::py::AbstractAsyncMethod(base, "text_search", "self, query: str, scope, limit: int = 10",
                              "A page of the items whose content contains the query.");
  qo::py::AbstractAsyncMethod(base, "count", "self, scope", "The number of items under the scope.");
  qo::py::AbstractAsyncMethod(base, "health_check", "self", "True when the adapter works.");
  qo::py::AbstractAsyncMethod(base, "close", "self", "Releases the adapter's resources.");
  // Comes after the abstract members above have been declared on the class.
  qo::py::FinishAbstractClass(base);

  // Filed items are arbitrary Python objects that may refer back to the adapter, so the store is
  // shown to the garbage collector; otherwise such a cycle would never be freed.
  py::class_<InMemoryAdapter> cls(
      m, "InMemoryAdapter",
      "The in-process adapter: one bucket per (tenant id, user id) of the scope, items in first-insertion order, "
      "held as given (not copied). Text search is a case-insensitive substring test, in bucket order.",
      qo::py::GcMembers<InMemoryAdapter, &InMemoryAdapter::store>());
  cls.def(py::init([] { return InMemoryAdapter(); }));
  pipeline::steps::WrapInit(cls, "self");
  cls.def_property_readonly("name", [](py::handle) { return "memory"; }, "Always \"memory\".");
  // Builds a new object at each call, so a caller who changes its copy does not affect the next
  // one. Flags not passed here keep the defaults of MemoryCapabilities.
  qo::py::DefEagerFunction(cls, "capabilities", py::cpp_function([](py::object) {
                         return qo::py::Imported(qo::py::ImportName::kMemoryCapabilities)(
                             py::arg("supports_store") = true, py::arg("supports_text_search") = true,
                             py::arg("supports_batch") = true, py::arg("supports_pagination") = true);
                       }),
                       "self", "A new MemoryCapabilities: store, retrieve, delete, text search, batch and pagination.");
  auto op = [&](const char* name, auto fn, const char* params, const char* doc) {
    qo::py::DefAsyncImmediate(cls, name, qo::py::MakeFast(name, std::move(fn)), params, doc);
  };
  op("put", &Put, "self, item, scope", "Files the item under the scope's bucket by its id, replacing in place.");
  op("get", &Get, "self, memory_id: str, scope", "The item under the id in the scope's bucket, or None.");
  op("get_batch", &GetBatch, "self, memory_ids: list[str], scope",
     "The items found for the ids, in the order given (repeats repeated, absent ids left out).");
  op("remove", &Remove, "self, memory_id: str, scope", "Removes the id from the scope's bucket; True when present.");
  op("text_search", &TextSearch, "self, query: str, scope, limit: int = 10",
     "The first `limit` items whose lower-cased content contains the lower-cased query, with has_more and total.");
  op("count", &Count, "self, scope", "The number of items in the scope's bucket.");
  op("health_check", [](py::handle) { return py::object(py::bool_(true)); }, "self", "Always True.");
  op("close",
     [](py::handle self) {
       // Clears the dict in place instead of replacing it, so a reference obtained earlier through
       // _store sees the emptying too.
       qo::py::Self<InMemoryAdapter>(self).store.clear();
       return py::object(py::none());
     },
     "self", "Empties every bucket; the adapter keeps working.");
  qo::py::DefEagerFunction(cls, "_scope_key", py::cpp_function([](py::object, py::object scope) { return ScopeKey(scope); }),
                       "self, scope", "The bucket key of a scope: (tenant_id, user_id), unchanged.");
  // Hands out the adapter's own dict, not a copy: changes made through it change the adapter.
  cls.def_property_readonly("_store", [](InMemoryAdapter& a) { return a.store; });
  // Registration makes isinstance and issubclass accept the adapter without inheritance. Python
  // does not check the methods at this point, so an operation added to the contract has to be
  // added to this class by hand.
  base.attr("register")(cls);
  m.attr("__all__") = py::list(py::make_tuple("MemoryAdapter", "InMemoryAdapter"));
}

}  // namespace

}  // namespace qo::mod::memory::adapters

namespace qo::modules {
void BindMemoryAdapters(pybind11::module_& m) { qo::mod::memory::adapters::Bind(m); }
}  // namespace qo::modules
