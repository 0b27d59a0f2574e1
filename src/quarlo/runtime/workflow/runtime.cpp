// quarlo.runtime.workflow.runtime: WorkflowRuntime, the front of the workflow area. It keeps a
// catalogue of definitions (its registry), runs requests in the foreground (`execute`, through the
// middleware pipeline when it has members), in the background (`start`) or as a stream of events
// (`stream`), pauses, resumes and cancels runs by workflow id, and checkpoints every run after each
// completed node and at its end. A run that ended waiting is re-run from its record, or from its
// latest checkpoint, with new input (`resume`).
//
// Run bookkeeping: `_instances` (workflow id -> WorkflowInstance, kept for the life of the runtime),
// `_controls` (workflow id -> WorkflowControl while a run executes) and `_tasks` (workflow id -> the
// background task of a started run until it ends; the strong reference that keeps it alive). These
// and the tables only the runtime reads file a run under its id's text, taken where the id comes in
// (a str subclass and its plain twin name one run), while the run's records keep the caller's object.
//
// Tenancy: a run belongs to the tenant and user of the request that started it. Its checkpoints
// keep both (the store files them under the tenant, the state carries "tenant_id" and "user_id"),
// and a resumed run gets them back. The commands and the status query take `tenant_id`: one that
// names a tenant acts only on that tenant's runs, and another tenant's run is answered as if it did
// not exist; one without a tenant is a system operation.
//
// A run whose task is cancelled ends CANCELLED in its record and in a last checkpoint, saved in
// the background so that the cancellation is not held up by the store. Once a run is cancelled (its
// task, or the cancel command), its writes never land after a later writer of the same run (a later
// runtime, in this process or another): on a store whose save_checkpoint_if_latest is the same code
// as its save_checkpoint, each write of a run is made only while the run's latest checkpoint is
// still the last one this runtime wrote for it, or, before it wrote any, the one that was latest
// when the run began here (taken from the store for a workflow id the caller gave), checked by the
// store in the same step as the write. A run still going on writes after another writer that came
// first, unless that writer's state is a completed run's: a cancelled run's write, and every write
// of a run that found another's completed state, gives way; such a run that completes is told the
// stored completed run (its result and record take its output and checkpoint id, and the result's
// metadata holds "completed_elsewhere"). The in-memory store never suspends, so
// there the last checkpoint is written at the cancellation itself. Any other store (one of the
// plain interface, or a subclass that overrides save_checkpoint and inherits the parent's
// save_checkpoint_if_latest) gets save_checkpoint, its writes in order within the runtime, and
// nothing more.
//
// Files: this one holds the runs the runtime knows and the reads of them (the bookkeeping above,
// who owns a run, the records a run starts from, the commands start, pause and cancel, the status
// query, the catalogue) and the bindings; runtime_execution.cpp the runs themselves (execute,
// stream and resume, a run's checkpoints and the rule by which its writes give way);
// runtime_parts.hpp what the two share.
//
// Concurrency: event loop thread, GIL held; no locks. A run is one task; background runs and
// streams own theirs.
#include <utility>

#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "lib/telemetry/clock.hpp"
#include "lib/telemetry/ids.hpp"
#include "quarlo/runtime/workflow/checkpoint.hpp"
#include "quarlo/runtime/workflow/contracts.hpp"
#include "quarlo/runtime/workflow/engine.hpp"
#include "quarlo/runtime/workflow/runtime_parts.hpp"

namespace qo::mod::runtime::workflow::runtime {

namespace {

// Classes this module makes, from the workflow modules (leaked at bind time).
struct Classes {
  PyObject *registry, *memory_store, *engine, *agent, *tool, *memory, *knowledge, *prompt, *model, *decision, *approval, *map, *subworkflow;
};
Classes g_cls{};

py::object Make(PyObject* cls) { return py::reinterpret_borrow<py::object>(cls); }

}  // namespace

double Now() { return qo::telemetry::NowUnixSeconds(); }
py::object NowObj() { return py::float_(Now()); }

void Set(py::handle obj, const char* name, py::handle value) {
  if (PyObject_SetAttr(obj.ptr(), qo::py::Name(name), value.ptr()) < 0) throw py::error_already_set();
}
py::object Attr(py::handle obj, const char* name) { return qo::py::Attr(obj, name); }

void Pop(py::handle dict, py::handle key) {
  if (PyDict_Contains(dict.ptr(), key.ptr()) == 1 && PyDict_DelItem(dict.ptr(), key.ptr()) < 0) {
    throw py::error_already_set();
  }
}

py::object Status(contracts::WorkflowStatus s) { return qo::py::ToPython(s); }

py::str NewId() { return qo::py::FromUtf8(qo::telemetry::NewUuid4()); }

// mapping.get(key) of any mapping; null when absent.
py::object MapGet(py::handle mapping, const char* key) {
  if (mapping.is_none()) return py::object();
  if (PyDict_Check(mapping.ptr())) return DictItem(mapping, qo::py::Name(key));
  py::object v = Attr(mapping, "get")(py::str(key));
  return v.is_none() ? py::object() : v;
}

// ---- tenancy ----------------------------------------------------------------------------------

Owner OwnerOf(Runtime& rt, py::handle workflow_id) {
  py::object owner = RunItem(rt.owners, workflow_id);
  if (!owner) return {py::none(), py::none()};
  return {Borrow(PyTuple_GET_ITEM(owner.ptr(), 0)), Borrow(PyTuple_GET_ITEM(owner.ptr(), 1))};
}

void SetOwner(Runtime& rt, py::handle workflow_id, py::handle tenant_id, py::handle user_id) {
  rt.owners.Set(workflow_id.ptr(), py::make_tuple(tenant_id, user_id).ptr());
}

// True when a call for `tenant` (None: a system call) may see the run: a tenant sees its own runs.
bool Sees(Runtime& rt, py::handle workflow_id, py::handle tenant) {
  return tenant.is_none() || qo::py::Equal(OwnerOf(rt, workflow_id).tenant_id, tenant);
}

// The run's record and control as a call for `tenant` sees them: null when absent or another's.
py::object VisibleInstance(Runtime& rt, py::handle workflow_id, py::handle tenant) {
  py::object instance = DictItem(rt.instances, workflow_id);
  return instance && Sees(rt, workflow_id, tenant) ? instance : py::object();
}
py::object VisibleControl(Runtime& rt, py::handle workflow_id, py::handle tenant) {
  py::object control = DictItem(rt.controls, workflow_id);
  return control && Sees(rt, workflow_id, tenant) ? control : py::object();
}

py::object MakeRequest(py::handle workflow_name, py::handle input, py::handle workflow_id, py::handle tenant_id,
                       py::handle user_id) {
  contracts::WorkflowRequest r;
  r.workflow_name = Borrow(workflow_name.ptr());
  r.workflow_version = py::none();
  r.input = Borrow(input.ptr());
  r.user_id = Borrow(user_id.ptr());
  r.session_id = py::none();
  r.tenant_id = Borrow(tenant_id.ptr());
  r.timeout = py::float_(600.0);
  r.checkpoint_interval = py::float_(30.0);
  py::dict md;
  md["workflow_id"] = workflow_id;
  r.metadata = md;
  return qo::py::NewInstance(std::move(r));
}

py::object MakeInstance(py::handle workflow_id, py::handle name, py::handle version, contracts::WorkflowStatus status,
                        py::handle input, py::handle context, double now) {
  contracts::WorkflowInstance in;
  in.workflow_id = Borrow(workflow_id.ptr());
  in.workflow_name = Borrow(name.ptr());
  in.workflow_version = Borrow(version.ptr());
  in.status = Status(status);
  in.input = Borrow(input.ptr());
  in.output = py::dict();
  in.node_states = py::dict();
  in.channels = py::dict();
  in.visits = py::dict();
  in.context = Borrow(context ? context.ptr() : Py_None);
  in.checkpoint_id = py::none();
  in.created_at = py::float_(now);
  in.updated_at = py::float_(now);
  in.completed_at = py::none();
  in.error = py::none();
  in.metadata = py::dict();
  return qo::py::NewInstance(std::move(in));
}

namespace {

// ---- commands -------------------------------------------------------------------------------

// Marks the instance of a background run that ended with an error failed, with the error recorded,
// and logs it: otherwise the run would stay RUNNING and its error reach no one.
void BackgroundDone(py::object self, py::object workflow_id, py::object task) {
  Pop(Of(self).tasks, workflow_id);
  if (Truthy(Attr(task, "cancelled")())) {
    // Cancelled before it began: the run never ran, and says so.
    py::object instance = DictItem(Of(self).instances, workflow_id);
    if (instance && qo::py::Equal(Attr(instance, "status"), Status(contracts::WorkflowStatus::kQueued))) {
      Set(instance, "status", Status(contracts::WorkflowStatus::kCancelled));
      Set(instance, "updated_at", NowObj());
    }
    return;
  }
  py::object error = Attr(task, "exception")();
  if (error.is_none()) return;
  py::object instance = DictItem(Of(self).instances, workflow_id);
  if (instance) {
    contracts::WorkflowError err;
    err.code = py::str("WORKFLOW_ERROR");
    err.message = Steal(PyObject_Str(error.ptr()));
    err.node_name = py::none();
    py::dict details;
    details["type"] = py::str(Py_TYPE(error.ptr())->tp_name);
    err.details = details;
    Set(instance, "status", Status(contracts::WorkflowStatus::kFailed));
    Set(instance, "error", qo::py::NewInstance(std::move(err)));
    Set(instance, "updated_at", NowObj());
  }
  qo::py::LogWarning(kLogger, "background workflow run %s failed: %r", workflow_id, error);
}

Task<py::object> Start(py::object self, py::object workflow_name, py::object input, py::object tenant_id,
                       py::object user_id) {
  py::object tenant = cp::TenantArg(tenant_id);
  py::object looking_up = Attr(Of(self).registry, "get")(workflow_name);
  py::object definition = co_await qo::py::Await(std::move(looking_up));
  if (definition.is_none()) qo::py::Raise(qo::py::Imported(qo::py::ImportName::kWorkflowNotFoundError), workflow_name);
  py::str workflow_id = NewId();
  const double now = Now();
  const bool given = !input.is_none() && Truthy(input);
  py::object instance_input = given ? input : py::object(py::dict());
  py::object request_input = given ? input : py::object(py::dict());
  py::object instance = MakeInstance(workflow_id, workflow_name, Attr(definition, "version"),
                                     contracts::WorkflowStatus::kQueued, instance_input, py::handle(), now);
  Set(instance, "context", py::none());
  Of(self).instances[workflow_id] = instance;
  SetOwner(Of(self), workflow_id, tenant, user_id);
  py::object request = MakeRequest(workflow_name, request_input, workflow_id, tenant, user_id);
  py::object loop = qo::py::Imported(qo::py::ImportName::kAsyncioGetRunningLoop)();
  py::object task = Attr(loop, "create_task")(
      Execute(self, request, py::none(), py::none(), py::none()).ToPython("execute"));
  Of(self).tasks[workflow_id] = task;
  task.attr("add_done_callback")(
      py::cpp_function([self, workflow_id](py::object t) { BackgroundDone(self, workflow_id, std::move(t)); }));
  co_return instance;
}

py::object Pause(py::handle self, py::handle workflow_id, py::handle tenant_id) {
  py::object tenant = cp::TenantArg(tenant_id);
  py::object key = TextKey(workflow_id);
  py::object control = VisibleControl(Of(self), key, tenant);
  if (control) Attr(control, "pause")();
  py::object instance = VisibleInstance(Of(self), key, tenant);
  if (instance && qo::py::Equal(Attr(instance, "status"), Status(contracts::WorkflowStatus::kRunning))) {
    Set(instance, "status", Status(contracts::WorkflowStatus::kPaused));
    Set(instance, "updated_at", NowObj());
  }
  return py::none();
}

py::object Cancel(py::handle self, py::handle workflow_id, py::handle tenant_id) {
  py::object control = VisibleControl(Of(self), TextKey(workflow_id), cp::TenantArg(tenant_id));
  if (control) Attr(control, "cancel")();
  return py::none();
}

Task<py::object> GetStatus(py::object self, py::object workflow_id, py::object tenant_id) {
  py::object instance = VisibleInstance(Of(self), TextKey(workflow_id), cp::TenantArg(tenant_id));
  if (instance) co_return instance;
  py::object looking_up = Attr(Of(self).registry, "get")(workflow_id);
  py::object found = co_await qo::py::Await(std::move(looking_up));
  co_return found;
}

Task<py::object> RegisterWorkflow(py::object self, py::object definition) {
  py::object registering = Attr(Of(self).registry, "register")(definition);
  co_await qo::py::Await(std::move(registering));
  co_return py::none();
}

Task<py::object> Definition(py::object self, py::object name, py::object version) {
  py::object looking_up = Attr(Of(self).registry, "get")(name, version);
  py::object found = co_await qo::py::Await(std::move(looking_up));
  co_return found;
}

Task<py::object> Definitions(py::object self, py::object tag, py::object category, py::object enabled) {
  py::object listing =
      Attr(Of(self).registry, "list_workflows")(py::arg("tag") = tag, py::arg("category") = category,
                                               py::arg("enabled") = enabled);
  py::object found = co_await qo::py::Await(std::move(listing));
  co_return found;
}

Runtime Construct(py::object registry, py::object checkpoint_manager, py::object engine, py::object provider,
                  py::object agents, py::object tools, py::object models, py::object prompts, py::object memory_store,
                  py::object memory_search, py::object memory, py::object knowledge, py::object middleware) {
  Runtime rt;
  rt.middleware = middleware;
  rt.registry = Truthy(registry) ? registry : Make(g_cls.registry)();
  rt.checkpoint_manager =
      Truthy(checkpoint_manager) ? checkpoint_manager : Make(g_cls.memory_store)();
  if (Truthy(engine)) {
    rt.engine = engine;
  } else {
    py::dict executors;
    executors["agent"] = Make(g_cls.agent)(py::arg("agents") = agents);
    executors["tool"] = Make(g_cls.tool)(py::arg("tools") = tools);
    executors["memory"] = Make(g_cls.memory)(py::arg("memory") = memory, py::arg("store") = memory_store,
                                             py::arg("search") = memory_search);
    executors["knowledge"] = Make(g_cls.knowledge)(py::arg("knowledge") = knowledge);
    executors["prompt"] = Make(g_cls.prompt)(py::arg("prompts") = prompts);
    executors["model"] = Make(g_cls.model)(py::arg("provider") = provider, py::arg("models") = models);
    executors["decision"] = Make(g_cls.decision)();
    executors["human_approval"] = Make(g_cls.approval)();
    rt.engine = Make(g_cls.engine)(py::arg("node_executors") = executors);
  }
  py::object executors = en::Executors(rt.engine);
  if (!qo::py::Truthy(Steal(PyObject_CallMethodOneArg(executors.ptr(), qo::py::Name("__contains__"),
                                                      py::str("map").ptr())))) {
    Attr(rt.engine, "register_executor")(Make(g_cls.map)(py::arg("engine") = rt.engine));
  }
  if (!qo::py::Truthy(Steal(PyObject_CallMethodOneArg(executors.ptr(), qo::py::Name("__contains__"),
                                                      py::str("subworkflow").ptr())))) {
    Attr(rt.engine, "register_executor")(
        Make(g_cls.subworkflow)(py::arg("engine") = rt.engine, py::arg("registry") = rt.registry));
  }
  return rt;
}

}  // namespace
}  // namespace qo::mod::runtime::workflow::runtime

namespace qo::modules {

void BindRuntimeWorkflowRuntime(py::module_& m) {
  namespace rn = qo::mod::runtime::workflow::runtime;
  m.doc() = "The workflow runtime: the catalogue of workflow definitions and the runs of them (foreground, "
            "background and streamed), with pause, resume and cancel by workflow id and checkpoints.";
  qo::py::ImportModule("quarlo.runtime.workflow.contracts");
  qo::py::ImportModule("quarlo.runtime.workflow.checkpoint");
  using qo::py::ImportName;
  auto keep = [](ImportName name) { return qo::py::Imported(name).inc_ref().ptr(); };
  rn::g_cls = rn::Classes{keep(ImportName::kInMemoryWorkflowRegistry),
                          keep(ImportName::kInMemoryCheckpointManager),
                          keep(ImportName::kWorkflowEngine),
                          keep(ImportName::kWorkflowAgentNode),
                          keep(ImportName::kWorkflowToolNode),
                          keep(ImportName::kWorkflowMemoryNode),
                          keep(ImportName::kWorkflowKnowledgeNode),
                          keep(ImportName::kWorkflowPromptNode),
                          keep(ImportName::kWorkflowModelNode),
                          keep(ImportName::kWorkflowDecisionNode),
                          keep(ImportName::kWorkflowHumanApprovalNode),
                          keep(ImportName::kWorkflowMapNode),
                          keep(ImportName::kWorkflowSubworkflowNode)};

  py::class_<rn::Runtime> cls(
      m, "WorkflowRuntime",
      "Registers workflow definitions and runs them: in the foreground, in the background "
      "or as a stream of events, with pause, resume and cancel by workflow id and a "
      "checkpoint after every completed node and at the end of each run. The runtime keeps "
      "every run's instance for its own life: build one per unit of work in a long-running "
      "service, with SQLite checkpoints, and resume waiting runs from them.",
      qo::py::GcType<rn::Runtime>());
  cls.def(py::init(&rn::Construct), py::arg("registry") = py::none(), py::arg("checkpoint_manager") = py::none(),
          py::arg("engine") = py::none(), py::arg("provider") = py::none(), py::arg("agents") = py::none(),
          py::arg("tools") = py::none(), py::arg("models") = py::none(), py::arg("prompts") = py::none(),
          py::arg("memory_store") = py::none(), py::arg("memory_search") = py::none(), py::arg("memory") = py::none(),
          py::arg("knowledge") = py::none(), py::arg("middleware") = py::none());
  cls.def_property_readonly("_middleware", [](rn::Runtime& r) { return r.middleware; });
  cls.def_property_readonly("_registry", [](rn::Runtime& r) { return r.registry; });
  cls.def_property_readonly("_checkpoint_manager", [](rn::Runtime& r) { return r.checkpoint_manager; });
  cls.def_property_readonly("_engine", [](rn::Runtime& r) { return r.engine; });
  cls.def_property_readonly("_instances", [](rn::Runtime& r) { return r.instances; });
  cls.def_property_readonly("_controls", [](rn::Runtime& r) { return r.controls; });
  cls.def_property_readonly("_tasks", [](rn::Runtime& r) { return r.tasks; });
  cls.def_property_readonly("_saves", [](rn::Runtime& r) { return r.saves; },
                            "The last checkpoints of cancelled runs still being written (tasks).");

  qo::py::DefAsync(cls, "execute", &rn::Execute, "self, request, resume_from=None, resume_visits=None, on_event=None",
                   "Runs the request to its end (through the middleware pipeline when it has members) and returns "
                   "its WorkflowResult, with the id of the run's final checkpoint. WorkflowNotFoundError when no "
                   "definition is registered under the name; ValueError when the request's workflow id belongs to "
                   "another tenant's run; a run over its time-out returns a FAILED result, a cancelled one ends "
                   "CANCELLED. When another runtime completed the same run first and this completion gave way, the "
                   "result is that run as stored (its output and checkpoint id), with "
                   "metadata[\"completed_elsewhere\"] True.");
  qo::py::DefAsync(cls, "_execute_impl", &rn::ExecuteImpl,
                   "self, request, resume_from=None, resume_visits=None, on_event=None",
                   "The run of `execute` without the middleware step.");
  py::object stream_impl = qo::py::MakeFast("stream", [](py::object self, py::object request) {
    return rn::Stream(std::move(self), std::move(request)).ToPython("stream");
  });
  qo::py::DefFunction(cls, "stream", stream_impl, "self, request",
                      "Runs the request when first iterated and yields its WorkflowChunk events as they happen; "
                      "closing the stream early cancels the run.");
  qo::py::DefAsync(cls, "start", &rn::Start, "self, workflow_name, input=None, *, tenant_id=None, user_id=None",
                   "Queues a run in the background, as a run of the tenant and user, and returns its live "
                   "WorkflowInstance at once.");
  qo::py::DefAsyncImmediate(cls, "pause", qo::py::MakeFast("pause", &rn::Pause), "self, workflow_id, *, tenant_id=None",
                            "Holds an executing run before its next batch; its instance shows PAUSED. With a "
                            "tenant, only that tenant's runs.");
  qo::py::DefAsync(cls, "resume", &rn::Resume, "self, workflow_id, input=None, *, tenant_id=None",
                   "Lets a paused run go on (None), or re-runs a WAITING run from its record or latest checkpoint "
                   "with `input` laid over its input, as its own tenant and user (that run's WorkflowResult); None "
                   "otherwise. With a tenant, only that tenant's runs. A run the runtime does not hold is rebuilt "
                   "from its latest checkpoint and kept, whatever its status: for a run a killed process left "
                   "RUNNING, resume answers None, and execute() with the run's workflow_id in the request metadata "
                   "and resume_from=<rebuilt>.output, resume_visits=<rebuilt>.visits then goes on from the last "
                   "completed node with the channels kept.");
  qo::py::DefAsyncImmediate(cls, "cancel", qo::py::MakeFast("cancel", &rn::Cancel), "self, workflow_id, *, tenant_id=None",
                            "Stops an executing run before its next batch; it ends CANCELLED. With a tenant, only "
                            "that tenant's runs.");
  qo::py::DefAsync(cls, "get_status", &rn::GetStatus, "self, workflow_id, *, tenant_id=None",
                   "The run's live WorkflowInstance (with a tenant, only that tenant's runs); else the latest "
                   "definition registered under that name; else None.");
  qo::py::DefAsync(cls, "register_workflow", &rn::RegisterWorkflow, "self, definition",
                   "Files the definition in the catalogue, replacing one of the same name and version. The "
                   "definition is taken as it stands: edges naming no node, edge types without a router and node "
                   "types without an executor are not refused (see WorkflowDefinition for what they do to a run).");
  qo::py::DefAsync(cls, "definition", &rn::Definition, "self, name, version=None",
                   "The definition registered last under the name (or under name and version), or None.");
  qo::py::DefAsync(cls, "definitions", &rn::Definitions, "self, tag=None, category=None, enabled=True",
                   "One WorkflowDescriptor per registered name, narrowed by tag, category and enabled.");
  qo::py::DefAsyncImmediate(cls, "health_check", qo::py::MakeFast("health_check", [](py::handle) { return true; }),
                            "self", "True.");
  m.attr("__all__") = py::list(py::make_tuple("WorkflowRuntime"));
}

}  // namespace qo::modules
