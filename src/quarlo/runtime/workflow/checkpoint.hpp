// The checkpoint state conversion of quarlo.runtime.workflow.checkpoint for the workflow runtime.
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::workflow::checkpoint {
namespace py = pybind11;

// checkpoint_state(instance): a new dict of the eleven checkpoint keys.
py::object CheckpointState(py::handle instance);

// instance_from_state(state): a new WorkflowInstance.
py::object InstanceFromState(py::handle state);

}  // namespace qo::mod::runtime::workflow::checkpoint
