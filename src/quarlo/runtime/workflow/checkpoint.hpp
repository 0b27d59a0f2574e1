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

// InMemoryCheckpointManager.save_checkpoint(workflow_id, state, tenant_id=...) and
// save_checkpoint_if_latest(workflow_id, state, latest, tenant_id=...), which never suspend, called
// directly. REQUIRES: `store` is an InMemoryCheckpointManager whose class keeps those operations
// (qo::py::KeepsOperations).
py::object SaveInMemory(py::handle store, py::handle workflow_id, py::handle state, py::handle tenant_id);
py::object SaveInMemoryIfLatest(py::handle store, py::handle workflow_id, py::handle state, py::handle latest,
                                py::handle tenant_id);

// The id of the workflow's latest checkpoint (of the tenant; of any for None), or None: the last of
// list_checkpoints(workflow_id, tenant_id=...), read without the list. REQUIRES: `store` is an
// InMemoryCheckpointManager, or a SQLiteCheckpointManager for the second, whose class keeps
// list_checkpoints.
py::object LatestIdInMemory(py::handle store, py::handle workflow_id, py::handle tenant_id);
qo::py::Task<py::object> LatestIdInSqlite(py::object store, py::object workflow_id, py::object tenant_id);

// Whether the workflow's latest checkpoint in the in-memory store (of the tenant; of any for None)
// holds the state of a completed run; false when it has none. REQUIRES: as LatestIdInMemory.
bool LatestCompletedInMemory(py::handle store, py::handle workflow_id, py::handle tenant_id);

// A save that lands only while the workflow's latest checkpoint (of the tenant; of any for None)
// does not hold a completed run: the check and the write are one step of the store (the in-memory
// store never suspends between them; SQLite's are one transaction). The new id, or None when that
// checkpoint holds a completed run (nothing is written then). REQUIRES: `store` is an
// InMemoryCheckpointManager, or a SQLiteCheckpointManager for the second, whose class keeps
// save_checkpoint.
py::object SaveInMemoryUnlessCompleted(py::handle store, py::handle workflow_id, py::handle state,
                                       py::handle tenant_id);
qo::py::Task<py::object> SaveInSqliteUnlessCompleted(py::object store, py::object workflow_id, py::object state,
                                                     py::object tenant_id);

// Whether a checkpoint state is one of a completed run: a mapping whose "status" is "completed".
// Anything else (None, another type, no status) is not.
bool IsCompletedState(py::handle state);

// The `tenant_id` argument of a workflow call: None (a system call) or a non-empty str, returned as
// given. TypeError for any other type, ValueError for the empty string.
py::object TenantArg(py::handle tenant_id);

}  // namespace qo::mod::runtime::workflow::checkpoint
