// The checkpoint state conversion of quarlo.runtime.workflow.checkpoint for the workflow runtime.
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include "bridge/bridge.hpp"
#include "lib/workflow/checkpoints.hpp"

namespace qo::mod::runtime::workflow::checkpoint {
namespace py = pybind11;

// checkpoint_state(instance): a new dict of the eleven checkpoint keys.
py::object CheckpointState(py::handle instance);

// instance_from_state(state): a new WorkflowInstance.
py::object InstanceFromState(py::handle state);

// InMemoryCheckpointManager.save_checkpoint(workflow_id, state, tenant_id=...), which never
// suspends, called directly. REQUIRES: `store` is an InMemoryCheckpointManager whose class keeps it
// (qo::py::KeepsOperations).
py::object SaveInMemory(py::handle store, py::handle workflow_id, py::handle state, py::handle tenant_id);

// The id of the workflow's latest checkpoint (of the tenant; of any for None), or None: the last of
// list_checkpoints(workflow_id, tenant_id=...), read without the list. REQUIRES: `store` is an
// InMemoryCheckpointManager, or a SQLiteCheckpointManager for the second, whose class keeps
// list_checkpoints.
py::object LatestIdInMemory(py::handle store, py::handle workflow_id, py::handle tenant_id);
qo::py::Task<py::object> LatestIdInSqlite(py::object store, py::object workflow_id, py::object tenant_id);

// The condition of save_checkpoint_if_latest: while the workflow's latest checkpoint is still
// `latest` (None: while it has none). TypeError for anything but a str or None.
qo::workflow::SaveCondition WhileLatest(py::handle latest);

// What a conditional save did (qo::workflow::SaveIfOutcome as Python values): `id`, the new
// checkpoint's id, or None when the condition did not hold (nothing was written); then `latest`,
// the id of the workflow's latest checkpoint the condition was asked of (None: it has none) and,
// for UnlessCompleted, `latest_state`, that checkpoint's state (the completed run), else None.
struct SaveIfOutcome {
  py::object id = py::none();
  py::object latest = py::none();
  py::object latest_state = py::none();
};

// A save that lands only while `condition` holds of the workflow's latest checkpoint (of the tenant;
// of any for None): the check and the write are one step of the store (the in-memory store never
// suspends between them; SQLite's are one transaction). The in-memory store's save_checkpoint_if_latest
// and SQLite's are these with WhileLatest. REQUIRES: `store` is an InMemoryCheckpointManager, or a
// SQLiteCheckpointManager for the second, whose class keeps save_checkpoint.
SaveIfOutcome SaveInMemoryIf(py::handle store, py::handle workflow_id, py::handle state, py::handle tenant_id,
                             const qo::workflow::SaveCondition& condition);
qo::py::Task<SaveIfOutcome> SaveInSqliteIf(py::object store, py::object workflow_id, py::object state,
                                           py::object tenant_id, qo::workflow::SaveCondition condition);

// Whether a checkpoint state is one of a completed run: a mapping whose "status" is "completed".
// Anything else (None, another type, no status) is not.
bool IsCompletedState(py::handle state);

// The `tenant_id` argument of a workflow call: None (a system call) or a non-empty str, returned as
// given. TypeError for any other type, ValueError for the empty string.
py::object TenantArg(py::handle tenant_id);

}  // namespace qo::mod::runtime::workflow::checkpoint
