// InMemoryPlanRegistry's state, for the planning runtime, which owns one.
//
// Concurrency: event-loop thread, GIL held; no lock.
#pragma once

#include "bridge/bridge.hpp"
#include "bridge/stepped_dict.hpp"

namespace qo::mod::runtime::planning::registry {
namespace py = pybind11;

// A caller may register hundreds of thousands of plans: the table grows a few entries a
// registration (stepped_dict.hpp), and the listings walk it letting waiting threads in.
struct PlanRegistry {
  qo::py::SteppedDict plans;  // plan id -> ExecutionPlan, in order of first registration

  void Register(py::handle plan);
  py::object Get(py::handle plan_id);
  py::list Search(py::handle tags);
  py::list ListVersions(py::handle plan_id);

  int Traverse(visitproc visit, void* arg) const { return plans.Traverse(visit, arg); }
  void Clear() { plans.ReleaseAll(); }
};

}  // namespace qo::mod::runtime::planning::registry
