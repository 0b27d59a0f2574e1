// Shared steps of goal planning's plan modules: a fresh plan id and a new plan of given tasks.
//
// Concurrency: event-loop thread, GIL held.
#pragma once

#include "quarlo/runtime/planning/contracts.hpp"

namespace qo::mod::runtime::planning::plan {
namespace py = pybind11;

// "plan_" and eight random lower-case hexadecimal digits (the head of a fresh version-4 UUID).
py::str NewPlanId();

// A new ExecutionPlan with a fresh id, the empty goal id, the given tasks and dependency map (held,
// not copied) and `strategy`; version 1, no parent plan, empty metadata.
py::object NewPlan(py::handle tasks, py::handle dependencies, py::handle strategy);

}  // namespace qo::mod::runtime::planning::plan
