// quarlo.swarm.collaboration.types: ParticipantExecutor, the type of the call that runs one
// participant, and the CollaborationContext record.
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/record_fields.hpp"

namespace qo::mod::swarm::collaboration::types {
namespace {

namespace py = pybind11;

// Holds exactly what it is given, like the swarm's other records. Empty list and dict defaults are
// made on first read; a record of texts alone stays out of the cyclic collector.
struct CollaborationContext {
  py::object request_id;
  qo::py::LazyList participants;
  py::object strategy;
  qo::py::LazyDict metadata;
};

}  // namespace
}  // namespace qo::mod::swarm::collaboration::types

namespace qo::modules {

void BindSwarmCollaborationTypes(py::module_& m) {
  namespace collaboration_types = qo::mod::swarm::collaboration::types;
  m.doc() = "The collaboration contract's types: ParticipantExecutor and CollaborationContext.";
  // Callable[[str, dict[str, Any]], Awaitable[dict[str, Any]]]
  py::handle any = qo::py::Imported(qo::py::ImportName::kTypingAny);
  py::object str_type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyUnicode_Type));
  py::object dict_type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyDict_Type));
  py::object payload = dict_type[py::make_tuple(str_type, any)];
  py::object awaitable = qo::py::Imported(qo::py::ImportName::kTypingAwaitable)[payload];
  py::list params;
  params.append(str_type);
  params.append(payload);
  m.attr("ParticipantExecutor") =
      qo::py::Imported(qo::py::ImportName::kTypingCallable)[py::make_tuple(params, awaitable)];
  qo::py::Record<collaboration_types::CollaborationContext>(m, "CollaborationContext",
                                          "The context of one collaboration: request id, participants, strategy name "
                                          "and metadata. A public record; no operation builds or reads it.")
      .field("request_id", &collaboration_types::CollaborationContext::request_id, py::str(""))
      .field("participants", &collaboration_types::CollaborationContext::participants, qo::py::kNewList)
      .field("strategy", &collaboration_types::CollaborationContext::strategy, py::str("peer_to_peer"))
      .field("metadata", &collaboration_types::CollaborationContext::metadata, qo::py::kNewDict)
      .untracked_while_atomic();
  m.attr("__all__") = py::list(py::make_tuple("ParticipantExecutor", "CollaborationContext"));
}

}  // namespace qo::modules
