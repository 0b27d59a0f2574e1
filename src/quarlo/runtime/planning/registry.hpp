// InMemoryPlanRegistry's state, for the planning runtime, which owns one.
//
// Concurrency: event-loop thread, GIL held; no lock.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::planning::registry {
namespace py = pybind11;

struct PlanRegistry {
  py::dict plans;  // plan id -> ExecutionPlan, in order of first registration

  void Register(py::handle plan);
  py::object Get(py::handle plan_id) const;
  py::list Search(py::handle tags) const;
  py::list ListVersions(py::handle plan_id) const;
};

}  // namespace qo::mod::runtime::planning::registry
