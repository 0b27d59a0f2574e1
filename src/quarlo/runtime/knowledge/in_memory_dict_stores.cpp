// The in-process metadata and binary stores of the knowledge runtime.
//
// Concurrency: event loop thread, GIL held.
#include "quarlo/runtime/knowledge/in_memory_dict_stores.hpp"

#include <type_traits>

#include "quarlo/core/tenancy.hpp"
#include "quarlo/runtime/knowledge/in_memory_buckets.hpp"
#include "bridge/sliced_drop.hpp"

namespace qo::mod::runtime::knowledge::storage_impl {

namespace {

// ---- Tenant buckets over a dict of dicts -------------------------------------------------------

py::object BucketOf(const py::dict& buckets, py::handle tenant) {
  py::object ns = qo::mod::core::tenancy::ResolveTenant(tenant);
  // The lookup hands back a borrowed reference, and null means either a missing key or a raised
  // error. Only the error indicator tells them apart, so it is read before the miss is answered.
  PyObject* found = PyDict_GetItemWithError(buckets.ptr(), ns.ptr());
  if (found != nullptr) return py::reinterpret_borrow<py::object>(found);
  if (PyErr_Occurred()) throw py::error_already_set();
  // The shared placeholder is not a dict, so GetFrom and ValuesOf test the type before they use
  // dict calls on the result.
  return py::reinterpret_borrow<py::object>(Empty());
}

// Differs from BucketOf in the miss alone: None instead of the placeholder, which lets DeleteFrom
// tell that there is nothing to delete from.
py::object ExistingBucketOf(const py::dict& buckets, py::handle tenant) {
  py::object ns = qo::mod::core::tenancy::ResolveTenant(tenant);
  PyObject* found = PyDict_GetItemWithError(buckets.ptr(), ns.ptr());
  if (found != nullptr) return py::reinterpret_borrow<py::object>(found);
  if (PyErr_Occurred()) throw py::error_already_set();
  return py::none();
}

py::dict WritableBucketOf(const py::dict& buckets, py::handle tenant) {
  py::object ns = qo::mod::core::tenancy::ResolveTenant(tenant);
  // Moves the one owned reference into the dict type. The steal checks no type, so it relies on
  // each value in `buckets` being a dict.
  return py::reinterpret_steal<py::dict>(qo::py::DictItemOrAdd(buckets, ns, [] { return py::dict(); }).release());
}

// A stored None and a missing key give the same answer here.
py::object GetFrom(py::handle bucket, py::handle key) {
  // For the placeholder the key is not even hashed, so an unhashable key raises only when the
  // tenant has a bucket.
  PyObject* found = PyDict_Check(bucket.ptr()) ? PyDict_GetItemWithError(bucket.ptr(), key.ptr()) : nullptr;
  if (found != nullptr) return py::reinterpret_borrow<py::object>(found);
  if (PyErr_Occurred()) throw py::error_already_set();
  return py::none();
}

// The bucket must be a dict or None. Removing its last key leaves an empty bucket in place, so the
// tenant still counts as having one.
bool DeleteFrom(py::handle bucket, py::handle key) {
  if (bucket.is_none()) return false;
  // Asked first because deleting an absent key raises KeyError, while here absence is an ordinary
  // False. The result is 1, 0, or -1 with an error set.
  int has = PyDict_Contains(bucket.ptr(), key.ptr());
  if (has < 0) throw py::error_already_set();
  if (has == 0) return false;
  if (PyDict_DelItem(bucket.ptr(), key.ptr()) != 0) throw py::error_already_set();
  return true;
}

py::list ValuesOf(py::handle bucket) {
  if (PyDict_Check(bucket.ptr())) return qo::py::Steal<py::list>(PyDict_Values(bucket.ptr()));
  return py::list();  // the shared empty bucket
}

// ---- Metadata and binary stores ----------------------------------------------------------------

struct DictStore {
  // Tenant namespace to that tenant's dict of key to value. Null once the store has been moved
  // from.
  py::dict buckets;

  // A store of many entries let go: its buckets taken apart with threads waiting for the GIL let in,
  // an empty dict in their place meanwhile, so code a finaliser runs on the store meets a whole one.
  DictStore() = default;
  // The declared destructor suppresses the implicit move, so it is asked for here. A move leaves
  // the source's `buckets` null, and the source's destructor then has no entries to let go of.
  DictStore(DictStore&&) = default;
  ~DictStore() {
    // Gives up ownership without lowering the count: from here on this function must pass the
    // reference on itself.
    PyObject* taken = buckets.release().ptr();
    try {
      // The null test comes first because the size macro reads the object directly. Making the
      // dict can throw, and an exception leaving a destructor would end the process, hence the
      // catch.
      if (taken != nullptr && PyDict_GET_SIZE(taken) != 0) buckets = py::dict();  // an empty store runs no code
    } catch (...) {  // no memory for it: left null, as before
    }
    qo::py::DropInSteps(taken);
  }
};
// One C++ type per class (pybind11 binds a type once).
struct MetadataState : DictStore {};
struct BinaryState : DictStore {};

template <class T>
py::object DictStoreGet(py::handle self, py::handle key, py::handle tenant) {
  // The temporary holds its own reference to the bucket until the lookup ends, even if a key's
  // hash or comparison runs Python code that changes the store.
  return GetFrom(BucketOf(qo::py::Self<T>(self).buckets, tenant), key);
}
template <class T>
bool DictStoreDelete(py::handle self, py::handle key, py::handle tenant) {
  // Deleting for a tenant that has no bucket returns False and adds none.
  return DeleteFrom(ExistingBucketOf(qo::py::Self<T>(self).buckets, tenant), key);
}
template <class T>
py::list DictStoreAll(py::handle self, py::handle tenant) {
  return ValuesOf(BucketOf(qo::py::Self<T>(self).buckets, tenant));
}
py::object MetadataStoreStore(py::handle self, py::handle key, py::handle value, py::handle, py::handle tenant) {
  // The bucket is made before the key is hashed, so a key that fails to hash still leaves the
  // tenant with an empty bucket.
  py::dict bucket = WritableBucketOf(qo::py::Self<MetadataState>(self).buckets, tenant);
  if (PyDict_SetItem(bucket.ptr(), key.ptr(), value.ptr()) != 0) throw py::error_already_set();
  return py::none();
}
py::object BinaryStoreStore(py::handle self, py::handle key, py::handle value, py::handle, py::handle tenant) {
  py::dict bucket = WritableBucketOf(qo::py::Self<BinaryState>(self).buckets, tenant);
  py::object kept = py::reinterpret_borrow<py::object>(value);
  // A bytearray or writable view could be changed by the caller after the store. For example,
  // memoryview(bytearray(b"ab")) is copied, while memoryview(b"ab") is kept as it is. The buffer
  // macro is valid on a memoryview alone, so the type check precedes it.
  if (PyByteArray_Check(value.ptr()) ||
      (PyMemoryView_Check(value.ptr()) && !PyMemoryView_GET_BUFFER(value.ptr())->readonly)) {
    kept = qo::py::Steal(PyBytes_FromObject(value.ptr()));
  }
  if (PyDict_SetItem(bucket.ptr(), key.ptr(), kept.ptr()) != 0) throw py::error_already_set();
  return py::none();
}

// One body binds both classes; they differ in the store function and its doc text. T must be a
// DictStore with a C++ type of its own.
template <class T>
void BindDictStore(py::module_& m, const char* name, py::handle base, const char* doc) {
  constexpr bool binary = std::is_same_v<T, BinaryState>;
  // Names the member that can hold reference cycles, such as a stored value that refers back to
  // its store.
  py::class_<T> cls(m, name, doc, qo::py::GcMembers<T, &T::buckets>());
  cls.def(py::init([] { return T(); }));
  cls.def(
      "_bucket", [](T& s, py::object tenant) { return BucketOf(s.buckets, tenant); }, py::arg("tenant"),
      "The tenant's bucket itself, or the shared read-only empty bucket; creates nothing.");
  cls.def(
      "_existing_bucket", [](T& s, py::object tenant) { return ExistingBucketOf(s.buckets, tenant); },
      py::arg("tenant"), "The tenant's bucket, or None; creates nothing.");
  cls.def(
      "_writable_bucket", [](T& s, py::object tenant) { return WritableBucketOf(s.buckets, tenant); },
      py::arg("tenant"), "The tenant's bucket, created empty first when the tenant has none.");
  // Hands out the live dict, not a copy: changes made to it from Python change the store.
  cls.def_property_readonly("_buckets", [](T& s) { return s.buckets; });
  const char* store_doc = binary ? "Files `value` under `key` in the tenant's bucket; a bytearray (or writable memoryview) "
                                   "is kept as a bytes copy, anything else unchanged. `metadata` is ignored."
                                 : "Files `value` under `key` in the tenant's bucket (replacing an earlier value in "
                                   "its place). `metadata` is ignored.";
  // The function has to match T, since each one unwraps `self` as its own state type.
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
  // Comes last, when the class already has all its methods; `base` must offer a `register`
  // attribute.
  base.attr("register")(cls);
}

}  // namespace

void BindMetadataStore(py::module_& m, py::handle base, const char* doc) {
  // pybind11 refuses to bind the same C++ type a second time, so this is to run once.
  BindDictStore<MetadataState>(m, "InMemoryMetadataStore", base, doc);
}

void BindBinaryStore(py::module_& m, py::handle base, const char* doc) {
  BindDictStore<BinaryState>(m, "InMemoryBinaryStore", base, doc);
}

}  // namespace qo::mod::runtime::knowledge::storage_impl
