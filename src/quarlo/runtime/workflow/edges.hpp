// The condition rule of quarlo.runtime.workflow.edges for the other workflow modules (decision
// nodes test their condition with it). The edges module must have been imported.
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

}  // namespace qo::mod::runtime::workflow::edges
