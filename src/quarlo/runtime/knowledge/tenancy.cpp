// quarlo.runtime.knowledge.tenancy: resolve_tenant, scoped_key (also as chunk_key) and the
// namespace constants.
#include "quarlo/runtime/knowledge/tenancy.hpp"

namespace qo::mod::runtime::knowledge::tenancy {

namespace tenancy_impl {

constexpr const char* kNulTenant =
    "tenant may not contain a NUL byte -- it separates the namespace from the key, and allowing it would let one "
    "tenant address another's keys.";
constexpr const char* kNulKey =
    "key may not contain a NUL byte -- it separates the namespace from the key, and allowing it would let one "
    "tenant address another's keys.";

py::handle Separator() {
  static py::handle sep = py::str(std::string(1, '\0')).release();
  return sep;
}

// `needle in text` by Python's rules: the host's own TypeError for a value that is not a str.
bool HoldsNul(py::handle text) {
  int found = PySequence_Contains(text.ptr(), Separator().ptr());
  if (found < 0) throw py::error_already_set();
  return found == 1;
}

}  // namespace tenancy_impl

using namespace tenancy_impl;

py::handle DefaultTenant() {
  static py::handle name = [] {
    PyObject* s = PyUnicode_FromStringAndSize(kDefaultTenant.data(), static_cast<Py_ssize_t>(kDefaultTenant.size()));
    if (s == nullptr) throw py::error_already_set();
    PyUnicode_InternInPlace(&s);
    return py::handle(s);
  }();
  return name;
}

bool IsDefaultTenant(py::handle ns) {
  if (!PyUnicode_Check(ns.ptr())) return false;
  return PyUnicode_Compare(ns.ptr(), DefaultTenant().ptr()) == 0;
}

py::object ResolveTenant(py::handle tenant) {
  if (tenant.is_none()) return py::reinterpret_borrow<py::object>(DefaultTenant());
  if (!PyUnicode_Check(tenant.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "tenant must be a string or None, got " + py::cast<std::string>(py::type::handle_of(tenant).attr("__name__")));
  }
  if (IsDefaultTenant(tenant)) {
    qo::py::RaiseBuiltin(PyExc_ValueError, "tenant=" + qo::py::Repr(DefaultTenant()) +
                                               " is reserved for the implicit default namespace; pass tenant=None "
                                               "to reach it.");
  }
  return py::reinterpret_borrow<py::object>(tenant);
}

py::dict TenantKwargs(py::handle tenant) {
  py::dict kw;
  kw["tenant"] = tenant;
  return kw;
}

py::object ScopedKey(py::handle tenant, py::handle key) {
  if (HoldsNul(tenant)) qo::py::RaiseBuiltin(PyExc_ValueError, kNulTenant);
  if (HoldsNul(key)) qo::py::RaiseBuiltin(PyExc_ValueError, kNulKey);
  if (IsDefaultTenant(tenant)) return py::reinterpret_borrow<py::object>(key);
  PyObject* head = PyUnicode_Concat(tenant.ptr(), Separator().ptr());
  if (head == nullptr) throw py::error_already_set();
  py::object prefix = py::reinterpret_steal<py::object>(head);
  PyObject* joined = PyUnicode_Concat(prefix.ptr(), key.ptr());
  if (joined == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(joined);
}

}  // namespace qo::mod::runtime::knowledge::tenancy

namespace qo::modules {

void BindRuntimeKnowledgeTenancy(py::module_& m) {
  m.doc() =
      "What a tenant name means: resolve_tenant turns an optional tenant into its namespace (None is the default\n"
      "namespace \"__default__\"), scoped_key builds the flat key of one tenant's item (namespace, NUL, key; the\n"
      "default namespace's keys are unprefixed).";
  m.attr("DEFAULT_TENANT") = qo::mod::runtime::knowledge::tenancy::DefaultTenant();
  m.attr("_DEFAULT_TENANT") = qo::mod::runtime::knowledge::tenancy::DefaultTenant();
  m.attr("_SEPARATOR") = py::str(std::string(1, '\0'));
  qo::py::DefFunction(
      m, "resolve_tenant", [](py::object tenant) { return qo::mod::runtime::knowledge::tenancy::ResolveTenant(tenant); },
      "tenant: str | None",
      "The namespace of `tenant`: DEFAULT_TENANT for None, the string itself otherwise (no trimming or case\n"
      "folding). TypeError for a value that is neither a str nor None; ValueError for \"__default__\" passed\n"
      "explicitly (pass None to reach the default namespace).");
  py::object scoped = qo::py::DefFunction(
      m, "scoped_key", [](py::object tenant, py::object key) { return qo::mod::runtime::knowledge::tenancy::ScopedKey(tenant, key); },
      "tenant: str, key: str",
      "The key of `key` in the resolved namespace `tenant`: `key` itself in the default namespace, otherwise\n"
      "tenant + NUL + key. ValueError when the tenant or the key contains a NUL.");
  m.attr("chunk_key") = scoped;
  m.attr("__all__") = py::list(py::make_tuple("DEFAULT_TENANT", "resolve_tenant", "scoped_key", "chunk_key"));
}

}  // namespace qo::modules
