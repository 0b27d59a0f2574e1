// quarlo.swarm.session.types: SessionContext, what a collaboration session shares with its members.
#include "bridge/bridge.hpp"
#include "bridge/record_fields.hpp"

namespace qo::mod::swarm::session_types {
namespace py = pybind11;
// Empty list and dict defaults are made on first read; a record of texts alone stays out of the
// cyclic collector.
struct SessionContext {
  py::object session_id;
  qo::py::LazyList participants;
  qo::py::LazyDict metadata;
};
}  // namespace qo::mod::swarm::session_types

namespace qo::modules {

void BindSwarmSessionTypes(py::module_& m) {
  using qo::mod::swarm::session_types::SessionContext;
  m.doc() = "SessionContext: what a collaboration session shares with its members.";
  qo::py::Record<SessionContext>(m, "SessionContext", "A collaboration session's id, members and shared metadata.")
      .field("session_id", &SessionContext::session_id, qo::py::Factory([] { return py::object(py::str("")); }))
      .field("participants", &SessionContext::participants, qo::py::kNewList)
      .field("metadata", &SessionContext::metadata, qo::py::kNewDict)
      .untracked_while_atomic();
  m.attr("__all__") = py::list(py::make_tuple("SessionContext"));
}

}  // namespace qo::modules
