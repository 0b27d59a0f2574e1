// quarlo.runtime.knowledge.registries: the knowledge sources of each tenant by id, and the retrieval
// strategies and rerankers by name. A miss answers None, an empty list or False, never an error.
#include "bridge/names.hpp"
#include "quarlo/core/tenancy.hpp"

namespace qo::mod::runtime::knowledge::registries {

namespace py = pybind11;

namespace {

// Tenant namespace -> (source id -> KnowledgeSource); both levels are Python dicts, which keep
// first-insertion order and keep a replaced key in place.
struct SourceRegistry {
  // The outer dict itself: `_buckets` hands out this object, so a caller that changes it changes
  // the registry.
  py::object buckets;
};

// Name -> component (a KnowledgeRetriever or a Reranker); one C++ type per registry class.
struct NamedRegistry {
  py::object items;
};
struct StrategyRegistry : NamedRegistry {};
struct RerankRegistry : NamedRegistry {};

// The one read-only empty mapping every tenant without a bucket is answered with (the module's _EMPTY).
py::handle EmptyBucket() {
  // The proxy wraps a dict that nothing else refers to, so the mapping stays empty, and assigning
  // through it raises TypeError instead of showing one tenant's entry to the others.
  return qo::py::Once([] {
    return py::object(qo::py::Imported(qo::py::ImportName::kTypesMappingProxyType)(py::dict()));
  });
}

// The tenant's bucket, or null when it has none. The tenant is resolved first.
PyObject* FindBucket(SourceRegistry& r, py::handle tenant) {
  py::object ns = qo::mod::core::tenancy::ResolveTenant(tenant);
  // The lookup gives null both for a missing key and for a failed one, such as an unhashable key,
  // so the error flag decides which it was. The pointer is borrowed: it holds only while `buckets`
  // keeps that dict, so callers use it at once or take a reference.
  PyObject* bucket = PyDict_GetItemWithError(r.buckets.ptr(), ns.ptr());
  if (bucket == nullptr && PyErr_Occurred()) throw py::error_already_set();
  return bucket;
}

// Hands out the live inner dict, not a copy, when the tenant has one. The fallback cannot be
// written to, so code that means to add entries goes through WritableBucket.
py::object Bucket(SourceRegistry& r, py::handle tenant) {
  PyObject* bucket = FindBucket(r, tenant);
  return py::reinterpret_borrow<py::object>(bucket != nullptr ? bucket : EmptyBucket().ptr());
}

py::object WritableBucket(SourceRegistry& r, py::handle tenant) {
  py::object ns = qo::mod::core::tenancy::ResolveTenant(tenant);
  // An existing bucket comes back as it is, so the sources already filed in it stay; a new dict is
  // stored in `buckets` before the caller writes to it.
  return qo::py::DictItemOrAdd(r.buckets, ns, [] { return py::dict(); });
}

// Gives both by-name registries the same methods. T has to be a distinct C++ type for each, since
// pybind11 ties a C++ type to one Python class and refuses a second registration.
template <class T>
void BindNamed(py::module_& m, const char* cls_name, const char* doc, const char* arg, const char* field) {
  py::class_<T> cls(m, cls_name, doc, qo::py::GcMembers<T, &NamedRegistry::items>());
  cls.def(py::init([] {
    T r;
    // A default-constructed py::object holds a null pointer, which the PyDict calls below could
    // not take, so each instance starts with its own dict.
    r.items = py::dict();
    return r;
  }));
  cls.def(
      "register",
      [](T& r, py::object item) {
        py::object name = item.attr("name");
        // The key is fixed here: a component whose `name` changes later is still found under the
        // old one. Registering a, b and then a new a leaves the order a, b, with the new a first.
        if (PyDict_SetItem(r.items.ptr(), name.ptr(), item.ptr()) != 0) throw py::error_already_set();
      },
      py::arg(arg), "Files the component under its `name` (read now), replacing one of the same name in place.");
  cls.def(
      "get",
      [](T& r, py::object name) -> py::object {
        PyObject* found = PyDict_GetItemWithError(r.items.ptr(), name.ptr());
        // Takes a reference of its own, so the result outlives a later replacement in the dict.
        if (found != nullptr) return py::reinterpret_borrow<py::object>(found);
        if (PyErr_Occurred()) throw py::error_already_set();
        return py::none();
      },
      py::arg("name"), "The component filed under `name`, or None.");
  cls.def(
      "all", [](T& r) { return py::list(r.items.attr("values")()); },
      "A new list of every component, in first-registration order.");
  cls.def_property_readonly(field, [](T& r) { return r.items; });
}

void Bind(py::module_& m) {
  m.doc() = "The knowledge registries: sources per tenant, retrieval strategies and rerankers by name.";
  qo::py::ImportModule("quarlo.runtime.knowledge.contracts");
  m.attr("_EMPTY") = EmptyBucket();

  py::class_<SourceRegistry> src(m, "KnowledgeRegistry",
                                 "The registered knowledge sources of each tenant, by source id. `tenant` None is "
                                 "the default namespace; a miss answers None, [] or False.",
                                 qo::py::GcMembers<SourceRegistry, &SourceRegistry::buckets>());
  src.def(py::init([] { return SourceRegistry{py::dict()}; }));
  src.def("_bucket", &Bucket, py::arg("tenant"),
          "The tenant's bucket (id -> source), or a shared read-only empty mapping; never creates one.");
  src.def("_writable_bucket", &WritableBucket, py::arg("tenant"), "The tenant's bucket, created when missing.");
  src.def(
      "register",
      [](SourceRegistry& r, py::object source, py::object tenant) {
        py::object bucket = WritableBucket(r, tenant);
        bucket[source.attr("id")] = source;
      },
      py::arg("source"), py::kw_only(), py::arg("tenant") = py::none(),
      "Files `source` under its id in the tenant's bucket, replacing one of the same id.");
  src.def(
      "get",
      [](SourceRegistry& r, py::object source_id, py::object tenant) -> py::object {
        // Looked up without creating anything, so asking about an unknown tenant does not add a
        // bucket.
        PyObject* bucket = FindBucket(r, tenant);
        if (bucket == nullptr) return py::none();
        PyObject* found = PyDict_GetItemWithError(bucket, source_id.ptr());
        if (found == nullptr && PyErr_Occurred()) throw py::error_already_set();
        return found != nullptr ? py::reinterpret_borrow<py::object>(found) : py::none();
      },
      py::arg("source_id"), py::kw_only(), py::arg("tenant") = py::none(),
      "The tenant's source registered under `source_id`, or None.");
  src.def(
      "list_sources",
      [](SourceRegistry& r, py::object tenant) {
        PyObject* bucket = FindBucket(r, tenant);
        if (bucket == nullptr) return py::list();
        return py::list(py::reinterpret_borrow<py::object>(bucket).attr("values")());
      },
      py::kw_only(), py::arg("tenant") = py::none(),
      "A new list of the tenant's sources in order of first registration.");
  src.def(
      "delete",
      [](SourceRegistry& r, py::object source_id, py::object tenant) {
        PyObject* bucket = FindBucket(r, tenant);
        if (bucket == nullptr) return false;
        // Checked first because PyDict_DelItem raises KeyError for an absent key, while this
        // method answers False.
        int has = PyDict_Contains(bucket, source_id.ptr());
        if (has < 0) throw py::error_already_set();
        if (has == 0) return false;
        // Only the entry goes; the bucket stays, even when it is now empty. A source registered
        // again after this takes a new place at the end of the order.
        if (PyDict_DelItem(bucket, source_id.ptr()) != 0) throw py::error_already_set();
        return true;
      },
      py::arg("source_id"), py::kw_only(), py::arg("tenant") = py::none(),
      "Removes the tenant's source `source_id`; False when it was not registered.");
  src.def_property_readonly("_buckets", [](SourceRegistry& r) { return r.buckets; });

  BindNamed<StrategyRegistry>(m, "RetrievalStrategyRegistry", "Retrieval strategies (KnowledgeRetriever) by name.", "strategy",
            "_strategies");
  BindNamed<RerankRegistry>(m, "RerankerRegistry", "Rerankers by name.", "reranker", "_rerankers");
  m.attr("__all__") = py::list(py::make_tuple("KnowledgeRegistry", "RetrievalStrategyRegistry", "RerankerRegistry"));
}

}  // namespace

}  // namespace qo::mod::runtime::knowledge::registries

namespace qo::modules {
void BindRuntimeKnowledgeRegistries(pybind11::module_& m) { qo::mod::runtime::knowledge::registries::Bind(m); }
}  // namespace qo::modules
