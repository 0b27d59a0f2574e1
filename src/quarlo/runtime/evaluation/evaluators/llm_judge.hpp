// The judge score parser shared by the LLM-judge evaluators (module
// quarlo.runtime.evaluation.evaluators.llm_judge).
//
// Concurrency: any thread holding the GIL; the compiled patterns are shared and immutable.
#pragma once

#include <optional>
#include <string>

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::evaluation::evaluators::llm_judge {
namespace py = pybind11;

// The score in [0.0, 1.0] read from `reply` (a str), or nullopt when it holds no usable value.
// TypeError when `reply` is not a str.
std::optional<double> ParseReply(py::handle reply);

// The code points of `reply` (a str), for parsing on a worker thread. TypeError when it is not a str.
std::u32string CodePoints(py::handle reply);

}  // namespace qo::mod::runtime::evaluation::evaluators::llm_judge
