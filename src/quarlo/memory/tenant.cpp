// quarlo.memory.tenant: TenantContext, the caller identity of a memory operation.
#include "bridge/bridge.hpp"
#include "quarlo/memory/support.hpp"

namespace qo::mod::memory::tenant {

namespace py = pybind11;

struct TenantContext {
  py::object tenant_id, user_id, session_id, organization_id, permissions, scope_user;
};

void Bind(py::module_& m) {
  m.doc() = "The caller identity of memory operations.";
  qo::py::Record<TenantContext> rec(m, "TenantContext",
                                    "Who asks: the tenant, optional user, session and organization, the caller's "
                                    "permissions, and scope_user (True restricts reads to the context's user).");
  rec.field("tenant_id", &TenantContext::tenant_id)
      .field("user_id", &TenantContext::user_id, qo::py::kNone)
      .field("session_id", &TenantContext::session_id, qo::py::kNone)
      .field("organization_id", &TenantContext::organization_id, qo::py::kNone)
      .field("permissions", &TenantContext::permissions, qo::py::kNewList)
      .field("scope_user", &TenantContext::scope_user, qo::py::Factory([] { return py::bool_(false); }));
  ::qo::mod::memory::support::SetRecordSignature(m.attr("TenantContext"), 1);
  m.attr("__all__") = py::make_tuple("TenantContext");
}

}  // namespace qo::mod::memory::tenant

namespace qo::modules {
void BindMemoryTenant(pybind11::module_& m) { qo::mod::memory::tenant::Bind(m); }
}  // namespace qo::modules
