// quarlo.swarm.conflict.types: ConflictContext, a conflict's resolution set-up for applications.
#include "bridge/bridge.hpp"
#include "bridge/record_fields.hpp"

namespace qo::mod::swarm::conflict_types {
namespace {

namespace py = pybind11;

// Empty list and dict defaults are made on first read; a record of texts alone stays out of the
// cyclic collector.
struct ConflictContext {
  py::object conflict_id;
  qo::py::LazyList parties;
  py::object strategy;
  qo::py::LazyDict metadata;
};

}  // namespace
}  // namespace qo::mod::swarm::conflict_types

namespace qo::modules {

void BindSwarmConflictTypes(py::module_& m) {
  using qo::mod::swarm::conflict_types::ConflictContext;
  m.doc() = "ConflictContext: a conflict's id, parties, strategy name and metadata.";
  using qo::py::Same;
  qo::py::Record<ConflictContext>(m, "ConflictContext", "A conflict's id, parties, strategy name and metadata.")
      .field("conflict_id", &ConflictContext::conflict_id, Same(py::str("")))
      .field("parties", &ConflictContext::parties, qo::py::kNewList)
      .field("strategy", &ConflictContext::strategy, Same(py::str("priority")))
      .field("metadata", &ConflictContext::metadata, qo::py::kNewDict)
      .untracked_while_atomic();
  m.attr("__all__") = py::list(py::make_tuple("ConflictContext"));
}

}  // namespace qo::modules
