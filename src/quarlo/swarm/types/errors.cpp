// quarlo.swarm.types.errors: the swarm's exception family, rooted at SwarmError.
#include "bridge/names.hpp"
#include "quarlo/errors/base.hpp"
#include "quarlo/swarm/types/handles.hpp"

namespace qo::mod::swarm::types {

// Resolved through the import table, so a swarm module whose bind did not import this one still
// raises the right class.
py::handle Error(SwarmErrorClass which) {
  using qo::py::ImportName;
  // Indexed by the enumerator's number, so the order must match SwarmErrorClass. Just four of the
  // family have a row and can be raised from C++ through this table.
  static constexpr ImportName kRows[] = {ImportName::kSwarmCommunicationError, ImportName::kOrganizationNotFoundError,
                                         ImportName::kConsensusError, ImportName::kConflictResolutionError};
  return qo::py::Imported(kRows[static_cast<std::size_t>(which)]);
}

// The text must be valid UTF-8, because pybind11 decodes it when it builds the Python string.
void RaiseMessage(SwarmErrorClass which, const std::string& message) {
  qo::py::Raise(Error(which), py::str(message));
}

}  // namespace qo::mod::swarm::types

namespace qo::modules {

void BindSwarmTypesErrors(py::module_& m) {
  using qo::mod::errors::DefineError;
  using qo::mod::errors::DefineErrorWithInit;
  using qo::mod::errors::Details;
  using qo::mod::errors::InitRoot;
  m.doc() = "The swarm's exception family, rooted at SwarmError.";
  // The root is defined first because every class below takes it as its base.
  py::object root = DefineError(m, "SwarmError", qo::mod::errors::QuarloErrorClass(),
                                "Root of the swarm errors; carries the raiser's message, code and details.");
  DefineErrorWithInit(
      m, "OrganizationNotFoundError", root, "No organization is registered under the id.",
      [](py::object self, py::object id) {
        // The message holds the id as text while Details receives the object itself: an id of 7
        // reads "Organization '7' not found", and the details keep the number.
        InitRoot(self, py::str("Organization '" + qo::py::Str(id) + "' not found"), py::str("ORGANIZATION_NOT_FOUND"),
                 Details("organization_id", id));
      },
      py::arg("organization_id"));
  DefineErrorWithInit(
      m, "SessionNotFoundError", root, "No session is open under the id.",
      [](py::object self, py::object id) {
        InitRoot(self, py::str("Session '" + qo::py::Str(id) + "' not found"), py::str("SESSION_NOT_FOUND"),
                 Details("session_id", id));
      },
      py::arg("session_id"));
  // This class and the four after it add no constructor of their own, so the code comes from
  // whoever raises them and is not fixed here.
  DefineError(m, "CommunicationError", root, "Messaging failed; carries the raiser's code.");
  DefineError(m, "ConsensusError", root, "Consensus failed; carries the raiser's code.");
  DefineError(m, "ConflictResolutionError", root, "Conflict resolution failed; carries the raiser's code.");
  DefineError(m, "DistributionError", root, "Task distribution failed; carries the raiser's code.");
  DefineError(m, "CollaborationError", root, "Collaboration failed; carries the raiser's code.");
  DefineErrorWithInit(
      m, "SwarmCapacityError", root, "A swarm limit was reached; code SWARM_CAPACITY_EXCEEDED.",
      [](py::object self, py::object resource, py::object limit) {
        // For resource "session" and limit 100 the message starts "swarm session limit reached
        // (100)". Both values also go into the details, so a handler need not parse the text.
        InitRoot(self,
                 py::str("swarm " + qo::py::Str(resource) + " limit reached (" + qo::py::Str(limit) +
                         "); release one first or raise the limit in the swarm config"),
                 py::str("SWARM_CAPACITY_EXCEEDED"), Details("resource", resource, "limit", limit));
      },
      py::arg("resource"), py::arg("limit"));
  // Takes the message as given and passes no details; the code alone is fixed.
  DefineErrorWithInit(
      m, "SecurityViolationError", root, "A swarm security check refused; code SECURITY_VIOLATION.",
      [](py::object self, py::object message) { InitRoot(self, message, py::str("SECURITY_VIOLATION"), py::none()); },
      py::arg("message") = "Security violation");
}

}  // namespace qo::modules
