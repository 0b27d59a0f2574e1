// quarlo.runtime.workflow.engine: the workflow engine and the run control.
//
// WorkflowEngine runs one workflow definition from its entry nodes to its end (run_loop.cpp), each
// node through its executor (found by node type) after the executor's validation, under the node's
// time-out and retry policy (node_steps.cpp), each finished node's output routed along its edges
// (routing.cpp). Its own state is three fields: the executor and router maps and the engine-wide
// batch size. A user's subclass is run through the methods it replaces: a compiled step stands in
// for a method only while the engine's class and the object leave that method as it is here.
//
// WorkflowControl carries the pause, resume and cancel signals of one run: an asyncio.Event that is
// set while the run may go on, and the cancelled flag. The run loop consults it between batches.
//
// Concurrency: event loop thread, GIL held. An engine keeps nothing of a run: several runs (nested
// map and sub-workflow runs too) go on at once on one engine and share only its three fields.
#include "quarlo/runtime/workflow/engine.hpp"

#include <climits>
#include <initializer_list>
#include <utility>

#include "bridge/eager_step.hpp"
#include "bridge/names.hpp"
#include "bridge/overrides.hpp"
#include "quarlo/runtime/workflow/engine_parts.hpp"

namespace qo::mod::runtime::workflow::engine {

namespace internal {
namespace {

// Gives the C++ `Emit` a Python-callable form: its completion becomes None. The parameters are
// taken by value because a coroutine keeps its parameters in its frame, so the callback and the
// chunk stay alive while the await is suspended.
Task<py::object> EmitTask(py::object on_event, py::object chunk) {
  co_await Emit(on_event, chunk);
  co_return py::none();
}

// Holds `self` by value for the same reason: the control must outlive a pause of any length, even
// when the caller drops its own reference meanwhile.
Task<py::object> ControlWait(py::object self) {
  co_await WaitIfPaused(self);
  co_return py::none();
}

// Builds a function whose qualified name and module are derived from `cls`, then stores it on the
// class under `name`.
py::object MakeStatic(py::handle cls, const char* name, py::handle impl, const char* params, const char* doc) {
  qo::py::QualifiedName qn = qo::py::NameIn(cls, name);
  py::object fn = qo::py::MakeEagerFunction(impl, name, qn.qualname.c_str(), qn.module.c_str(), params, doc);
  // A staticmethod hands the function back unbound, through the class or through an instance
  // alike, which is why the parameter lists passed to this helper have no `self`.
  py::object wrapped = Steal(PyStaticMethod_New(fn.ptr()));
  py::setattr(cls, name, wrapped);
  return wrapped;
}

// The bound method `name` of the engine when its class or the object replaced it, else null.
py::object Replaced(py::handle self, const char* name, std::initializer_list<const char*> stands_for) {
  // One replaced name in `stands_for` is enough to fail this test, so the list may be wider than
  // `name`: it holds each method whose replacement must turn the compiled shortcut off. The null
  // object means that the compiled step may be used.
  if (qo::py::KeepsOperations<Engine>(self, stands_for)) return py::object();
  return qo::py::Attr(self, name);
}

}  // namespace

// An empty slot in the result stands for the compiled step, a filled one for a bound method to
// call instead. For a subclass that replaces `route_edge` alone, the first test fails, `run_node`,
// `eligible` and `resolve_writes` come back null, and `route_edge` holds the subclass's method.
Overrides OverridesOf(py::handle self) {
  Overrides o;
  // One test over the union of the names checked below, so that an engine with nothing replaced
  // skips the four single tests. A name added to a slot below must be added here too, otherwise
  // its replacement goes unnoticed whenever it is the only one.
  if (qo::py::KeepsOperations<Engine>(
          self, {"_run_node", "execute_node", "_attempt", "route_edge", "_eligible", "_resolve_writes"})) {
    return o;
  }
  // `execute_node` and `_attempt` count here as well, since replacing either must keep the node
  // off the compiled path. With `_attempt` alone replaced, the slot is filled with `_run_node` as
  // found on the engine, which may still be the built-in one.
  o.run_node = Replaced(self, "_run_node", {"_run_node", "execute_node", "_attempt"});
  o.route_edge = Replaced(self, "route_edge", {"route_edge"});
  o.eligible = Replaced(self, "_eligible", {"_eligible"});
  o.resolve_writes = Replaced(self, "_resolve_writes", {"_resolve_writes"});
  return o;
}

// Tests `execute_node` alone: a replaced `_attempt` leaves this null and shows up in
// `AttemptOverride` instead, so each level of a node's run can be decided separately.
py::object ExecuteNodeOverride(py::handle self) { return Replaced(self, "execute_node", {"execute_node"}); }
py::object AttemptOverride(py::handle self) { return Replaced(self, "_attempt", {"_attempt"}); }

}  // namespace internal

using internal::Of;
using internal::Task;

bool IsEngine(py::handle obj) { return qo::py::IsUnpatched<internal::Engine>(obj); }

// Not a coroutine itself: it moves its references on and returns the implementation's task, with
// no second frame in between. It goes straight to the implementation and does not look up the
// engine's `execute_workflow` attribute.
Task<py::object> ExecuteWorkflow(py::object engine, py::object definition, py::object context, py::object control,
                                 py::object resume_from, py::object resume_visits, py::object on_event) {
  return internal::ExecuteWorkflowImpl(std::move(engine), std::move(definition), std::move(context), std::move(control),
                             std::move(resume_from), std::move(resume_visits), std::move(on_event));
}

Task<py::object> ExecuteNode(py::object engine, py::object node, py::object context, py::object on_event) {
  return internal::ExecuteNodeImpl(std::move(engine), std::move(node), std::move(context), std::move(on_event));
}

// The field is read directly only when `IsEngine` accepts the object. Any other engine is asked
// through its attribute, so that a subclass's own `_node_executors` is respected. Either way the
// caller gets the map itself and not a copy.
py::object Executors(py::handle engine) {
  if (IsEngine(engine)) return Of(engine).executors;
  return qo::py::Attr(engine, "_node_executors");
}

}  // namespace qo::mod::runtime::workflow::engine

namespace qo::modules {

void BindRuntimeWorkflowEngine(py::module_& m) {
  namespace en = qo::mod::runtime::workflow::engine::internal;
  m.doc() = "The workflow engine (batched run loop, node execution with retries and time-outs, edge routing) and "
            "the run control that pauses, resumes and cancels one run.";
  qo::py::ImportModule("quarlo.runtime.workflow.contracts");
  qo::py::ImportModule("quarlo.runtime.workflow.channels");
  qo::py::ImportModule("quarlo.runtime.workflow.state_machine");
  qo::py::ImportModule("quarlo.runtime.workflow.nodes.common");
  // The constructor below creates the three default routers from the classes of this module, so it
  // has to be loaded before an engine is made.
  qo::py::ImportModule("quarlo.runtime.workflow.edges");

  py::object chunk_cls = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kWorkflowChunk));
  py::object awaitable_none = qo::py::Imported(qo::py::ImportName::kTypingAwaitable)[py::none()];
  // `Callable` wants its argument types as a list and the result type beside it, hence the list
  // inside a tuple: the alias reads Callable[[chunk], Awaitable[None]].
  py::list params;
  params.append(chunk_cls);
  m.attr("EventCallback") =
      qo::py::Imported(qo::py::ImportName::kTypingCallable)[py::make_tuple(params, awaitable_none)];

  qo::py::DefAsync(m, "_emit", &en::EmitTask, "on_event, chunk",
                   "Hands the chunk to the callback and awaits it; does nothing when the callback is None. Errors of "
                   "the callback propagate (TypeError when it returns nothing awaitable).");

  // WorkflowControl.
  py::class_<en::Control> control(m, "WorkflowControl",
                                  "The pause, resume and cancel handle of one run; the run consults it between "
                                  "batches.",
                                  qo::py::GcMembers<en::Control, &en::Control::resume>());
  control.def(py::init([] {
    en::Control c;
    c.resume = qo::py::Imported(qo::py::ImportName::kAsyncioEvent)();
    // A new asyncio.Event starts clear, which here means paused. Without this call a fresh control
    // would hold its run at the first wait.
    c.resume.attr("set")();
    c.cancelled = false;
    return c;
  }));
  qo::py::DefPlainProperty(
      control, "_resume", [](py::object self) { return qo::py::Self<en::Control>(self).resume; },
      "The asyncio.Event that is set while the run may go on.");
  // The setter changes the flag alone and leaves the event as it is; `cancel` changes both, and
  // setting the event is what wakes a paused run.
  control.def_property(
      "cancelled", [](en::Control& c) { return c.cancelled; }, [](en::Control& c, bool v) { c.cancelled = v; },
      "True once the run is to stop; nothing sets it back.");
  // Worked out from the event at each read, so there is no second flag to keep in step. After
  // `cancel` it is false even if the run was paused before, because cancelling sets the event.
  control.def_property_readonly(
      "paused", [](en::Control& c) { return !qo::py::Truthy(c.resume.attr("is_set")()); },
      "True while the run is to wait (its flag is clear).");
  control.def(
      "pause", [](en::Control& c) { c.resume.attr("clear")(); }, "Holds the run at its next consultation.");
  control.def(
      "resume", [](en::Control& c) { c.resume.attr("set")(); }, "Lets the run go on; releases every waiter.");
  control.def(
      "cancel",
      [](en::Control& c) {
        // The flag goes first, so that a waiter released by the event finds the run already
        // cancelled.
        c.cancelled = true;
        c.resume.attr("set")();
      },
      "Marks the run cancelled and releases a paused run so that it sees it.");
  qo::py::DefAsync(control, "wait_if_paused", &en::ControlWait, "self",
                   "Returns at once while the run may go on, else when it is resumed or cancelled.");

  // WorkflowEngine.
  py::class_<en::Engine> engine(
      m, "WorkflowEngine",
      "Runs workflow graphs: ready nodes in batches, finished nodes routed along their "
      "edges, with visit limits, retries, time-outs and run events.",
      qo::py::GcMembers<en::Engine, &en::Engine::executors, &en::Engine::routers, &en::Engine::max_concurrency>());
  engine.def(py::init([](py::object node_executors, py::object edge_routers, py::object max_concurrency) {
               // With LLONG_MIN as the lower limit, zero and negative numbers pass. The check
               // comes before anything is built, so a rejected value leaves no half-made engine.
               qo::py::CheckCount(max_concurrency, "max_concurrency", LLONG_MIN, true);  // None or 0: the definition's own
               en::Engine e;
               // A non-empty map is shared with the caller, and later changes to it are seen by
               // the engine. None or an empty map is replaced by a new dict, so entries the caller
               // afterwards adds to its own empty dict do not reach the engine.
               e.executors = (!node_executors.is_none() && qo::py::Truthy(node_executors)) ? node_executors
                                                                                            : py::object(py::dict());
               // Unlike the executors, only None brings in the defaults. An empty map is kept as
               // given and means that no edge type has a router, in which case edges follow the
               // output's success.
               if (edge_routers.is_none()) {
                 using qo::py::ImportName;
                 py::dict routers;
                 for (ImportName cls : {ImportName::kWorkflowSuccessEdge, ImportName::kWorkflowFailureEdge,
                                        ImportName::kWorkflowConditionEdge}) {
                   py::object router = qo::py::Imported(cls)();
                   // The key is read from the router's own `type`, so the SuccessEdge instance
                   // lands under "success", and likewise "failure" and "condition". Each engine
                   // built this way has its own router instances.
                   routers[qo::py::Attr(router, "type")] = router;
                 }
                 e.routers = routers;
               } else {
                 e.routers = edge_routers;
               }
               e.max_concurrency = max_concurrency;
               return e;
             }),
             py::arg("node_executors") = py::none(), py::arg("edge_routers") = py::none(),
             py::arg("max_concurrency") = py::none());
  engine.def_property_readonly(
      "_node_executors", [](en::Engine& e) { return e.executors; }, "Node type -> executor (shared, not copied).");
  engine.def_property_readonly(
      "_edge_routers", [](en::Engine& e) { return e.routers; }, "Edge type -> router (shared, not copied).");
  engine.def_property_readonly(
      "_max_concurrency", [](en::Engine& e) { return e.max_concurrency; },
      "The engine-wide batch size when a definition sets none; None, 0 or negative: no cap.");

  qo::py::DefAsync(engine, "execute_workflow", &en::ExecuteWorkflowImpl,
                   "self, definition, context, control=None, resume_from=None, resume_visits=None, on_event=None",
                   "Runs the definition in the context from its entry nodes to its end and returns the "
                   "WorkflowResult. Rejected definitions, node failures and the visit budget are reported in the "
                   "result; errors of the callback, routers and reducers propagate.");
  // The names registered here and below are the strings that `OverridesOf`, `ExecuteNodeOverride`
  // and `AttemptOverride` test and look up. A method renamed in one place only would no longer be
  // matched with its replacement.
  en::MakeStatic(engine, "_eligible",
                 qo::py::MakeFast("_eligible",
                                  [](py::handle t, py::handle n, py::handle v, py::handle q) {
                                    return en::Eligible(t, n, v, q);
                                  }),
                 "target, nodes_by_name, visits, queued",
                 "True when the target is a node of the graph, not queued, and below its max_visits.");
  en::MakeStatic(engine, "_resolve_writes",
                 qo::py::MakeFast("_resolve_writes",
                                  [](py::handle n, py::handle w, py::handle c) {
                                    return py::object(en::ResolveWrites(n, w, c));
                                  }),
                 "name, writes, context",
                 "(resolved writes, None), or (None, failed NodeOutput) when writes is not a dict or holds an "
                 "unresolvable reference.");
  qo::py::DefAsync(engine, "_run_node", &en::RunNode, "self, node, context, node_states, on_event",
                   "Runs one node and records its end state in node_states; never raises for a node's ordinary "
                   "error.");
  qo::py::DefAsync(engine, "execute_node", &en::ExecuteNodeImpl, "self, node, context, on_event=None",
                   "Runs one node through its executor: validation, time-out and retries with back-off; its "
                   "NodeOutput.");
  qo::py::DefAsync(engine, "_attempt", &en::Attempt, "self, executor, node, context",
                   "One run of the executor under the node's time-out; errors become a failed NodeOutput.");
  engine.def(
      "register_executor",
      [](en::Engine& e, py::object executor) {
        // A reference of its own keeps the map alive while reading `node_type` or storing the
        // entry runs Python code.
        py::object executors = e.executors;
        // Writes into the shared map: when the engine was built with a non-empty map, the caller
        // and other engines holding that map see the new executor too. `node_type` is read once,
        // so changing it later does not move the entry.
        qo::py::SetItem(executors, qo::py::Attr(executor, "node_type"), executor);
      },
      py::arg("executor"), "Stores the executor under its node_type, replacing one stored there.");
  qo::py::DefAsync(engine, "route_edge", &en::RouteEdge, "self, edge, node_output, context",
                   "Whether the edge fires for the node output: its router's answer, or the output's success when "
                   "the edge type has no router.");
  // `_emit` is left out, so a star import does not bring it in, though it stays reachable as a
  // module attribute.
  m.attr("__all__") = py::list(py::make_tuple("WorkflowEngine", "WorkflowControl", "EventCallback"));
}

}  // namespace qo::modules
