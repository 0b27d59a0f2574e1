// quarlo.organization.types.errors: the organization's exception family.
#include "bridge/bridge.hpp"
#include "quarlo/errors/base.hpp"

namespace qo::mod::organization::errors {
namespace {

namespace py = pybind11;
using qo::mod::errors::Details;
using qo::mod::errors::InitRoot;

// A "not found" or "already registered" error: message from the one id, code fixed, details the id.
template <size_t N1, size_t N2>
void DefineIdError(py::module_& m, const char* name, py::handle base, const char* doc, const char* arg,
                   const char (&prefix)[N1], const char (&suffix)[N2], const char* code) {
  // Copies the arguments into strings because the initializer below runs later, whenever an error
  // is constructed, long after this call has returned. It captures the copies by value and so
  // depends on no caller's pointer.
  std::string key = arg;
  std::string before = prefix;
  std::string after = suffix;
  std::string fixed = code;
  qo::mod::errors::DefineErrorWithInit(
      m, name, base, doc,
      [key, before, after, fixed](py::object self, py::object id) {
        // For AgentNotFoundError and the id "a7" this gives the message "Agent 'a7' not found",
        // with the details {"agent_id": "a7"}.
        py::str message(before + qo::py::Str(id) + after);
        py::dict details;
        // Stores the id object itself and not its text, so an id that is not a string keeps its
        // type in the details.
        details[py::str(key)] = id;
        InitRoot(self, message, py::str(fixed), details);
      },
      py::arg(arg));
}

// A security refusal: a SecurityError built with the message alone, then given its own code and details.
void InitRefusal(py::handle self, const std::string& message, const char* code, py::dict details) {
  // Passes the same code and empty details as SecurityError's own initializer below, so the two
  // should change together. The assignments have to follow this call for the specific code and
  // details to be the ones that remain.
  InitRoot(self, py::str(message), py::str("SECURITY_ERROR"), py::none());
  py::setattr(self, "code", py::str(code));
  py::setattr(self, "details", details);
}

}  // namespace
}  // namespace qo::mod::organization::errors

namespace qo::modules {

// A base class must exist before the classes derived from it, which sets the order here. All other
// classes derive from OrganizationError, directly or through SecurityError, so one handler for it
// catches the whole family.
void BindOrganizationTypesErrors(py::module_& m) {
  namespace organization_errors = qo::mod::organization::errors;
  using qo::mod::errors::DefineError;
  m.doc() = "The organization's exception family, rooted at OrganizationError.";
  py::handle root = qo::mod::errors::QuarloErrorClass();
  py::object org = DefineError(m, "OrganizationError", root, "Root of the organization errors; takes the raiser's code.");
  // The text "agent_id" serves both as the constructor's keyword and as the key in the details.
  organization_errors::DefineIdError(m, "AgentNotFoundError", org, "No agent is registered under the id.", "agent_id", "Agent '",
                   "' not found", "AGENT_NOT_FOUND");
  organization_errors::DefineIdError(m, "AgentAlreadyExistsError", org, "An agent is already registered under the id.", "agent_id",
                   "Agent '", "' already registered", "AGENT_ALREADY_EXISTS");
  organization_errors::DefineIdError(m, "TeamNotFoundError", org, "No team is filed under the id.", "team_id", "Team '", "' not found",
                   "TEAM_NOT_FOUND");
  organization_errors::DefineIdError(m, "ResponsibilityNotFoundError", org, "No responsibility is recorded under the id.",
                   "responsibility_id", "Responsibility '", "' not found", "RESPONSIBILITY_NOT_FOUND");
  organization_errors::DefineIdError(m, "ConflictNotFoundError", org, "No conflict is recorded under the id.", "conflict_id",
                   "Conflict '", "' not found", "CONFLICT_NOT_FOUND");
  DefineError(m, "RoutingError", org, "Routing failed; takes the raiser's code.");
  DefineError(m, "DelegationError", org, "Delegation failed; takes the raiser's code.");
  // Kept in a variable because the two refusals below derive from it; a handler for SecurityError
  // therefore catches them too.
  py::object security = qo::mod::errors::DefineErrorWithInit(
      m, "SecurityError", org, "A security check refused; code SECURITY_ERROR.",
      [](py::object self, py::object message) {
        qo::mod::errors::InitRoot(self, message, py::str("SECURITY_ERROR"), py::none());
      },
      py::arg("message") = "Security check failed");
  qo::mod::errors::DefineErrorWithInit(
      m, "DelegationPermissionDeniedError", security, "A delegation from one agent to another was refused.",
      [](py::object self, py::object source, py::object target) {
        // A source "a" and a target "b" give the message "Delegation denied: a -> b", while the
        // details keep both objects as passed.
        organization_errors::InitRefusal(self, "Delegation denied: " + qo::py::Str(source) + " -> " + qo::py::Str(target),
                       "DELEGATION_PERMISSION_DENIED", qo::mod::errors::Details("source", source, "target", target));
      },
      py::arg("source"), py::arg("target"));
  qo::mod::errors::DefineErrorWithInit(
      m, "CapabilityPermissionDeniedError", security, "An agent was refused a capability.",
      [](py::object self, py::object agent_id, py::object capability) {
        // Neither argument has a default, so a refusal cannot be built without naming both the
        // agent and the capability.
        organization_errors::InitRefusal(self, "Agent '" + qo::py::Str(agent_id) + "' denied capability '" + qo::py::Str(capability) + "'",
                       "CAPABILITY_PERMISSION_DENIED",
                       qo::mod::errors::Details("agent_id", agent_id, "capability", capability));
      },
      py::arg("agent_id"), py::arg("capability"));
}

}  // namespace qo::modules
