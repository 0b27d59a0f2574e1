// quarlo.runtime.knowledge.tenancy: resolve_tenant, scoped_key (also as chunk_key) and the
// namespace constants, over the tenant rule of quarlo/core/tenancy.hpp.
#include "quarlo/core/tenancy.hpp"

namespace qo::modules {

// Publishes the tenant rule to Python as a thin layer. Both functions take plain Python objects
// and pass them straight to the core tenancy functions, so the type and value checks their
// docstrings promise happen there, and a change of rule belongs there too. The key builder expects
// a namespace that is already resolved, so a caller with an optional tenant resolves it first.
void BindRuntimeKnowledgeTenancy(py::module_& m) {
  m.doc() =
      "What a tenant name means: resolve_tenant turns an optional tenant into its namespace (None is the default\n"
      "namespace \"__default__\"), scoped_key builds the flat key of one tenant's item (namespace, NUL, key; the\n"
      "default namespace's keys are unprefixed).";
  m.attr("DEFAULT_TENANT") = qo::mod::core::tenancy::DefaultTenant();
  m.attr("_DEFAULT_TENANT") = qo::mod::core::tenancy::DefaultTenant();
  // Built from a count and a character, because a std::string made from a bare NUL literal would
  // stop at the NUL and come out empty.
  m.attr("_SEPARATOR") = py::str(std::string(1, '\0'));
  qo::py::DefFunction(
      m, "resolve_tenant", [](py::object tenant) { return qo::mod::core::tenancy::ResolveTenant(tenant); },
      "tenant: str | None",
      "The namespace of `tenant`: DEFAULT_TENANT for None, the string itself otherwise (no trimming or case\n"
      "folding). TypeError for a value that is neither a str nor None; ValueError for \"__default__\" passed\n"
      "explicitly (pass None to reach the default namespace).");
  py::object scoped = qo::py::DefFunction(
      m, "scoped_key", [](py::object tenant, py::object key) { return qo::mod::core::tenancy::ScopedKey(tenant, key); },
      "tenant: str, key: str",
      "The key of `key` in the resolved namespace `tenant`: `key` itself in the default namespace, otherwise\n"
      "tenant + NUL + key. ValueError when the tenant or the key contains a NUL.");
  // Binds the object DefFunction returned under a second name instead of defining another
  // function, so the two names cannot drift apart.
  m.attr("chunk_key") = scoped;
  m.attr("__all__") = py::list(py::make_tuple("DEFAULT_TENANT", "resolve_tenant", "scoped_key", "chunk_key"));
}

}  // namespace qo::modules
