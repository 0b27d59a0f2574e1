// The condition rule of quarlo.runtime.workflow.edges for the other workflow modules (decision
// nodes test their condition with it; the engine routes condition edges with it). The edges module must have been imported.
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::workflow::edges {
namespace py = pybind11;

// matches(condition, values): "key == expected" / "key != expected" compare str() of the value under
// the key (None when missing) with the expected text; any other condition is the truth of the value
// under the trimmed text. TypeError for a condition that is not a str.
bool MatchesIn(py::handle condition, py::handle values);

// What ConditionEdge.evaluate(edge, node_output, context) gives, without its coroutine: the edge's
// condition matched over the context's channels, variables and the node's output (later ones win),
// or the output's success when the edge has no condition.
py::object ConditionFires(py::handle edge, py::handle node_output, py::handle context);

// Which of this module's evaluators a router's `evaluate` is: kSuccess, kFailure or kCondition for
// an instance of SuccessEdge, FailureEdge or ConditionEdge (or of a subclass) whose `evaluate` is
// still that class's own, replaced neither by the subclass, nor on the instance, nor on the class
// itself; kNone for every other router, which is asked through its `evaluate`.
enum class Builtin { kNone, kSuccess, kFailure, kCondition };
Builtin BuiltinOf(py::handle router);

}  // namespace qo::mod::runtime::workflow::edges
