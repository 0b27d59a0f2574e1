// quarlo.organization.security.in_memory: InMemoryOrganizationSecurityManager: delegation and
// capability permission checks against two permission maps (empty unless the application fills
// them), organization access, the delegation chain length limit and an append-only audit log.
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"

namespace qo::mod::organization::security {
namespace {

namespace py = pybind11;

// Answers permission questions from two dictionaries and collects audit entries in a list, all
// held by one Security object per manager. Both lookups allow by default: a missing key means yes,
// so restrictions exist only once the maps are filled through the properties that hand them out. A
// refusal is just a returned value; the checks raise nothing for it and write nothing to the audit
// log, which has its own method. The bind function wraps these free functions as the class's
// methods.
constexpr Py_ssize_t kMaxChain = 10;

struct Security {
  py::list audit_log;
  // Direction matters: an entry for "a->b" says nothing about "b->a".
  py::dict delegation_permissions;  // "source->target" -> bool
  py::dict agent_permissions;       // agent id -> capabilities the agent is limited to
};

// Returns the stored object itself, without converting it to a bool. With "a->b" stored as False,
// a to b gives False while b to a, having no entry, gives True.
py::object CheckDelegation(Security& self, py::object source, py::object target, py::object) {
  py::str key(qo::py::Str(source) + "->" + qo::py::Str(target));
  PyObject* v = PyDict_GetItemWithError(self.delegation_permissions.ptr(), key.ptr());
  if (v == nullptr) {
    // A null result means either an absent key or a failed lookup. Without this test an error
    // would be taken for permission.
    if (PyErr_Occurred()) throw py::error_already_set();
    return py::bool_(true);
  }
  // The dictionary only lends its reference; taking one of our own keeps the answer alive if the
  // entry is replaced later.
  return py::reinterpret_borrow<py::object>(v);
}

// The limit is a list of allowed capabilities, compared by Python equality. An unhashable agent id
// raises instead of being allowed.
bool CheckAgent(Security& self, py::object agent_id, py::object capability) {
  PyObject* v = PyDict_GetItemWithError(self.agent_permissions.ptr(), agent_id.ptr());
  if (v == nullptr) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return true;
  }
  // An empty limit counts as no limit: an empty list allows every capability, while a list holding
  // "read" allows only "read".
  if (!qo::py::Truthy(v)) return true;
  int found = PySequence_Contains(v, capability.ptr());
  if (found < 0) throw py::error_already_set();
  return found == 1;
}

// Looks at the length alone: 10 entries pass, 11 fail, and repeated agents are not detected. An
// object without a length raises.
bool ValidateChain(Security&, py::object chain) {
  Py_ssize_t n = PyObject_Length(chain.ptr());
  if (n < 0) throw py::error_already_set();
  return n <= kMaxChain;
}

// The entry is built before the append, so one that cannot be constructed leaves the log
// unchanged.
void AuditLog(Security& self, py::object event_type, py::object actor, py::object target, py::object details) {
  py::handle entry_cls =
      qo::py::Imported(qo::py::ImportName::kOrganizationAuditEntry);
  self.audit_log.append(entry_cls(event_type, actor, target, details));
}

}  // namespace
}  // namespace qo::mod::organization::security

namespace qo::modules {

void BindOrganizationSecurityInMemory(py::module_& m) {
  namespace organization_security = qo::mod::organization::security;
  using organization_security::Security;
  using qo::py::DefAsyncImmediate;
  using qo::py::MakeFast;
  m.doc() = "InMemoryOrganizationSecurityManager: permission checks and an audit log, in process memory.";
  py::class_<Security> cls(
      m, "InMemoryOrganizationSecurityManager",
      "Answers delegation and capability permission checks from its two permission maps (`_delegation_permissions`: "
      "\"source->target\" -> bool; `_agent_permissions`: agent id -> the capabilities it is limited to), which "
      "start empty, so a new manager allows everything; grants every organization access; refuses delegation "
      "chains of more than 10 agents; keeps an append-only audit log. Nothing in the organization consults it on "
      "its own: the application calls it.",
      qo::py::GcMembers<Security, &Security::audit_log, &Security::delegation_permissions, &Security::agent_permissions>());
  cls.def(py::init([] { return Security{py::list(), py::dict(), py::dict()}; }));
  DefAsyncImmediate(cls, "check_delegation_permission", MakeFast("check_delegation_permission", &organization_security::CheckDelegation),
                    "self, source_agent_id, target_agent_id, capability=None",
                    "The answer stored for the ordered pair, true when none is stored; the capability is not read.");
  DefAsyncImmediate(cls, "check_agent_permission", MakeFast("check_agent_permission", &organization_security::CheckAgent),
                    "self, agent_id, capability",
                    "True for an agent without a limiting list, else whether the list holds the capability exactly.");
  DefAsyncImmediate(cls, "check_organization_access",
                    MakeFast("check_organization_access", [](Security&, py::object, py::object) { return true; }),
                    "self, organization_id, agent_id", "True: every agent may access every organization.");
  DefAsyncImmediate(cls, "validate_delegation_chain", MakeFast("validate_delegation_chain", &organization_security::ValidateChain),
                    "self, delegation_chain", "True when the chain names at most 10 agents.");
  DefAsyncImmediate(cls, "audit_log", MakeFast("audit_log", &organization_security::AuditLog), "self, event_type, actor, target, details",
                    "Appends one AuditEntry holding the four values.");
  // The full slice is what makes the copy, since py::list around an existing list would only share
  // it. Entries are shared with the log, but adding to or removing from the result does not affect
  // it.
  qo::py::DefFunction(cls, "get_audit_log",
                      MakeFast("get_audit_log", [](Security& self) { return py::list(self.audit_log[py::slice(0, PY_SSIZE_T_MAX, 1)]); }),
                      "self", "A new list of the audit entries, oldest first.");
  // Unlike get_audit_log, this hands out the live list, so changes made to it change the log.
  qo::py::DefPlainProperty(
      cls, "_audit_log", [](py::object self) { return py::object(qo::py::Self<Security>(self).audit_log); },
      "The audit log itself.");
  // The live dictionary, as for `_agent_permissions` below: an entry written through it takes
  // effect at the next check.
  qo::py::DefPlainProperty(
      cls, "_delegation_permissions",
      [](py::object self) { return py::object(qo::py::Self<Security>(self).delegation_permissions); },
      "\"source->target\" -> the answer for that pair; fill it to restrict delegation.");
  qo::py::DefPlainProperty(
      cls, "_agent_permissions",
      [](py::object self) { return py::object(qo::py::Self<Security>(self).agent_permissions); },
      "Agent id -> the capabilities the agent is limited to; fill it to restrict capabilities.");
  // Lets the class pass isinstance checks against the manager interface without inheriting from
  // it.
  qo::py::Imported(qo::py::ImportName::kOrganizationSecurityManager).attr("register")(cls);
  m.attr("__all__") = py::list(py::make_tuple("InMemoryOrganizationSecurityManager"));
}

}  // namespace qo::modules
