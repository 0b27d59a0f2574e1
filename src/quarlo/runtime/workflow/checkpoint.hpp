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

// InMemoryCheckpointManager.save_checkpoint(workflow_id, state, tenant_id=...), which never suspends,
// called directly. REQUIRES: `store` is exactly an InMemoryCheckpointManager.
py::object SaveInMemory(py::handle store, py::handle workflow_id, py::handle state, py::handle tenant_id);

// The `tenant_id` argument of a workflow call: None (a system call) or a non-empty str, returned as
// given. TypeError for any other type, ValueError for the empty string.
py::object TenantArg(py::handle tenant_id);

}  // namespace qo::mod::runtime::workflow::checkpoint
