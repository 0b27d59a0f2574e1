// The tenant rule every tenant-partitioned store shares: the knowledge base and the graph,
// community, organization, swarm, RAG cache and prediction layers. What an optional tenant resolves
// to, and the flat key one tenant's item gets in a key space all tenants share. It sits below every
// package that uses it; quarlo.runtime.knowledge.tenancy presents it to Python.
//
// Rules: no tenant is the default namespace "__default__", which may not be named explicitly; any
// string is a tenant of its own, used exactly as given; a scoped key is the namespace, one NUL and
// the key, except in the default namespace, whose keys carry no prefix. Neither part may hold a NUL.
//
// Concurrency: stateless; needs the GIL (takes and returns Python strings).
#pragma once

#include <string>
#include <string_view>

#include "bridge/bridge.hpp"

namespace qo::mod::core::tenancy {
namespace py = pybind11;

inline constexpr std::string_view kDefaultTenant = "__default__";

// The module constant DEFAULT_TENANT (one str object for the process).
py::handle DefaultTenant();

// resolve_tenant: DEFAULT_TENANT for None, the given str itself otherwise. TypeError for a
// non-str, ValueError for "__default__" given explicitly.
py::object ResolveTenant(py::handle tenant);

// The texts of the two refusals, for a store whose own messages word them differently.
struct TenantErrorTexts {
  std::string (*not_a_string)(py::handle tenant);  // the TypeError's text for a non-str tenant
  const char* reserved;                            // the ValueError's text for "__default__" named
};

// ResolveTenant with the store's own error texts.
py::object ResolveTenant(py::handle tenant, const TenantErrorTexts& texts);

// The keyword arguments {"tenant": tenant} of the store and registry calls that name a tenant.
py::dict TenantKwargs(py::handle tenant);

// True when `ns` (a resolved namespace, a str) is the default namespace.
bool IsDefaultTenant(py::handle ns);

// scoped_key: ValueError when the tenant or the key holds a NUL (the tenant's is reported first);
// the key itself in the default namespace, else tenant + NUL + key.
py::object ScopedKey(py::handle tenant, py::handle key);

}  // namespace qo::mod::core::tenancy
