// The runs of the workflow runtime (runtime.cpp): `execute` (through the middleware pipeline when
// it has members) and `_execute_impl`, which run a request's definition on the engine under the
// request's time-out and keep the run's instance current; `stream`, the same run as a stream of its
// events; `resume`, the re-run of a waiting run from its record or its latest checkpoint; and a
// run's checkpoints: one after every completed node and one at its end, written in order within
// the runtime and giving way to another writer of the run by the rule runtime.cpp's opening
// comment gives.
//
// Concurrency: event loop thread, GIL held; no locks.
#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "bridge/numbers.hpp"
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/overrides.hpp"
#include "bridge/owned_items.hpp"
#include "quarlo/errors/base.hpp"
#include "quarlo/runtime/workflow/checkpoint.hpp"
#include "quarlo/runtime/workflow/contracts.hpp"
#include "quarlo/runtime/workflow/engine.hpp"
#include "quarlo/runtime/workflow/runtime_parts.hpp"

namespace qo::mod::runtime::workflow::runtime {

namespace {

// ---- checkpoint stores of a tenant ----------------------------------------------------------

// False when the signature of store.<method> shows that it cannot take the keyword `tenant_id` (no
// parameter of that name passed by keyword, no **kwargs); true when it can, or when the signature
// cannot be read (the call then tells).
bool TakesTenant(py::handle store, const char* method) {
  py::object fn = Attr(store, method);
  py::object signature;
  try {
    signature = qo::py::Imported(qo::py::ImportName::kInspectSignature)(fn);
  } catch (py::error_already_set& e) {
    if (!qo::py::IsOrdinary(e)) throw;
    return true;
  }
  py::handle keyword = qo::py::Imported(qo::py::ImportName::kInspectParameterKEYWORDONLY);
  py::handle either = qo::py::Imported(qo::py::ImportName::kInspectParameterPOSITIONALORKEYWORD);
  py::handle any = qo::py::Imported(qo::py::ImportName::kInspectParameterVARKEYWORD);
  for (py::handle p : Attr(Attr(signature, "parameters"), "values")()) {
    py::object kind = Attr(p, "kind");
    if (kind.is(any)) return true;
    if ((kind.is(keyword) || kind.is(either)) && qo::py::Equal(Attr(p, "name"), py::str("tenant_id"))) return true;
  }
  return false;
}

// A run of a tenant on a store that cannot keep tenants apart is refused (fail closed: nothing is
// saved or read without its tenant), as a WorkflowError naming the keyword the store must take.
[[noreturn]] void RaiseNoTenant(py::handle store, const char* method, py::handle workflow_id, py::handle tenant,
                                py::object cause = py::object()) {
  py::object text = Steal(PyUnicode_FromFormat(
      "checkpoint store %s.%s does not take the keyword argument tenant_id, so it cannot keep the checkpoints of "
      "tenant %R apart (workflow %R): give its save_checkpoint and load_latest a keyword-only tenant_id=None and "
      "file each checkpoint under it, or run without a tenant",
      Py_TYPE(store.ptr())->tp_name, method, tenant.ptr(), workflow_id.ptr()));
  py::object exc = qo::py::Imported(qo::py::ImportName::kWorkflowErrorsWorkflowError)(
      py::arg("message") = text, py::arg("code") = py::str("CHECKPOINT_STORE_WITHOUT_TENANT"),
      py::arg("details") = qo::mod::errors::Details("store", py::str(Py_TYPE(store.ptr())->tp_name), "method",
                                                    py::str(method), "tenant_id", tenant));
  if (cause) exc.attr("__cause__") = cause;
  qo::py::ThrowException(exc);
}

// The runtime's own stores take tenant_id.
bool OwnStore(py::handle store) {
  PyTypeObject* type = Py_TYPE(store.ptr());
  return type == reinterpret_cast<PyTypeObject*>(qo::py::Imported(qo::py::ImportName::kInMemoryCheckpointManager).ptr()) ||
         type == reinterpret_cast<PyTypeObject*>(qo::py::Imported(qo::py::ImportName::kSQLiteCheckpointManager).ptr());
}

// Calls store.<method>(workflow_id, rest..., tenant_id=tenant), without the keyword for a system
// call, so that a store of the plain checkpoint interface serves runs without a tenant. A store
// whose method cannot take tenant_id fails a call with a tenant with RaiseNoTenant.
template <class... Args>
py::object CallStore(py::handle store, const char* method, py::handle tenant, py::handle workflow_id,
                     Args&&... rest) {
  py::object fn = Attr(store, method);
  if (tenant.is_none()) return fn(workflow_id, std::forward<Args>(rest)...);
  try {
    return fn(workflow_id, std::forward<Args>(rest)..., py::arg("tenant_id") = tenant);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_TypeError) || TakesTenant(store, method)) throw;
    RaiseNoTenant(store, method, workflow_id, tenant, e.value());
  }
}

// The checkpoint state of the run's instance, with the run's tenant and user.
py::object RunState(Runtime& rt, py::handle workflow_id, py::handle instance) {
  py::object state = cp::CheckpointState(instance);
  Owner owner = OwnerOf(rt, workflow_id);
  state[py::str("tenant_id")] = owner.tenant_id;
  state[py::str("user_id")] = owner.user_id;
  return state;
}

PyTypeObject* MemoryStoreType() {
  return reinterpret_cast<PyTypeObject*>(qo::py::Imported(qo::py::ImportName::kInMemoryCheckpointManager).ptr());
}
PyTypeObject* SqliteStoreType() {
  return reinterpret_cast<PyTypeObject*>(qo::py::Imported(qo::py::ImportName::kSQLiteCheckpointManager).ptr());
}

// How a run's checkpoints reach the store. kMemory: the in-memory store's own compare-and-write,
// called in C++ (it never suspends), for the built-in class and the subclasses that override
// neither of its saves. kConditional: save_checkpoint_if_latest through Python, where the class that
// defines it also defines save_checkpoint (or a subclass of it), so that it is the same code as the
// write it stands for. kPlain: save_checkpoint alone, for every other store: a subclass that
// overrides save_checkpoint and inherits the parent's compare-and-write is called through its
// override, and a store of the plain interface is never asked for more.
enum class Route { kMemory, kConditional, kPlain };

Route RouteOf(py::handle store) {
  if (qo::py::KeepsOperations(store, MemoryStoreType(), {"save_checkpoint", "save_checkpoint_if_latest"})) {
    return Route::kMemory;
  }
  if (qo::py::OptionalOperationFits(store, "save_checkpoint_if_latest", {"save_checkpoint"})) {
    return Route::kConditional;
  }
  return Route::kPlain;
}

// Whether a run's writes give way to any other writer of the run: once it has been cancelled (its
// task's cancellation or the cancel command, through its control), and once another writer's
// completed state was found where this run's write was to land (`superseded`): that checkpoint is
// kept as the run the caller is told of (`stored_id`, None when the store gave no id; `stored_state`).
struct RunStop {
  bool task_cancelled = false;
  bool superseded = false;
  py::object control;
  py::object stored_id, stored_state;
  bool GivesWay() const {
    return task_cancelled || superseded || (control && Truthy(Attr(control, "cancelled")));
  }
  void Superseded(py::object id, py::object state) {
    if (!superseded) stored_id = std::move(id), stored_state = std::move(state);
    superseded = true;
  }
};
using Stop = std::shared_ptr<RunStop>;

// Waits for the runtime's previous step of the same run (`before`) to end, whatever its outcome; a
// cancellation of the waiting task itself passes through.
Task<py::object> AfterPrevious(py::object before) {
  if (!before) co_return py::none();
  try {
    py::object waiting = before;
    co_await qo::py::Await(std::move(waiting));
  } catch (py::error_already_set& e) {
    if (!Truthy(Attr(before, "done")())) throw;  // this step itself was cancelled
  }
  co_return py::none();
}

// The id of the run's latest checkpoint in the store (of the tenant), or None; where the store has
// no list_checkpoints, None.
Task<py::object> LatestIdOf(py::object store, py::object workflow_id, py::object tenant) {
  if (qo::py::KeepsOperations(store, MemoryStoreType(), {"list_checkpoints"})) {
    co_return cp::LatestIdInMemory(store, workflow_id, tenant);
  }
  if (qo::py::KeepsOperations(store, SqliteStoreType(), {"list_checkpoints"})) {
    py::object id = co_await cp::LatestIdInSqlite(store, workflow_id, tenant);
    co_return id;
  }
  if (!qo::py::HasAttr(store, "list_checkpoints")) co_return py::none();
  py::object listing = CallStore(store, "list_checkpoints", tenant, workflow_id);
  py::object ids = co_await qo::py::Await(std::move(listing));
  const Py_ssize_t n = PyObject_Length(ids.ptr());  // the last id, without a copy of the list
  if (n < 0) throw py::error_already_set();
  if (n == 0) co_return py::none();
  co_return Steal(PySequence_GetItem(ids.ptr(), n - 1));
}

void Remember(Runtime& rt, py::handle workflow_id, py::handle id) {
  if (id.is_none()) {
    rt.last_ids.Erase(workflow_id.ptr());
  } else {
    rt.last_ids.Set(workflow_id.ptr(), id.ptr());
  }
}

// Takes the run's latest checkpoint id from the store as where this runtime's writes of it begin,
// after the runtime's own steps of the run still under way.
Task<py::object> ReadLatest(py::object self, py::object workflow_id, py::object tenant, py::object before) {
  co_await AfterPrevious(before);
  py::object id = co_await LatestIdOf(Of(self).checkpoint_manager, workflow_id, tenant);
  Remember(Of(self), workflow_id, id);
  co_return id;
}

// Files a step of the run (a task) as the one the run's next step begins after.
void FileStep(py::object self, py::object workflow_id, py::object task) {
  Of(self).inflight.Set(workflow_id.ptr(), task.ptr());
  task.attr("add_done_callback")(py::cpp_function([self, workflow_id](py::object done) {
    py::object filed = RunItem(Of(self).inflight, workflow_id);
    if (filed && filed.is(done)) Of(self).inflight.Erase(workflow_id.ptr());
  }));
}

// Before a run under a workflow id the caller gave (one a later runtime may be going on with, or
// that an earlier run left checkpoints under), learns the run's latest checkpoint id, so that a
// cancelled write of this run gives way only to writes made after this run began, never to the
// very checkpoint it went on from. Nothing is read for a store that gets plain writes.
Task<py::object> LearnLatest(py::object self, py::object workflow_id, py::object tenant) {
  Runtime& rt = Of(self);
  if (RouteOf(rt.checkpoint_manager) == Route::kPlain) co_return py::none();
  py::object before = RunItem(rt.inflight, workflow_id);
  if (!before && qo::py::KeepsOperations(rt.checkpoint_manager, MemoryStoreType(), {"list_checkpoints"})) {
    Remember(rt, workflow_id, cp::LatestIdInMemory(rt.checkpoint_manager, workflow_id, tenant));
    co_return py::none();
  }
  py::object reading = ReadLatest(self, workflow_id, tenant, before).ToPython("read_latest_checkpoint");
  py::object task = qo::py::Imported(qo::py::ImportName::kAsyncioEnsureFuture)(reading);
  FileStep(self, workflow_id, task);
  co_await qo::py::Await(std::move(task));
  co_return py::none();
}

// The run's newest checkpoint in the store when it holds another writer's completed run, else None:
// read through list_checkpoints and load_checkpoint (`newest`, its id, already read), or through
// load_latest where the store has no list.
Task<py::object> NewestCompleted(py::object store, py::object workflow_id, py::object tenant, bool listed,
                                 py::object newest) {
  py::object reading = !listed ? CallStore(store, "load_latest", tenant, workflow_id)
                       : newest.is_none() ? py::object()
                                          : CallStore(store, "load_checkpoint", tenant, newest);
  if (!reading) co_return py::none();
  py::object found = co_await qo::py::Await(std::move(reading));
  if (!cp::IsCompletedState(found)) co_return py::none();
  co_return found;
}

// The last write of a run whose comparisons other writers kept coming between: it lands unless the
// newest checkpoint holds a completed run, and then the run gives way to that one. On a built-in
// store whose save_checkpoint is its own, the check and the write are one step of the store; on any
// other the newest state is read just before its save_checkpoint, which is all a store without that
// step allows. None when it gives way.
Task<py::object> WriteUnlessCompleted(py::object store, py::object workflow_id, py::object state, py::object tenant,
                                      bool listed, Stop stop) {
  std::optional<cp::SaveIfOutcome> saved;
  if (qo::py::KeepsOperations(store, MemoryStoreType(), {"save_checkpoint"})) {
    saved = cp::SaveInMemoryIf(store, workflow_id, state, tenant, qo::workflow::UnlessCompleted{});
  } else if (qo::py::KeepsOperations(store, SqliteStoreType(), {"save_checkpoint"})) {
    saved = co_await cp::SaveInSqliteIf(store, workflow_id, state, tenant, qo::workflow::UnlessCompleted{});
  }
  if (saved) {
    if (saved->id.is_none()) stop->Superseded(saved->latest, saved->latest_state);
    co_return saved->id;
  }
  py::object newest = py::none();
  if (listed) newest = co_await LatestIdOf(store, workflow_id, tenant);
  py::object completed = co_await NewestCompleted(store, workflow_id, tenant, listed, newest);
  if (!completed.is_none()) {
    stop->Superseded(newest, completed);
    co_return py::none();
  }
  py::object saving = CallStore(store, "save_checkpoint", tenant, workflow_id, state);
  py::object id = co_await qo::py::Await(std::move(saving));
  co_return id;
}

// A write of a run still going on after another writer's checkpoint came first: it lands after the
// newest checkpoint, compared and written in one step of the store, unless that checkpoint holds a
// completed run: then this run's writes give way from here on. Where the store has no
// list_checkpoints (no id to compare with), and after kRounds comparisons that other writers kept
// coming between, the write lands unless the newest checkpoint holds a completed run
// (WriteUnlessCompleted), and gives way as well when it does.
Task<py::object> WriteAfterOthers(py::object store, py::object workflow_id, py::object state, py::object tenant,
                                  Stop stop) {
  constexpr int kRounds = 8;
  const bool listed = qo::py::HasAttr(store, "list_checkpoints");
  for (int round = 0; listed && round < kRounds; ++round) {
    py::object newest = co_await LatestIdOf(store, workflow_id, tenant);
    py::object completed = co_await NewestCompleted(store, workflow_id, tenant, listed, newest);
    if (!completed.is_none()) {
      stop->Superseded(newest, completed);
      co_return py::none();
    }
    py::object saving = CallStore(store, "save_checkpoint_if_latest", tenant, workflow_id, state, newest);
    py::object id = co_await qo::py::Await(std::move(saving));
    if (!id.is_none()) co_return id;
  }
  py::object id = co_await WriteUnlessCompleted(store, workflow_id, state, tenant, listed, stop);
  co_return id;
}

// One checkpoint write of a run on a store reached through Python, as a task of its own. It begins
// after the runtime's previous step of the same run (`before`) has ended, whatever its outcome.
// The id, or None when the write of a cancelled run gave way to another writer.
Task<py::object> WriteCheckpoint(py::object self, py::object workflow_id, py::object state, py::object before,
                                 Stop stop) {
  co_await AfterPrevious(before);
  py::object store = Of(self).checkpoint_manager;
  py::object tenant = OwnerOf(Of(self), workflow_id).tenant_id;
  py::object id;
  if (RouteOf(store) != Route::kPlain) {
    py::object latest = RunItem(Of(self).last_ids, workflow_id);
    py::object saving = CallStore(store, "save_checkpoint_if_latest", tenant, workflow_id, state,
                                  latest ? latest : py::object(py::none()));
    id = co_await qo::py::Await(std::move(saving));
    if (id.is_none() && !stop->GivesWay()) id = co_await WriteAfterOthers(store, workflow_id, state, tenant, stop);
  } else {
    py::object saving = CallStore(store, "save_checkpoint", tenant, workflow_id, state);
    id = co_await qo::py::Await(std::move(saving));
  }
  if (!id.is_none()) Of(self).last_ids.Set(workflow_id.ptr(), id.ptr());
  co_return id;
}

// The same write on the in-memory store, at once (it never suspends).
py::object WriteInMemory(Runtime& rt, py::handle workflow_id, py::handle state, const Stop& stop) {
  py::object tenant = OwnerOf(rt, workflow_id).tenant_id;
  py::object latest = RunItem(rt.last_ids, workflow_id);
  cp::SaveIfOutcome saved = cp::SaveInMemoryIf(rt.checkpoint_manager, workflow_id, state, tenant,
                                               cp::WhileLatest(latest ? latest : py::object(py::none())));
  if (saved.id.is_none() && !stop->GivesWay()) {
    saved = cp::SaveInMemoryIf(rt.checkpoint_manager, workflow_id, state, tenant, qo::workflow::UnlessCompleted{});
    if (saved.id.is_none()) stop->Superseded(saved.latest, saved.latest_state);
  }
  if (!saved.id.is_none()) rt.last_ids.Set(workflow_id.ptr(), saved.id.ptr());
  return saved.id;
}

// A checkpoint write begun: the outcome at once on the in-memory store (`done`, with the id or
// None), else the write's own task, filed in `inflight` until it ends, so that the run's next write
// begins after it.
struct Saving {
  bool done = false;
  py::object id, task;
};

Saving StartSave(py::object self, py::object workflow_id, py::object state, Stop stop) {
  Runtime& rt = Of(self);
  if (RouteOf(rt.checkpoint_manager) == Route::kMemory && !RunItem(rt.inflight, workflow_id)) {
    return {true, WriteInMemory(rt, workflow_id, state, stop), {}};
  }
  py::object before = RunItem(rt.inflight, workflow_id);
  py::object writing =
      WriteCheckpoint(self, workflow_id, std::move(state), before, std::move(stop)).ToPython("write_checkpoint");
  py::object task = qo::py::Imported(qo::py::ImportName::kAsyncioEnsureFuture)(writing);
  FileStep(self, workflow_id, task);
  return {false, py::object(), task};
}

// A checkpoint of the instance in the runtime's store; its id becomes the instance's checkpoint_id
// (a write that gave way leaves the instance's last one). A cancellation of the run stops the wait,
// not the write.
Task<py::object> SaveCheckpoint(py::object self, py::object workflow_id, py::object instance, Stop stop) {
  Saving saving = StartSave(self, workflow_id, RunState(Of(self), workflow_id, instance), std::move(stop));
  py::object id = saving.id;
  if (!saving.done) {
    py::object waiting = qo::py::Imported(qo::py::ImportName::kAsyncioShield)(saving.task);
    id = co_await qo::py::Await(std::move(waiting));
  }
  if (!id.is_none()) Set(instance, "checkpoint_id", id);
  co_return id;
}

py::dict VisitsOf(py::handle context) {
  py::object visits = MapGet(Attr(context, "extensions"), "_visits");
  return qo::py::DictCopy(visits ? visits : py::object(py::none()));
}

// The progress hook of one run: keeps the instance current and checkpointed on "node.completed",
// then hands every chunk to the caller's callback.
Task<py::object> Progress(py::object self, py::object workflow_id, py::object instance, py::object context,
                          py::object on_event, Stop stop, py::object chunk) {
  if (qo::py::Equal(Attr(chunk, "event_type"), py::str("node.completed"))) {
    py::dict output;
    for (auto item : qo::py::DictPairs(qo::py::DictCopy(Attr(context, "node_outputs")))) {
      if (Truthy(Attr(item.second, "success"))) output[item.first] = qo::py::DictCopy(Attr(item.second, "output"));
    }
    Set(instance, "output", output);
    Set(instance, "channels", qo::py::DictCopy(Attr(context, "channels")));
    Set(instance, "visits", VisitsOf(context));
    Set(instance, "updated_at", NowObj());
    co_await SaveCheckpoint(self, workflow_id, instance, stop);
    co_await en::SlicePass();  // the copies above grow with the run
  }
  if (!on_event.is_none()) {
    py::object delivering = Steal(PyObject_CallOneArg(on_event.ptr(), chunk.ptr()));
    co_await qo::py::Await(std::move(delivering));
  }
  co_return py::none();
}

py::object TimeoutResult(py::handle request, py::handle definition) {
  py::object timeout = Attr(request, "timeout");
  py::object name = Attr(request, "workflow_name");
  contracts::WorkflowError err;
  err.code = py::str("WORKFLOW_TIMEOUT");
  err.message = Steal(PyUnicode_FromFormat("workflow '%S' timed out after %Ss", name.ptr(), timeout.ptr()));
  err.node_name = py::none();
  contracts::WorkflowUsage usage;
  usage.total_nodes_executed = py::int_(0);
  usage.total_duration_ms = py::float_(0.0);
  usage.total_tokens = py::int_(0);
  usage.total_cost = py::float_(0.0);
  contracts::WorkflowResult r;
  r.workflow_name = name;
  r.workflow_version = Attr(definition, "version");
  r.output = py::dict();
  r.status = Status(contracts::WorkflowStatus::kFailed);
  r.nodes_executed = py::int_(0);
  r.nodes_succeeded = py::int_(0);
  r.nodes_failed = py::int_(0);
  r.nodes_skipped = py::int_(py::len(Attr(definition, "nodes")));
  r.total_duration_ms = Steal(PyNumber_Multiply(timeout.ptr(), py::float_(1000.0).ptr()));
  r.usage = qo::py::NewInstance(std::move(usage));
  r.cost = py::float_(0.0);
  r.checkpoint_id = py::none();
  r.error = qo::py::NewInstance(std::move(err));
  r.metadata = py::dict();
  return qo::py::NewInstance(std::move(r));
}

// Records the end of a run whose task was cancelled: CANCELLED, with the channels and visits the
// run reached, and a last checkpoint: on the in-memory store at once, elsewhere as a task of its own
// (the cancelled task does not wait for the store; a failed save is logged).
void EndCancelled(py::object self, py::object workflow_id, py::object instance, py::object context, Stop stop) {
  Runtime& rt = Of(self);
  stop->task_cancelled = true;
  Set(instance, "status", Status(contracts::WorkflowStatus::kCancelled));
  Set(instance, "channels", qo::py::DictCopy(Attr(context, "channels")));
  Set(instance, "visits", VisitsOf(context));
  Attr(instance, "metadata")[py::str("waiting_nodes")] = py::list();
  const double finished = Now();
  Set(instance, "updated_at", py::float_(finished));
  Set(instance, "completed_at", py::float_(std::max(finished, Now())));
  Saving saving = StartSave(self, workflow_id, RunState(rt, workflow_id, instance), stop);
  if (saving.done) {
    if (!saving.id.is_none()) Set(instance, "checkpoint_id", saving.id);
    return;
  }
  py::object task = saving.task;
  qo::py::SetAdd(rt.saves, task);
  task.attr("add_done_callback")(py::cpp_function([self, workflow_id, instance](py::object done) {
    if (PySet_Discard(Of(self).saves.ptr(), done.ptr()) < 0) throw py::error_already_set();
    if (Truthy(Attr(done, "cancelled")())) return;
    py::object error = Attr(done, "exception")();
    if (!error.is_none()) {
      qo::py::LogWarning(kLogger, "last checkpoint of cancelled workflow run %s failed: %r", workflow_id, error);
      return;
    }
    py::object id = Attr(done, "result")();
    if (id.is_none()) {
      qo::py::LogDebug(kLogger, "last checkpoint of cancelled workflow run %s not written: the run was written "
                                "again since it was cancelled", workflow_id);
      return;
    }
    Set(instance, "checkpoint_id", id);
  }));
}

// A run that completed here while its writes gave way to another runtime's completed run of the
// same workflow id is told that run, as the store holds it: the result and the instance take its
// output, channels, visits and waiting nodes and its checkpoint's id (None when the store gave
// none), and the result's metadata says so under "completed_elsewhere". What the result counts
// (nodes, time, usage, cost) stays the work this runtime did. (A run that ended otherwise, cancelled
// say, keeps its own ending.)
void TellStored(py::handle result, py::handle instance, const RunStop& stop) {
  py::handle state = stop.stored_state;
  py::dict output;
  py::object outputs = MapGet(state, "node_outputs");
  if (outputs && !outputs.is_none()) {
    for (auto item : qo::py::DictPairs(qo::py::DictCopy(outputs))) output[item.first] = qo::py::DictCopy(item.second);
  }
  py::object channels = MapGet(state, "channels");
  py::object visits = MapGet(state, "visits");
  py::object waiting = MapGet(state, "waiting_nodes");
  py::object waiting_list =
      waiting && !waiting.is_none() ? Steal(PySequence_List(waiting.ptr())) : py::object(py::list());

  Set(instance, "output", output);
  Set(instance, "channels", qo::py::DictCopy(channels ? channels : py::object(py::none())));
  Set(instance, "visits", qo::py::DictCopy(visits ? visits : py::object(py::none())));
  Attr(instance, "metadata")[py::str("waiting_nodes")] = waiting_list;
  Set(instance, "checkpoint_id", stop.stored_id);

  Set(result, "output", output);
  py::object given = Attr(result, "metadata");
  py::dict metadata = PyDict_Check(given.ptr()) ? py::reinterpret_borrow<py::dict>(given) : py::dict();
  if (Truthy(waiting_list)) {
    metadata["waiting_nodes"] = Steal(PySequence_List(waiting_list.ptr()));
  } else {
    Pop(metadata, py::str("waiting_nodes"));
  }
  metadata["completed_elsewhere"] = py::bool_(true);
  if (!metadata.is(given)) Set(result, "metadata", metadata);
}

// The run's time limit in seconds when the request's timeout is a number above 0. NaN is refused.
std::optional<double> Limit(py::handle timeout) {
  contracts::RefuseNan(timeout, "WorkflowRequest.timeout", contracts::kRunTimeoutAccepted);
  if (timeout.is_none() || !PyNumber_Check(timeout.ptr())) return std::nullopt;
  const double t = *qo::py::ReadNumber(timeout, "WorkflowRequest.timeout", qo::py::kAsReal);
  if (!(t > 0)) return std::nullopt;
  return t;
}

}  // namespace

Task<py::object> ExecuteImpl(py::object self, py::object request, py::object resume_from, py::object resume_visits,
                             py::object on_event) {
  Runtime& rt = Of(self);
  py::object registry = rt.registry;
  py::object name = Attr(request, "workflow_name");
  py::object looking_up = Attr(registry, "get")(name);
  py::object definition = co_await qo::py::Await(std::move(looking_up));
  if (definition.is_none()) qo::py::Raise(qo::py::Imported(qo::py::ImportName::kWorkflowNotFoundError), name);
  const std::optional<double> limit = Limit(Attr(request, "timeout"));  // before anything is recorded

  py::object as_given = MapGet(Attr(request, "metadata"), "workflow_id");
  const bool given_id = as_given && Truthy(as_given);
  if (!given_id) as_given = NewId();
  // The tables and the store take the id's text; the context and a new record, the caller's object.
  py::object workflow_id = TextKey(as_given);
  py::object tenant = cp::TenantArg(Attr(request, "tenant_id"));
  if (!tenant.is_none() && !OwnStore(rt.checkpoint_manager) && !TakesTenant(rt.checkpoint_manager, "save_checkpoint")) {
    RaiseNoTenant(rt.checkpoint_manager, "save_checkpoint", workflow_id, tenant);  // before any node runs
  }
  if (DictItem(rt.instances, workflow_id) && !qo::py::Equal(OwnerOf(rt, workflow_id).tenant_id, tenant)) {
    // Another tenant's run holds the id: it stays untouched, and nothing about it is told.
    py::object text = Steal(PyUnicode_FromFormat(
        "workflow id %R is not available; leave \"workflow_id\" out of the request metadata for a fresh one",
        workflow_id.ptr()));
    qo::py::Raise(py::handle(PyExc_ValueError), text);
  }
  if (given_id) co_await LearnLatest(self, workflow_id, tenant);
  contracts::WorkflowContext ctx;
  ctx.workflow_id = as_given;
  ctx.workflow_name = name;
  ctx.input = Attr(request, "input");
  ctx.user_id = Attr(request, "user_id");
  ctx.session_id = Attr(request, "session_id");
  ctx.tenant_id = Attr(request, "tenant_id");
  py::object context = qo::py::NewInstance(std::move(ctx));
  const double setup = Now();
  SetOwner(rt, workflow_id, tenant, Attr(request, "user_id"));
  py::object instance = DictItem(Of(self).instances, workflow_id);
  if (!instance) {
    instance = MakeInstance(as_given, name, Attr(definition, "version"), contracts::WorkflowStatus::kRunning,
                            Attr(request, "input"), context, setup);
    Of(self).instances[workflow_id] = instance;
  } else {
    Set(instance, "status", Status(contracts::WorkflowStatus::kRunning));
    Set(instance, "context", context);
    Set(instance, "updated_at", py::float_(setup));
  }
  py::object kept_channels = Attr(instance, "channels");
  if (Truthy(kept_channels)) Set(context, "channels", qo::py::DictCopy(kept_channels));
  py::object control = Steal(PyObject_CallNoArgs(qo::py::Imported(qo::py::ImportName::kWorkflowControl).ptr()));
  Of(self).controls[workflow_id] = control;
  Stop stop = std::make_shared<RunStop>();
  stop->control = control;

  // The progress hook: a callable of one chunk returning a coroutine.
  py::object hook = py::cpp_function([self, workflow_id, instance, context, on_event, stop](py::object chunk) {
    return Progress(self, workflow_id, instance, context, on_event, stop, std::move(chunk)).ToPython("_events");
  });

  py::object result;
  std::exception_ptr failure;
  try {
    py::object engine = Of(self).engine;
    py::object run;
    if (en::IsEngine(engine)) {
      run = en::ExecuteWorkflow(engine, definition, context, control, resume_from, resume_visits, hook)
                .ToPython("execute_workflow");
    } else {
      run = Attr(engine, "execute_workflow")(definition, context, py::arg("control") = control,
                                             py::arg("resume_from") = resume_from,
                                             py::arg("resume_visits") = resume_visits, py::arg("on_event") = hook);
    }
    try {
      if (limit) {
        result = co_await qo::py::WaitFor(std::move(run), *limit);
      } else {
        result = co_await qo::py::Await(std::move(run));
      }
    } catch (py::error_already_set& e) {
      if (!e.matches(qo::py::TimeoutError()) || !qo::py::IsOrdinary(e)) throw;
      result = TimeoutResult(request, definition);
    }
  } catch (...) {
    failure = ::qo::py::CurrentError();
  }
  Pop(Of(self).controls, workflow_id);
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (py::error_already_set& e) {
      if (e.matches(qo::py::CancelledError())) {
        try {
          EndCancelled(self, workflow_id, instance, context, stop);
        } catch (py::error_already_set& lost) {
          if (!qo::py::IsOrdinary(lost)) throw;
          qo::py::LogWarning(kLogger, "last checkpoint of cancelled workflow run %s failed: %r", workflow_id,
                             lost.value());
        }
      }
      throw;
    }
  }

  Set(instance, "status", Attr(result, "status"));
  Set(instance, "output", Attr(result, "output"));
  // A failed run's record carries why it failed, as its result does.
  Set(instance, "error", Attr(result, "error"));
  Set(instance, "channels", qo::py::DictCopy(Attr(context, "channels")));
  Set(instance, "visits", VisitsOf(context));
  py::object waiting = MapGet(Attr(result, "metadata"), "waiting_nodes");
  py::object metadata = Attr(instance, "metadata");
  metadata[py::str("waiting_nodes")] =
      waiting ? Steal(PySequence_List(waiting.ptr())) : py::object(py::list());
  const double finished = Now();
  Set(instance, "updated_at", py::float_(finished));
  Set(instance, "completed_at", py::float_(std::max(finished, Now())));
  py::object saved = co_await SaveCheckpoint(self, workflow_id, instance, stop);
  if (saved.is_none() && stop->superseded &&
      qo::py::Equal(Attr(result, "status"), Status(contracts::WorkflowStatus::kCompleted))) {
    TellStored(result, instance, *stop);
  }
  Set(result, "checkpoint_id", Attr(instance, "checkpoint_id"));
  co_return result;
}

Task<py::object> Execute(py::object self, py::object request, py::object resume_from, py::object resume_visits,
                         py::object on_event) {
  py::object middleware = Of(self).middleware;
  if (!middleware.is_none() && Truthy(Attr(middleware, "middleware"))) {
    py::object handler = py::cpp_function([self, resume_from, resume_visits, on_event](py::object req) {
      return ExecuteImpl(self, std::move(req), resume_from, resume_visits, on_event).ToPython("_handler");
    });
    py::object running = Attr(middleware, "execute")(request, handler);
    py::object out = co_await qo::py::MaybeAwait(std::move(running));
    co_return out;
  }
  py::object out = co_await ExecuteImpl(self, request, resume_from, resume_visits, on_event);
  co_return out;
}

namespace {

// ---- streams --------------------------------------------------------------------------------

Task<py::object> Push(py::object queue, py::object chunk) {
  Attr(queue, "put_nowait")(chunk);
  co_return py::none();
}

// Cancels the run task of a stream dropped unclosed before its end: its frame is destroyed without
// resuming, so this guard is what stops the run. (A stream closed with aclose() resumes with
// GeneratorExit at its co_yield and cancels and awaits the run below, before aclose() returns.)
// Errors of the calls are not raised from a destructor: they are cleared, and an error pending
// before is kept.
struct CancelOnDrop {
  py::object task;
  CancelOnDrop() = default;
  CancelOnDrop(const CancelOnDrop&) = delete;
  CancelOnDrop& operator=(const CancelOnDrop&) = delete;
  ~CancelOnDrop() {
    if (!task || qo::py::IsFinalizing()) return;
    py::error_scope pending;  // an error pending before is set again when this scope ends
    PyObject* done = PyObject_CallMethodNoArgs(task.ptr(), qo::py::Name("done"));
    if (done == Py_False) Py_XDECREF(PyObject_CallMethodNoArgs(task.ptr(), qo::py::Name("cancel")));
    Py_XDECREF(done);
    PyErr_Clear();
  }
};

}  // namespace

qo::py::AsyncGenerator<py::object> Stream(py::object self, py::object request) {
  py::object queue = qo::py::Imported(qo::py::ImportName::kAsyncioQueue)();
  py::object given = Attr(request, "metadata");
  py::dict metadata = Truthy(given) ? qo::py::DictCopy(given) : py::dict();
  py::object workflow_id = DictItem(metadata, py::str("workflow_id"));
  if (!workflow_id || !Truthy(workflow_id)) workflow_id = NewId();
  metadata["workflow_id"] = workflow_id;
  Set(request, "metadata", metadata);
  py::object push = py::cpp_function([queue](py::object chunk) { return Push(queue, std::move(chunk)).ToPython("push"); });
  py::object loop = qo::py::Imported(qo::py::ImportName::kAsyncioGetRunningLoop)();
  py::object task = Attr(loop, "create_task")(
      ExecuteImpl(self, request, py::none(), py::none(), push).ToPython("_execute_impl"));
  task.attr("add_done_callback")(py::cpp_function([queue](py::object) { Attr(queue, "put_nowait")(py::none()); }));
  CancelOnDrop guard;
  guard.task = task;

  bool saw_terminal = false;
  bool ended = false;
  std::exception_ptr pending;
  try {
    for (;;) {
      py::object getting = Attr(queue, "get")();
      py::object item = co_await qo::py::Await(std::move(getting));
      if (item.is_none()) {
        ended = true;
        break;
      }
      py::object event_type = Attr(item, "event_type");
      if (PyUnicode_Check(event_type.ptr()) &&
          PyUnicode_Tailmatch(event_type.ptr(), qo::py::Name("workflow."), 0, PY_SSIZE_T_MAX, -1) == 1) {
        saw_terminal = true;
      }
      co_yield item;
    }
  } catch (...) {
    pending = ::qo::py::CurrentError();
  }
  if (!Truthy(Attr(task, "done")())) {
    Attr(task, "cancel")();
    try {
      py::object waiting = task;
      co_await qo::py::Await(std::move(waiting));
    } catch (py::error_already_set& e) {
      if (!e.matches(qo::py::CancelledError())) pending = ::qo::py::CurrentError();
    }
  }
  if (pending) std::rethrow_exception(pending);
  if (!ended) co_return;
  py::object result = Attr(task, "result")();  // the run's error or cancellation is raised here
  if (!saw_terminal) {
    py::object status = Attr(result, "status");
    py::object error = Attr(result, "error");
    contracts::WorkflowChunk ch;
    ch.event_type = Steal(PyUnicode_FromFormat("workflow.%S", Attr(status, "value").ptr()));
    ch.workflow_id = workflow_id;
    ch.node_name = py::none();
    ch.status = status;
    ch.node_status = py::none();
    ch.output = py::none();
    ch.error = error.is_none() ? py::object(py::none()) : Attr(error, "message");
    ch.timestamp = NowObj();
    co_yield qo::py::NewInstance(std::move(ch));
  }
}

// ---- resume ---------------------------------------------------------------------------------

Task<py::object> Resume(py::object self, py::object as_given, py::object input, py::object tenant_id) {
  py::object tenant = cp::TenantArg(tenant_id);
  Runtime& rt = Of(self);
  py::object workflow_id = TextKey(as_given);
  py::object control = VisibleControl(rt, workflow_id, tenant);
  if (control) {
    Attr(control, "resume")();
    py::object instance = DictItem(Of(self).instances, workflow_id);
    if (instance && qo::py::Equal(Attr(instance, "status"), Status(contracts::WorkflowStatus::kPaused))) {
      Set(instance, "status", Status(contracts::WorkflowStatus::kRunning));
      Set(instance, "updated_at", NowObj());
    }
    co_return py::none();
  }
  if (DictItem(rt.controls, workflow_id)) co_return py::none();  // another tenant's run, executing
  py::object instance = DictItem(rt.instances, workflow_id);
  if (instance && !Sees(rt, workflow_id, tenant)) co_return py::none();
  if (!instance) {
    py::object loading = CallStore(rt.checkpoint_manager, "load_latest", tenant, workflow_id);
    py::object state = co_await qo::py::Await(std::move(loading));
    if (!state.is_none()) {
      py::object owner_tenant = MapGet(state, "tenant_id");
      py::object owner_user = MapGet(state, "user_id");
      if (!owner_tenant) owner_tenant = py::none();
      if (!owner_user) owner_user = py::none();
      // A store that does not keep tenants apart may hand back another tenant's state.
      if (!tenant.is_none() && !qo::py::Equal(owner_tenant, tenant)) co_return py::none();
      instance = cp::InstanceFromState(state);
      // One filed meanwhile by another call (or by code the id's hash ran as this one is filed) is kept.
      if (!qo::py::DictItemOrAdd(rt.instances, workflow_id, [&] { return instance; }).is(instance)) {
        co_return py::none();
      }
      SetOwner(rt, workflow_id, owner_tenant, owner_user);
    }
  }
  if (!instance || !qo::py::Equal(Attr(instance, "status"), Status(contracts::WorkflowStatus::kWaiting))) {
    co_return py::none();
  }
  py::dict merged = qo::py::DictCopy(Attr(instance, "input"));
  if (!input.is_none() && Truthy(input)) merged.attr("update")(input);
  Set(instance, "input", merged);
  Owner owner = OwnerOf(rt, workflow_id);
  py::object request =
      MakeRequest(Attr(instance, "workflow_name"), merged, as_given, owner.tenant_id, owner.user_id);
  py::object result = co_await Execute(self, request, Attr(instance, "output"), Attr(instance, "visits"), py::none());
  co_return result;
}

}  // namespace qo::mod::runtime::workflow::runtime
