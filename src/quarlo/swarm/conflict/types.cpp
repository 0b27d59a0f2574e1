// quarlo.swarm.conflict.types: ConflictContext, a conflict's resolution set-up for applications.
#include "bridge/bridge.hpp"

namespace qo::mod::swarm::conflict_types {
namespace {

namespace py = pybind11;

struct ConflictContext {
  py::object conflict_id, parties, strategy, metadata;
};

}  // namespace
}  // namespace qo::mod::swarm::conflict_types

namespace qo::modules {

void BindSwarmConflictTypes(py::module_& m) {
  using qo::mod::swarm::conflict_types::ConflictContext;
  m.doc() = "ConflictContext: a conflict's id, parties, strategy name and metadata.";
  auto text = [](const char* v) {
    PyObject* p = py::str(v).release().ptr();
    return qo::py::Factory([p] { return py::reinterpret_borrow<py::object>(p); });
  };
  qo::py::Record<ConflictContext>(m, "ConflictContext", "A conflict's id, parties, strategy name and metadata.")
      .field("conflict_id", &ConflictContext::conflict_id, text(""))
      .field("parties", &ConflictContext::parties, qo::py::kNewList)
      .field("strategy", &ConflictContext::strategy, text("priority"))
      .field("metadata", &ConflictContext::metadata, qo::py::kNewDict);
  m.attr("__all__") = py::list(py::make_tuple("ConflictContext"));
}

}  // namespace qo::modules
