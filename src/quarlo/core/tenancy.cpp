// The tenant rule (quarlo/core/tenancy.hpp); no Python module of its own.
#include "quarlo/core/tenancy.hpp"

namespace qo::mod::core::tenancy {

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

// `NUL in text` by Python's rules (the host's own TypeError for a value that is not a str).
bool HoldsNul(py::handle text) { return qo::py::Contains(text, Separator()); }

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
  // Asked on every scoped call: most names differ from the reserved one in length, and the
  // reserved one itself is usually the interned object.
  PyObject* reserved = DefaultTenant().ptr();
  if (ns.ptr() == reserved) return true;
  if (PyUnicode_GET_LENGTH(ns.ptr()) != PyUnicode_GET_LENGTH(reserved)) return false;
  return PyUnicode_Compare(ns.ptr(), reserved) == 0;
}

py::object ResolveTenant(py::handle tenant, const TenantErrorTexts& texts) {
  if (tenant.is_none()) return py::reinterpret_borrow<py::object>(DefaultTenant());
  if (!PyUnicode_Check(tenant.ptr())) qo::py::RaiseBuiltin(PyExc_TypeError, texts.not_a_string(tenant));
  if (IsDefaultTenant(tenant)) qo::py::RaiseBuiltin(PyExc_ValueError, texts.reserved);
  return py::reinterpret_borrow<py::object>(tenant);
}

py::object ResolveTenant(py::handle tenant) {
  static const TenantErrorTexts texts{
      [](py::handle t) {
        return "tenant must be a string or None, got " + py::cast<std::string>(py::type::handle_of(t).attr("__name__"));
      },
      "tenant='__default__' is reserved for the implicit default namespace; pass tenant=None to reach it."};
  return ResolveTenant(tenant, texts);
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
  py::object prefix = qo::py::Steal(PyUnicode_Concat(tenant.ptr(), Separator().ptr()));
  return qo::py::Steal(PyUnicode_Concat(prefix.ptr(), key.ptr()));
}

}  // namespace qo::mod::core::tenancy

