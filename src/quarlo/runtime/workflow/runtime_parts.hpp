// The parts of the workflow runtime (quarlo.runtime.workflow.runtime) that its files share: the
// runtime's fields, the small readers and setters both use, who owns a run and the records a run
// starts from (runtime.cpp), and the runs themselves: execute, stream and resume
// (runtime_execution.cpp). Only the runtime's own files include this header.
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include <utility>

#include "bridge/bridge.hpp"
#include "bridge/object_keys.hpp"
#include "bridge/stepped_dict.hpp"
#include "quarlo/runtime/workflow/checkpoint.hpp"
#include "quarlo/runtime/workflow/contracts.hpp"
#include "quarlo/runtime/workflow/engine.hpp"

namespace qo::mod::runtime::workflow::runtime {
namespace py = pybind11;
namespace contracts = qo::mod::runtime::workflow::contracts;
namespace en = qo::mod::runtime::workflow::engine;
namespace cp = qo::mod::runtime::workflow::checkpoint;
using qo::py::Task;
using qo::py::Borrow;
using qo::py::DictItem;
using qo::py::Steal;
using qo::py::Truthy;

constexpr const char* kLogger = "quarlo.runtime.workflow.runtime";

// The tables by workflow id that only the runtime reads grow a few entries a run however many runs
// it holds (stepped_dict.hpp); `_instances`, `_controls` and `_tasks` are handed out as they are.
struct Runtime {
  py::object middleware, registry, checkpoint_manager, engine;
  py::dict instances, controls, tasks;
  qo::py::SteppedDict owners;    // workflow id -> (tenant_id, user_id) of the run
  py::set saves;                 // the last checkpoints of cancelled runs, until written
  qo::py::SteppedDict inflight;  // workflow id -> the task of the newest checkpoint write (stores that suspend)
  qo::py::SteppedDict last_ids;  // workflow id -> the id of the latest checkpoint this runtime wrote for the run

  int Traverse(visitproc visit, void* arg) const {
    for (const py::object* o : {&middleware, &registry, &checkpoint_manager, &engine}) Py_VISIT(o->ptr());
    Py_VISIT(instances.ptr());
    Py_VISIT(controls.ptr());
    Py_VISIT(tasks.ptr());
    Py_VISIT(saves.ptr());
    if (int r = owners.Traverse(visit, arg)) return r;
    if (int r = inflight.Traverse(visit, arg)) return r;
    return last_ids.Traverse(visit, arg);
  }
  void Clear() {
    // Every member emptied before any reference is dropped (at the end of the block).
    py::object held[] = {std::exchange(middleware, py::none()), std::exchange(registry, py::none()),
                         std::exchange(checkpoint_manager, py::none()), std::exchange(engine, py::none()),
                         std::exchange(instances, py::dict()), std::exchange(controls, py::dict()),
                         std::exchange(tasks, py::dict()), std::exchange(saves, py::set())};
    qo::py::SteppedDict gone[] = {qo::py::SteppedDict(std::move(owners)), qo::py::SteppedDict(std::move(inflight)),
                                  qo::py::SteppedDict(std::move(last_ids))};
  }
};

// The value filed under `key` in one of the runtime's tables, or null.
inline py::object RunItem(qo::py::SteppedDict& table, py::handle key) {
  return py::reinterpret_borrow<py::object>(table.Find(key.ptr()));
}

// A run is filed under the text of its workflow id (qo::py::TextKey) in every table of the runtime,
// and the store is handed that text too; the run's records keep the caller's own object.
using qo::py::TextKey;

inline Runtime& Of(py::handle self) { return qo::py::Self<Runtime>(self); }

// ---- small helpers (runtime.cpp) ------------------------------------------------------------

double Now();
py::object NowObj();
// obj.<name> = value, and obj.<name>.
void Set(py::handle obj, const char* name, py::handle value);
py::object Attr(py::handle obj, const char* name);
// Removes `key` from the dict when it is there.
void Pop(py::handle dict, py::handle key);
py::object Status(contracts::WorkflowStatus s);
// A fresh workflow id.
py::str NewId();
// mapping.get(key) of any mapping; null when absent.
py::object MapGet(py::handle mapping, const char* key);

// ---- tenancy (runtime.cpp) ------------------------------------------------------------------

// The tenant and user a run belongs to (None and None for a run the runtime does not hold).
struct Owner {
  py::object tenant_id, user_id;
};

Owner OwnerOf(Runtime& rt, py::handle workflow_id);
void SetOwner(Runtime& rt, py::handle workflow_id, py::handle tenant_id, py::handle user_id);
// True when a call for `tenant` (None: a system call) may see the run: a tenant sees its own runs.
bool Sees(Runtime& rt, py::handle workflow_id, py::handle tenant);
// The run's record and control as a call for `tenant` sees them: null when absent or another's.
py::object VisibleInstance(Runtime& rt, py::handle workflow_id, py::handle tenant);
py::object VisibleControl(Runtime& rt, py::handle workflow_id, py::handle tenant);

// ---- records (runtime.cpp) ------------------------------------------------------------------

// The request of a run the runtime starts itself (start, resume): the run's workflow id in its
// metadata, the default time-out and checkpoint interval.
py::object MakeRequest(py::handle workflow_name, py::handle input, py::handle workflow_id, py::handle tenant_id,
                       py::handle user_id);
// A fresh WorkflowInstance of the run, with nothing done yet; a null context stands for None.
py::object MakeInstance(py::handle workflow_id, py::handle name, py::handle version, contracts::WorkflowStatus status,
                        py::handle input, py::handle context, double now);

// ---- the runs (runtime_execution.cpp) -------------------------------------------------------

// runtime.execute(request, resume_from, resume_visits, on_event): through the middleware pipeline
// when it has members.
Task<py::object> Execute(py::object self, py::object request, py::object resume_from, py::object resume_visits,
                         py::object on_event);
// runtime._execute_impl: the run itself, without the middleware step.
Task<py::object> ExecuteImpl(py::object self, py::object request, py::object resume_from, py::object resume_visits,
                             py::object on_event);
// runtime.stream(request).
qo::py::AsyncGenerator<py::object> Stream(py::object self, py::object request);
// runtime.resume(workflow_id, input, tenant_id=...).
Task<py::object> Resume(py::object self, py::object workflow_id, py::object input, py::object tenant_id);

}  // namespace qo::mod::runtime::workflow::runtime
