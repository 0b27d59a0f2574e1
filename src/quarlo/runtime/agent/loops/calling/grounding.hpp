// Required-tool grounding of the tool-calling loop: pure functions over tool-call records that decide
// whether an answer is grounded in the tools marked as required. Bound as
// quarlo.runtime.agent.loops.calling.grounding.
//
// Concurrency: needs the GIL; keeps no state.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::agent::loops::calling::grounding {
namespace py = pybind11;

inline constexpr const char* kRefusalInstruction =
    "The required tool(s) returned no usable evidence. State that you cannot answer this from the available "
    "sources; do not answer from memory.";

py::object CorrectiveMessage(py::handle missing);
bool IsEmpty(py::handle result);
// (unsatisfied list, reason or None).
py::tuple Evaluate(py::handle required, py::handle records);
bool TurnIsRecordable(py::handle unsatisfied, bool refusal);
py::dict GroundingMetadata(py::handle required, py::handle unsatisfied, py::handle reason, py::handle refusal);

}  // namespace qo::mod::runtime::agent::loops::calling::grounding
