// The channel operations of quarlo.runtime.workflow.channels for the other workflow modules (the
// engine applies a node's writes and checks a definition's reducers with them). The channels
// module must have been imported (its bind function fills the reducer table).
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::workflow::channels {
namespace py = pybind11;

// Merges `writes` into `channels` in place, each with its channel's reducer ("last" when none);
// all writes of the call or none. ValueError for an unregistered reducer name.
void ApplyWrites(py::handle channels, py::handle writes, py::handle reducers);

// The first reducer name among the values of `reducers` that is not registered, or None.
py::object ValidateReducers(py::handle reducers);

}  // namespace qo::mod::runtime::workflow::channels
