// The metadata filter language of the knowledge base, evaluated with Python's own equality, ordering
// and containment over the metadata values a caller passes (quarlo.runtime.knowledge.filters).
//
// Concurrency: needs the GIL; stateless.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::knowledge::filters {
namespace py = pybind11;

// Whether `metadata` (a mapping) satisfies `filters` (a filter mapping, or None). ValueError for a
// node that mixes combinator and field keys; the host's own errors for operands of the wrong shape.
bool Matches(py::handle metadata, py::handle filters);

}  // namespace qo::mod::runtime::knowledge::filters
