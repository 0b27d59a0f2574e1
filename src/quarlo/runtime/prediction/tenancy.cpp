// quarlo.runtime.prediction.tenancy: what an optional tenant resolves to in the prediction ledger.
//
// Concurrency: stateless; every function runs on the caller's thread with the GIL held.
#include "quarlo/runtime/prediction/tenancy.hpp"

#include "bridge/reexport.hpp"

#include "quarlo/core/tenancy.hpp"
#include "quarlo/runtime/prediction/contracts.hpp"

namespace qo::mod::runtime::prediction::tenancy {

namespace contracts = qo::mod::runtime::prediction::contracts;

// Turns an optional tenant into the namespace text its rows are filed under. Plain ASCII text
// returns at once; anything else goes through the shared resolver, whose TypeError is reworded as
// a ledger refusal, and the result is then checked for UTF-8 storability. The two constants here
// are the reasons those two refusals give. The binding below exposes the same function to Python.
constexpr const char* kNotNamespace =
    ". It becomes a bucket key in the in-memory store and a TEXT column in the durable one, so a value that is not a "
    "string either collides with an unrelated key (`1` and `True` are one key, `0` and `False` are another) or is "
    "rewritten by TEXT affinity";
constexpr const char* kStorableWhy =
    "it is the namespace column every prediction row is filed under, so a value no UTF-8 store can encode is a "
    "namespace the in-memory store keeps and the durable one refuses the whole write for";

py::object ResolveTenant(py::handle tenant) {
  // The exact type test has to come first, because the ASCII test reads the layout of a str
  // object. "acme" returns here; None, 7, "é" and instances of str subclasses go on to the
  // resolver. "__default__" is kept off this path so that the resolver can raise its ValueError
  // for it.
  if (PyUnicode_CheckExact(tenant.ptr()) && PyUnicode_IS_ASCII(tenant.ptr()) &&
      !qo::mod::core::tenancy::IsDefaultTenant(tenant)) {
    return py::reinterpret_borrow<py::object>(tenant);  // plain ASCII text: its own namespace, always storable
  }
  py::object ns;
  try {
    ns = qo::mod::core::tenancy::ResolveTenant(tenant);
  } catch (py::error_already_set& e) {
    // Only a TypeError is reworded; the ValueError for an explicit "__default__" leaves unchanged.
    if (!e.matches(PyExc_TypeError)) throw;
    py::object cause = e.value();
    contracts::Message m;
    m << "tenant=" << contracts::Render(tenant) << " is not a namespace: " << py::str(cause) << kNotNamespace;
    // The code after the handler relies on this call not returning: ns is still null here.
    contracts::Refuse(m, cause);
  }
  // A Python str may hold a lone surrogate such as U+D800, which has no UTF-8 form, so being text
  // is not enough.
  contracts::RequireStorableText(py::str("tenant"), ns, py::str(kStorableWhy));
  return ns;
}

}  // namespace qo::mod::runtime::prediction::tenancy

namespace qo::modules {

void BindRuntimePredictionTenancy(py::module_& m) {
  namespace tenancy = qo::mod::runtime::prediction::tenancy;
  m.doc() = "The prediction ledger's tenant namespaces.";
  qo::py::ImportModule("quarlo.runtime.prediction.contracts");
  qo::py::ImportNames(m, "quarlo.runtime.knowledge.tenancy", {"DEFAULT_TENANT"});
  // Bound under another name because resolve_tenant on this module is the ledger's own function,
  // defined next.
  qo::py::ImportNameAs(m, "quarlo.runtime.knowledge.tenancy", "resolve_tenant", "_shared_resolve");
  qo::py::DefFunction(
      m, "resolve_tenant", [](py::object tenant) { return tenancy::ResolveTenant(tenant); }, "tenant: str | None",
      "The namespace a tenant's prediction rows are filed under: \"__default__\" for None, the text itself\n"
      "otherwise. PredictionValidationError for a tenant that is not a str, or one UTF-8 cannot encode;\n"
      "ValueError for \"__default__\" named explicitly (pass None to reach it).");
  qo::py::ImportNames(m, "quarlo.runtime.knowledge.tenancy", {"scoped_key"});
  m.attr("__all__") = py::list(py::make_tuple("DEFAULT_TENANT", "resolve_tenant", "scoped_key"));
}

}  // namespace qo::modules
