// quarlo.swarm.distribution.types: DistributionContext, a task's candidates and strategy name.
#include "bridge/bridge.hpp"
#include "bridge/record_fields.hpp"

namespace qo::mod::swarm::distribution::types {
namespace py = pybind11;
// Empty list and dict defaults are made on first read; a record of texts alone stays out of the
// cyclic collector.
struct DistributionContext {
  py::object task_id;
  qo::py::LazyList available_organizations;
  py::object strategy;
  qo::py::LazyDict metadata;
};
}  // namespace qo::mod::swarm::distribution::types

namespace qo::modules {

void BindSwarmDistributionTypes(py::module_& m) {
  using qo::mod::swarm::distribution::types::DistributionContext;
  m.doc() = "DistributionContext: a task's candidate organizations and strategy name.";
  PyObject* empty = py::str("").release().ptr();  // kept for the process
  PyObject* capability = py::str("capability").release().ptr();
  qo::py::Record<DistributionContext>(m, "DistributionContext", "A task's candidate organizations and strategy name.")
      .field("task_id", &DistributionContext::task_id, qo::py::Factory([empty] { return py::reinterpret_borrow<py::object>(empty); }))
      .field("available_organizations", &DistributionContext::available_organizations, qo::py::kNewList)
      .field("strategy", &DistributionContext::strategy, qo::py::Factory([capability] { return py::reinterpret_borrow<py::object>(capability); }))
      .field("metadata", &DistributionContext::metadata, qo::py::kNewDict)
      .untracked_while_atomic();
}

}  // namespace qo::modules
