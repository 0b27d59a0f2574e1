// quarlo.runtime.workflow.engine: the workflow engine and the run control.
//
// WorkflowEngine runs one workflow definition from its entry nodes to its end: ready nodes run in
// batches (all of a batch at once: each node starts in batch order and runs until it first waits,
// as asyncio's eager tasks do, and the nodes that wait are gathered; results are taken in batch
// order), each finished node's output is routed along its outgoing edges so that further nodes
// become ready, visit counts end loops, and the run reports its progress as WorkflowChunk events to
// the caller's asynchronous callback. One node runs through its executor (found by node type) after the
// executor's validation, under the node's time-out (asyncio.wait_for, so an expiry cancels the
// executor), retried with exponential back-off (asyncio.sleep) while it fails. Node failures and
// rejected definitions come back as data; errors of callbacks, routers and reducers reach the
// caller, and cancellation always passes through.
//
// WorkflowControl carries the pause, resume and cancel signals of one run: an asyncio.Event that is
// set while the run may go on, and the cancelled flag. The run loop consults it between batches.
//
// Concurrency: event loop thread, GIL held. An engine keeps nothing of a run: several runs (nested
// map and sub-workflow runs too) go on at once on one engine and share only its three fields.
#include "quarlo/runtime/workflow/engine.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/retry.hpp"
#include "bridge/names.hpp"
#include "lib/telemetry/clock.hpp"
#include "quarlo/runtime/workflow/channels.hpp"
#include "quarlo/runtime/workflow/contracts.hpp"
#include "quarlo/runtime/workflow/edges.hpp"
#include "quarlo/runtime/workflow/nodes/common.hpp"

namespace qo::mod::runtime::workflow::engine {

namespace {

namespace c = qo::mod::runtime::workflow::contracts;
namespace common = qo::mod::runtime::workflow::nodes::common;
namespace edges = qo::mod::runtime::workflow::edges;
using qo::py::Task;

struct Engine {
  py::object executors;        // node type -> executor; possibly the caller's own map
  py::object routers;          // edge type -> router; possibly the caller's own map
  py::object max_concurrency;  // int or None, unchecked
};

struct Control {
  py::object resume;  // asyncio.Event: set while the run may go on
  bool cancelled = false;
};

PyTypeObject* g_engine_type = nullptr;
PyTypeObject* g_control_type = nullptr;

using qo::py::Steal;

using qo::py::Borrow;

double Now() { return qo::telemetry::NowUnixSeconds(); }

using qo::py::Truthy;

// A field of a workflow record: from the C++ record for the exact bound class, else by attribute.
template <class T>
py::object Field(py::handle obj, const T* rec, py::object T::*member, const char* name) {
  if (rec != nullptr) return rec->*member;
  return qo::py::Attr(obj, name);
}

py::object NodeField(py::handle n, py::object c::NodeDefinition::*m, const char* name) {
  return Field(n, c::AsNode(n), m, name);
}
py::object EdgeField(py::handle e, py::object c::EdgeDefinition::*m, const char* name) {
  return Field(e, c::AsEdge(e), m, name);
}
py::object WorkflowField(py::handle w, py::object c::WorkflowDefinition::*m, const char* name) {
  return Field(w, c::AsWorkflow(w), m, name);
}
py::object OutField(py::handle o, py::object c::NodeOutput::*m, const char* name) {
  return Field(o, c::AsNodeOutput(o), m, name);
}
py::object CtxField(py::handle x, py::object c::WorkflowContext::*m, const char* name) {
  return Field(x, c::AsContext(x), m, name);
}

void SetAttr(py::handle obj, const char* name, py::handle value) {
  if (PyObject_SetAttr(obj.ptr(), qo::py::Name(name), value.ptr()) < 0) throw py::error_already_set();
}

using qo::py::MappingItem;

// The C++ record of a node state the engine made itself (the exact bound class), so that the run
// loop writes and reads its fields without a descriptor call; null for anything else, which is
// written by attribute.
c::NodeState* StateRecord(py::handle state) {
  return const_cast<c::NodeState*>(qo::py::AsExactly<c::NodeState>(state));
}

void SetStateField(py::handle state, c::NodeState* rec, py::object c::NodeState::*member, const char* name,
                   py::object value) {
  if (rec != nullptr) {
    // A record left untracked while it held only atomic values must be seen by the collector once
    // it holds a container, as the field's own setter sees to.
    const bool container = PyObject_IS_GC(value.ptr());
    rec->*member = std::move(value);
    if (container) qo::py::TrackAgain(state);
  } else {
    SetAttr(state, name, value);
  }
}

void SetItem(py::handle mapping, py::handle key, py::handle value) {
  int rc = PyDict_Check(mapping.ptr()) ? PyDict_SetItem(mapping.ptr(), key.ptr(), value.ptr())
                                       : PyObject_SetItem(mapping.ptr(), key.ptr(), value.ptr());
  if (rc < 0) throw py::error_already_set();
}

using qo::py::Contains;

py::object Format(const char* fmt, py::handle a) { return Steal(PyUnicode_FromFormat(fmt, a.ptr())); }

py::object Status(c::WorkflowStatus s) { return qo::py::ToPython(s); }
py::object NodeStatusOf(c::NodeStatus s) { return qo::py::ToPython(s); }

py::object MakeChunk(const char* event_type, py::handle workflow_id, py::handle node_name, py::handle status,
                     py::handle node_status, py::handle output, py::handle error) {
  c::WorkflowChunk ch;
  ch.event_type = Borrow(qo::py::Name(event_type));
  ch.workflow_id = Borrow(workflow_id.ptr());
  ch.node_name = Borrow(node_name ? node_name.ptr() : Py_None);
  ch.status = Borrow(status ? status.ptr() : Py_None);
  ch.node_status = Borrow(node_status ? node_status.ptr() : Py_None);
  ch.output = Borrow(output ? output.ptr() : Py_None);
  ch.error = Borrow(error ? error.ptr() : Py_None);
  ch.timestamp = py::float_(Now());
  return qo::py::NewInstance(std::move(ch));
}

py::object MakeChunkFrom(py::handle event_type, py::handle workflow_id, py::handle node_name, py::handle status) {
  c::WorkflowChunk ch;
  ch.event_type = Borrow(event_type.ptr());
  ch.workflow_id = Borrow(workflow_id.ptr());
  ch.node_name = Borrow(node_name ? node_name.ptr() : Py_None);
  ch.status = Borrow(status.ptr());
  ch.node_status = py::none();
  ch.output = py::none();
  ch.error = py::none();
  ch.timestamp = py::float_(Now());
  return qo::py::NewInstance(std::move(ch));
}

py::object MakeState(py::handle name, c::NodeStatus status, py::handle started_at) {
  c::NodeState st;
  st.node_name = Borrow(name.ptr());
  st.status = NodeStatusOf(status);
  st.output = py::none();
  st.started_at = Borrow(started_at ? started_at.ptr() : Py_None);
  st.completed_at = py::none();
  st.retry_count = py::int_(0);
  st.error = py::none();
  return qo::py::NewInstance(std::move(st));
}

py::object MakeUsage(Py_ssize_t executed, double duration_ms) {
  c::WorkflowUsage u;
  u.total_nodes_executed = py::int_(executed);
  u.total_duration_ms = py::float_(duration_ms);
  u.total_tokens = py::int_(0);
  u.total_cost = py::float_(0.0);
  u.node_usage = py::dict();
  return qo::py::NewInstance(std::move(u));
}

py::object MakeError(const char* code, py::handle message) {
  c::WorkflowError e;
  e.code = py::str(code);
  e.message = Borrow(message.ptr());
  e.node_name = py::none();
  e.details = py::dict();
  return qo::py::NewInstance(std::move(e));
}

struct Counts {
  Py_ssize_t executed = 0, succeeded = 0, failed = 0, skipped = 0;
};

py::object MakeResult(py::handle definition, py::object output, c::WorkflowStatus status, const Counts& n,
                      double duration_ms, py::object usage, py::object error, py::object metadata) {
  c::WorkflowResult r;
  r.workflow_name = WorkflowField(definition, &c::WorkflowDefinition::name, "name");
  r.workflow_version = WorkflowField(definition, &c::WorkflowDefinition::version, "version");
  r.output = std::move(output);
  r.status = Status(status);
  r.nodes_executed = py::int_(n.executed);
  r.nodes_succeeded = py::int_(n.succeeded);
  r.nodes_failed = py::int_(n.failed);
  r.nodes_skipped = py::int_(n.skipped);
  r.total_duration_ms = py::float_(duration_ms);
  r.usage = std::move(usage);
  r.cost = py::float_(0.0);
  r.checkpoint_id = py::none();
  r.error = error ? std::move(error) : py::object(py::none());
  r.metadata = std::move(metadata);
  return qo::py::NewInstance(std::move(r));
}

// A failed NodeOutput for the node called `name`.
py::object FailNamed(py::handle name, py::handle message) {
  c::NodeOutput out;
  out.node_name = Borrow(name.ptr());
  out.success = py::bool_(false);
  out.output = py::dict();
  out.error = Borrow(message.ptr());
  out.duration_ms = py::float_(0.0);
  out.waiting = py::bool_(false);
  out.metadata = py::dict();
  return qo::py::NewInstance(std::move(out));
}

// The awaitable of one event delivery: on_event(chunk), or nothing without a callback.
qo::py::PyAwaiter Emit(py::handle on_event, py::handle chunk) {
  if (on_event.is_none()) return qo::py::PyAwaiter::Ready(py::none());
  return qo::py::PyAwaiter(Steal(PyObject_CallOneArg(on_event.ptr(), chunk.ptr())));
}

// The message text of an exception object: str(exc).
py::object MessageOf(py::handle exc) { return Steal(PyObject_Str(exc.ptr())); }

// The exception object of the error being handled; rethrows it unless it is ordinary. A Python
// error is read without restoring it, so that the very error can still be rethrown.
py::object OrdinaryErrorOrRethrow() {
  try {
    throw;
  } catch (py::error_already_set& e) {
    if (!qo::py::IsOrdinary(e)) throw;
    return e.value();
  } catch (...) {
    return qo::py::ExceptionObject(std::current_exception());
  }
}

Engine& Of(py::handle self) { return qo::py::Self<Engine>(self); }

// ---- edges ----------------------------------------------------------------------------------

// The decision for an edge whose type has no router or one of the default success and failure
// routers, made without a coroutine; null when the edge's router must be awaited.
py::object RouteFast(py::handle self, py::handle edge, py::handle node_output, py::handle context,
                     py::object* router_out) {
  py::object router = MappingItem(Of(self).routers, EdgeField(edge, &c::EdgeDefinition::edge_type, "edge_type"));
  if (!router) return OutField(node_output, &c::NodeOutput::success, "success");
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(router.ptr()));
  if (type == qo::py::Imported(qo::py::ImportName::kWorkflowSuccessEdge).ptr())
    return OutField(node_output, &c::NodeOutput::success, "success");
  if (type == qo::py::Imported(qo::py::ImportName::kWorkflowFailureEdge).ptr())
    return py::bool_(!Truthy(OutField(node_output, &c::NodeOutput::success, "success")));
  // The built-in condition router decides at once too: asked directly, without its coroutine.
  if (edges::IsBuiltinCondition(router)) return edges::ConditionFires(edge, node_output, context);
  *router_out = std::move(router);
  return py::object();
}

Task<py::object> RouteEdge(py::object self, py::object edge, py::object node_output, py::object context) {
  py::object router;
  py::object decided = RouteFast(self, edge, node_output, context, &router);
  if (decided) co_return decided;
  PyObject* args[] = {router.ptr(), edge.ptr(), node_output.ptr(), context.ptr()};
  py::object pending = Steal(PyObject_VectorcallMethod(qo::py::Name("evaluate"), args,
                                                        4 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
  py::object fires = co_await qo::py::Await(std::move(pending));
  co_return fires;
}

bool Eligible(py::handle target, py::handle nodes_by_name, py::handle visits, py::handle queued) {
  py::object node = MappingItem(nodes_by_name, target);
  if (!node) return false;
  if (Contains(queued, target)) return false;
  py::object count = MappingItem(visits, target);
  if (!count) count = py::int_(0);
  py::object max_visits = NodeField(node, &c::NodeDefinition::max_visits, "max_visits");
  int lt = PyObject_RichCompareBool(count.ptr(), max_visits.ptr(), Py_LT);
  if (lt < 0) throw py::error_already_set();
  return lt == 1;
}

// The ready queue of one run: names in first-in, first-out order, and the set of names that are in
// it or in the batch now running.
struct Ready {
  std::deque<py::object> queue;
  py::set queued;

  void Push(py::object name) {
    queued.add(name);
    queue.push_back(std::move(name));
  }
};

// Queues the target of a fired edge when it is eligible.
void Fire(py::handle edge, py::handle nodes_by_name, py::handle visits, Ready& ready) {
  py::object target = EdgeField(edge, &c::EdgeDefinition::target, "target");
  if (Eligible(target, nodes_by_name, visits, ready.queued)) ready.Push(std::move(target));
}

// Routes the edges of `out_edges` (the run's own list of a source's edges, which nothing else
// holds) from `*at` on while their routers decide without a coroutine; returns the router to await
// for the edge at `*at`, or null once every edge is routed.
py::object RouteWhileFast(py::handle self, py::handle out_edges, Py_ssize_t* at, py::handle output,
                          py::handle context, py::handle nodes_by_name, py::handle visits, Ready& ready,
                          bool* fired_any) {
  for (; *at < PyList_GET_SIZE(out_edges.ptr()); ++*at) {
    py::handle edge = PyList_GET_ITEM(out_edges.ptr(), *at);
    py::object router;
    py::object fires = RouteFast(self, edge, output, context, &router);
    if (!fires) return router;
    if (!Truthy(fires)) continue;
    *fired_any = true;
    Fire(edge, nodes_by_name, visits, ready);
  }
  return py::object();
}

// Routing of a node's outgoing edges goes on here from the edge at `at`, whose router must be
// awaited (RouteWhileFast stopped there); true when some edge fired, counting `fired_any` so far.
Task<bool> RouteAwaiting(py::object self, py::object out_edges, Py_ssize_t at, py::object router, py::object output,
                         py::object context, py::object nodes_by_name, py::object visits, Ready& ready,
                         bool fired_any) {
  static PyObject* const evaluate = qo::py::Name("evaluate");
  while (router) {
    py::object edge = Borrow(PyList_GET_ITEM(out_edges.ptr(), at));
    PyObject* args[] = {router.ptr(), edge.ptr(), output.ptr(), context.ptr()};
    py::object pending =
        Steal(PyObject_VectorcallMethod(evaluate, args, 4 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    py::object fires = co_await qo::py::Await(std::move(pending));
    if (Truthy(fires)) {
      fired_any = true;
      Fire(edge, nodes_by_name, visits, ready);
    }
    ++at;
    router = RouteWhileFast(self, out_edges, &at, output, context, nodes_by_name, visits, ready, &fired_any);
  }
  co_return fired_any;
}

// The output map of a run: name -> output map of every COMPLETED node state that has an output,
// in the order of node_states.
py::dict CompletedOutputs(const py::dict& node_states) {
  py::dict output;
  py::object completed = NodeStatusOf(c::NodeStatus::kCompleted);
  for (auto item : node_states) {
    const c::NodeState* rec = StateRecord(item.second);
    py::object so = rec != nullptr ? rec->output : qo::py::Attr(item.second, "output");
    if (so.is_none()) continue;
    py::object status = rec != nullptr ? rec->status : qo::py::Attr(item.second, "status");
    if (status.ptr() != completed.ptr() && !qo::py::Equal(status, completed)) continue;
    output[item.first] = OutField(so, &c::NodeOutput::output, "output");
  }
  return output;
}

// ---- node execution -------------------------------------------------------------------------

py::tuple ResolveWrites(py::handle name, py::handle writes, py::handle context) {
  if (!PyDict_Check(writes.ptr())) {
    py::object msg = Steal(PyUnicode_FromFormat("config['writes'] must be a dict, got %s", Py_TYPE(writes.ptr())->tp_name));
    return py::make_tuple(py::none(), FailNamed(name, msg));
  }
  try {
    py::object resolved = common::Resolve(writes, context);
    return py::make_tuple(resolved, py::none());
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_KeyError)) throw;
    py::object exc = e.value();
    py::object ref = MessageOf(exc);
    py::object msg = Steal(PyUnicode_FromFormat("node '%S' writes has unresolvable reference %U", name.ptr(), ref.ptr()));
    return py::make_tuple(py::none(), FailNamed(name, msg));
  }
}

struct RetryState {
  py::object chunk;  // the "node.retrying" event of the failed output about to be retried
  long last = 0;     // the number of the last attempt made, from 0
};

Task<py::object> EmitThenSleep(py::object on_event, py::object chunk, double seconds) {
  co_await Emit(on_event, chunk);
  if (seconds > 0) co_await qo::py::Sleep(seconds);
  co_return py::none();
}

// The retry policy of a node, read and converted as int() and float() do.
struct Policy {
  bool present = false;
  Py_ssize_t max_retries = 0;
  double initial_delay_ms = 0.0;
  double multiplier = 2.0;
  double max_delay_ms = 5000.0;
};

Policy ReadPolicy(py::handle policy) {
  Policy p;
  if (policy.is_none() || !Truthy(policy)) return p;
  p.present = true;
  py::object get = qo::py::Attr(policy, "get");
  auto read_float = [&](const char* key, double fallback) {
    py::object v = get(key, py::float_(fallback));
    py::object f = Steal(PyNumber_Float(v.ptr()));
    return PyFloat_AsDouble(f.ptr());
  };
  py::object retries = Steal(PyNumber_Long(get("max_retries", py::int_(0)).ptr()));
  p.max_retries = PyLong_AsSsize_t(retries.ptr());
  if (p.max_retries == -1 && PyErr_Occurred()) throw py::error_already_set();
  p.initial_delay_ms = read_float("initial_delay_ms", 0.0);
  p.multiplier = read_float("multiplier", 2.0);
  p.max_delay_ms = read_float("max_delay_ms", 5000.0);
  return p;
}

Task<py::object> Attempt(py::object self, py::object executor, py::object node, py::object context) {
  (void)self;
  py::object timeout = NodeField(node, &c::NodeDefinition::timeout, "timeout");
  py::object output;
  py::object failure;
  try {
    PyObject* args[] = {executor.ptr(), node.ptr(), context.ptr()};
    py::object pending = Steal(PyObject_VectorcallMethod(qo::py::Name("execute"), args,
                                                          3 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    if (timeout.is_none()) {
      output = co_await qo::py::Await(std::move(pending));
    } else {
      py::object seconds = Steal(PyNumber_Float(timeout.ptr()));
      output = co_await qo::py::WaitFor(std::move(pending), PyFloat_AsDouble(seconds.ptr()));
    }
  } catch (...) {
    py::object exc = OrdinaryErrorOrRethrow();
    py::object name = NodeField(node, &c::NodeDefinition::name, "name");
    if (PyErr_GivenExceptionMatches(exc.ptr(), qo::py::TimeoutError().ptr())) {
      failure = FailNamed(name, Steal(PyUnicode_FromFormat("node '%S' timed out after %Ss", name.ptr(), timeout.ptr())));
    } else {
      failure = FailNamed(name, MessageOf(exc));
    }
  }
  if (failure) co_return failure;
  co_return output;
}

Task<py::object> ExecuteNodeImpl(py::object self, py::object node, py::object context, py::object on_event) {
  py::object node_type = NodeField(node, &c::NodeDefinition::node_type, "node_type");
  py::object executor = MappingItem(Of(self).executors, node_type);
  py::object name = NodeField(node, &c::NodeDefinition::name, "name");
  if (!executor) {
    co_return FailNamed(name, Format("no executor registered for node_type '%S'", node_type));
  }
  static PyObject* const validate = qo::py::Name("validate");
  py::object validating = Steal(PyObject_CallMethodOneArg(executor.ptr(), validate, node.ptr()));
  py::object valid = co_await qo::py::Await(std::move(validating));
  if (!Truthy(valid)) co_return FailNamed(name, Format("invalid configuration for node '%S'", name));
  const Policy policy = ReadPolicy(NodeField(node, &c::NodeDefinition::retry_policy, "retry_policy"));

  if (policy.max_retries <= 0) {
    // One attempt: no retry driver to set up, and without a time-out no wait_for either.
    py::object output;
    if (NodeField(node, &c::NodeDefinition::timeout, "timeout").is_none()) {
      static PyObject* const execute = qo::py::Name("execute");
      try {
        PyObject* args[] = {executor.ptr(), node.ptr(), context.ptr()};
        py::object pending =
            Steal(PyObject_VectorcallMethod(execute, args, 3 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
        output = co_await qo::py::Await(std::move(pending));
      } catch (...) {
        py::object exc = OrdinaryErrorOrRethrow();
        output = FailNamed(NodeField(node, &c::NodeDefinition::name, "name"), MessageOf(exc));
      }
    } else {
      output = co_await Attempt(self, executor, node, context);
    }
    if (policy.present && !Truthy(OutField(output, &c::NodeOutput::waiting, "waiting"))) {
      SetItem(OutField(output, &c::NodeOutput::metadata, "metadata"), qo::py::Name("retries"), py::int_(0));
    }
    co_return output;
  }
  // Retries go through the bridge's retry driver: its wait step publishes "node.retrying" for the
  // failed output and then sleeps the back-off (nothing for a delay of 0 or less).
  auto retry = std::make_shared<RetryState>();
  qo::py::retry::Policy driver;
  driver.attempts = 1 + std::max<long>(0, static_cast<long>(policy.max_retries));
  driver.backoff = qo::py::retry::Backoff::Computed([policy](long n) {
    return std::min(policy.initial_delay_ms * std::pow(policy.multiplier, static_cast<double>(n)),
                    policy.max_delay_ms) /
           1000.0;
  });
  driver.sleep = [retry, on_event](double seconds) -> py::object {
    return EmitThenSleep(on_event, retry->chunk, seconds).ToPython("node_retry_wait");
  };
  py::object workflow_id = CtxField(context, &c::WorkflowContext::workflow_id, "workflow_id");
  std::function<Task<py::object>(long)> attempt = [self, executor, node, context, retry](long n) {
    retry->last = n;
    return Attempt(self, executor, node, context);
  };
  qo::py::retry::Classifier<py::object> classify = [](const py::object& out, long) {
    return Truthy(OutField(out, &c::NodeOutput::success, "success")) ||
                   Truthy(OutField(out, &c::NodeOutput::waiting, "waiting"))
               ? qo::py::retry::Verdict::kDone
               : qo::py::retry::Verdict::kRetry;
  };
  qo::py::retry::OnRetry<py::object> on_retry = [retry, name, workflow_id](const py::object& out, long, double) {
    py::object error = OutField(out, &c::NodeOutput::error, "error");
    if (error.is_none() || !Truthy(error)) error = Format("node '%S' failed", name);
    retry->chunk = MakeChunk("node.retrying", workflow_id, name, py::handle(), NodeStatusOf(c::NodeStatus::kRetrying),
                             py::handle(), error);
  };
  auto run = qo::py::retry::Run<py::object>(std::move(driver), std::move(attempt), std::move(classify),
                                            std::move(on_retry));
  std::optional<py::object> last = co_await std::move(run);
  py::object output = last ? std::move(*last) : py::object(py::none());
  const long retries_used = retry->last;
  if (policy.present && !Truthy(OutField(output, &c::NodeOutput::waiting, "waiting"))) {
    SetItem(OutField(output, &c::NodeOutput::metadata, "metadata"), qo::py::Name("retries"), py::int_(retries_used));
  }
  co_return output;
}

// Runs one node and records its end in `state`, its NodeState.
Task<py::object> RunNodeInto(py::object self, py::object node, py::object name, py::object state, py::object context,
                             py::object on_event) {
  static PyObject* const retries_key = qo::py::Name("retries");
  py::object output;
  py::object error_text;
  try {
    output = co_await ExecuteNodeImpl(self, node, context, on_event);
  } catch (...) {
    py::object exc = OrdinaryErrorOrRethrow();
    error_text = MessageOf(exc);
    output = FailNamed(name, error_text);
  }
  c::NodeState* rec = StateRecord(state);
  c::NodeStatus status;
  if (error_text) {
    status = c::NodeStatus::kFailed;
    SetStateField(state, rec, &c::NodeState::error, "error", error_text);
  } else if (Truthy(OutField(output, &c::NodeOutput::success, "success"))) {
    status = c::NodeStatus::kCompleted;
  } else if (Truthy(OutField(output, &c::NodeOutput::waiting, "waiting"))) {
    status = c::NodeStatus::kWaiting;
  } else {
    status = c::NodeStatus::kFailed;
  }
  SetStateField(state, rec, &c::NodeState::status, "status", NodeStatusOf(status));
  SetStateField(state, rec, &c::NodeState::output, "output", output);
  SetStateField(state, rec, &c::NodeState::completed_at, "completed_at", py::float_(Now()));
  py::object retries = MappingItem(OutField(output, &c::NodeOutput::metadata, "metadata"), retries_key);
  SetStateField(state, rec, &c::NodeState::retry_count, "retry_count",
                retries ? Steal(PyNumber_Long(retries.ptr())) : py::object(py::int_(0)));
  co_return output;
}

Task<py::object> RunNode(py::object self, py::object node, py::object context, py::object node_states,
                         py::object on_event) {
  py::object name = NodeField(node, &c::NodeDefinition::name, "name");
  py::object state = Steal(PyObject_GetItem(node_states.ptr(), name.ptr()));
  py::object output = co_await RunNodeInto(std::move(self), std::move(node), std::move(name), std::move(state),
                                           std::move(context), std::move(on_event));
  co_return output;
}

// ---- the run loop ---------------------------------------------------------------------------

// The control's wait_if_paused (no suspension while it is running) and its cancelled flag.
qo::py::PyAwaiter WaitIfPaused(py::handle control) {
  if (Py_TYPE(control.ptr()) == g_control_type) {
    Control& c = qo::py::Self<Control>(control);
    static PyObject* is_set = qo::py::Name("is_set");
    py::object set = Steal(PyObject_CallMethodNoArgs(c.resume.ptr(), is_set));
    if (set.ptr() == Py_True) return qo::py::PyAwaiter::Ready(py::none());
    return qo::py::PyAwaiter(Steal(PyObject_CallMethodNoArgs(c.resume.ptr(), qo::py::Name("wait"))));
  }
  return qo::py::PyAwaiter(Steal(PyObject_CallMethodNoArgs(control.ptr(), qo::py::Name("wait_if_paused"))));
}

bool IsCancelled(py::handle control) {
  if (Py_TYPE(control.ptr()) == g_control_type) return qo::py::Self<Control>(control).cancelled;
  return Truthy(qo::py::Attr(control, "cancelled"));
}

py::object SumVisits(py::handle visits) {
  py::object total = py::int_(0);
  for (py::handle v : py::reinterpret_borrow<py::dict>(visits).attr("values")()) {
    total = Steal(PyNumber_Add(total.ptr(), v.ptr()));
  }
  return total;
}

bool Less(py::handle a, py::handle b) {
  int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_LT);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// Drives `run`, a coroutine that has made its first step and yielded `yielded` (a future it waits
// on, or None for one pass of the loop), to its end, as an asyncio task would: it waits until the
// future is done without taking its outcome (the coroutine reads it when resumed), resumes the
// coroutine, and throws a cancellation of this task into it.
Task<py::object> Continue(py::object run, py::object yielded) {
  static py::handle wait = qo::py::Imported(qo::py::ImportName::kAsyncioWait);
  static py::handle sleep = qo::py::Imported(qo::py::ImportName::kAsyncioSleep);
  for (;;) {
    py::object cancel;
    try {
      if (yielded.is_none()) {
        py::object pass = sleep(0);
        co_await qo::py::Await(std::move(pass));
      } else {
        py::list futures;
        futures.append(yielded);
        py::object done = wait(futures);
        co_await qo::py::Await(std::move(done));
      }
    } catch (py::error_already_set& e) {
      if (!e.matches(qo::py::CancelledError().ptr())) throw;
      cancel = e.value();
    }
    PyObject* produced = nullptr;
    if (cancel) {
      produced = PyObject_CallMethodOneArg(run.ptr(), qo::py::Name("throw"), cancel.ptr());
      if (produced == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_StopIteration)) throw py::error_already_set();
        py::error_already_set stop;
        co_return qo::py::Attr(stop.value(), "value");
      }
      yielded = Steal(produced);
      continue;
    }
    PySendResult step = PyIter_Send(run.ptr(), Py_None, &produced);
    if (step == PYGEN_RETURN) co_return Steal(produced);
    if (step == PYGEN_ERROR) throw py::error_already_set();
    yielded = Steal(produced);
  }
}

}  // namespace

Task<std::vector<py::object>> RunAll(std::vector<py::object> runs) {
  std::vector<py::object> outputs(runs.size());
  std::vector<py::object> waiting_runs;
  std::vector<size_t> waiting_at;
  std::exception_ptr started_error;
  for (size_t i = 0; i < runs.size(); ++i) {
    PyObject* produced = nullptr;
    PySendResult step = PyIter_Send(runs[i].ptr(), Py_None, &produced);
    if (step == PYGEN_RETURN) {
      outputs[i] = Steal(produced);
    } else if (step == PYGEN_NEXT) {
      waiting_runs.push_back(Continue(runs[i], Steal(produced)).ToPython("run"));
      waiting_at.push_back(i);
    } else {
      started_error = std::make_exception_ptr(py::error_already_set());
      break;
    }
  }
  if (started_error) {
    // Runs already waiting finish as tasks of their own, as under gather; the error goes on.
    static py::handle ensure_future = qo::py::Imported(qo::py::ImportName::kAsyncioEnsureFuture);
    for (const py::object& run : waiting_runs) ensure_future(run);
    std::rethrow_exception(started_error);
  }
  if (waiting_runs.size() == 1) {
    py::object out = co_await qo::py::Await(waiting_runs[0]);
    outputs[waiting_at[0]] = std::move(out);
  } else if (!waiting_runs.empty()) {
    py::object results = co_await qo::py::Gather(waiting_runs);
    size_t k = 0;
    for (py::handle out : results) outputs[waiting_at[k++]] = Borrow(out.ptr());
  }
  co_return outputs;
}

namespace {

// Why a definition is refused before anything runs: a node declaring dependencies (ordering is
// edge-driven) or a channel reducer nobody registered. No code: the definition is accepted.
struct Rejection {
  py::object code, short_text, long_text;
};

Rejection CheckDefinition(const py::list& nodes, py::handle reducers) {
  Rejection rejected;
  for (py::handle node : nodes) {
    py::object deps = NodeField(node, &c::NodeDefinition::dependencies, "dependencies");
    if (!deps.is_none() && Truthy(deps)) {
      py::object name = NodeField(node, &c::NodeDefinition::name, "name");
      rejected.code = py::str("UNSUPPORTED_DEPENDENCIES");
      rejected.short_text = Format("node '%S' declares dependencies", name);
      // The message holds an em dash, which PyUnicode_FromFormat's ASCII format cannot carry.
      rejected.long_text = Steal(PyUnicode_Concat(
          Format("node '%S' declares dependencies; ordering is edge-driven ", name).ptr(),
          qo::py::FromUtf8("\xe2\x80\x94 declare EdgeDefinition(source=..., target=...) instead").ptr()));
      return rejected;
    }
  }
  py::object bad = channels::ValidateReducers(reducers);
  if (!bad.is_none()) {
    rejected.code = py::str("UNKNOWN_REDUCER");
    rejected.short_text = Format("channel reducer %R is not registered", bad);
    rejected.long_text = rejected.short_text;
  }
  return rejected;
}

// Empty channels and variables of the context start from the definition's defaults (copies).
void FillContextDefaults(py::handle context, py::handle definition) {
  py::object channels = CtxField(context, &c::WorkflowContext::channels, "channels");
  if (channels.is_none() || !Truthy(channels)) {
    SetAttr(context, "channels",
            qo::py::DictCopy(WorkflowField(definition, &c::WorkflowDefinition::channel_defaults, "channel_defaults")));
  }
  py::object variables = CtxField(context, &c::WorkflowContext::variables, "variables");
  if (variables.is_none() || !Truthy(variables)) {
    SetAttr(context, "variables",
            qo::py::DictCopy(WorkflowField(definition, &c::WorkflowDefinition::variables, "variables")));
  }
}

// The run's indexes of its graph.
struct Graph {
  py::dict nodes_by_name;
  py::dict outgoing;     // source name -> its edges, in declaration order
  py::set has_incoming;  // the nodes an edge from another node leads to
};

Graph IndexGraph(const py::list& nodes, const py::list& edges) {
  Graph g;
  for (py::handle node : nodes) g.nodes_by_name[NodeField(node, &c::NodeDefinition::name, "name")] = node;
  for (py::handle edge : edges) {
    py::object source = EdgeField(edge, &c::EdgeDefinition::source, "source");
    py::object target = EdgeField(edge, &c::EdgeDefinition::target, "target");
    int differs = PyObject_RichCompareBool(source.ptr(), target.ptr(), Py_NE);
    if (differs < 0) throw py::error_already_set();
    if (differs == 1 && Contains(g.nodes_by_name, target)) g.has_incoming.add(target);
    py::object list = MappingItem(g.outgoing, source);
    if (!list) {
      list = py::list();
      g.outgoing[source] = list;
    }
    if (PyList_Append(list.ptr(), edge.ptr()) < 0) throw py::error_already_set();
  }
  return g;
}

// The nodes of `resume_from` (name -> output) that the definition has, as completed: their output,
// state and visit count (from `resume_visits`, else 1) restored.
void RestoreCompleted(py::handle resume_from, py::handle resume_visits, const py::dict& nodes_by_name,
                      py::dict& node_states, py::handle node_outputs, py::set& executed, py::dict& visits) {
  if (resume_from.is_none() || !Truthy(resume_from)) return;
  const bool have_visits = !resume_visits.is_none() && Truthy(resume_visits);
  for (py::handle item : qo::py::Attr(resume_from, "items")()) {
    py::object name = Borrow(PyTuple_GET_ITEM(item.ptr(), 0));
    if (!Contains(nodes_by_name, name)) continue;
    c::NodeOutput out;
    out.node_name = name;
    out.success = py::bool_(true);
    out.output = qo::py::DictCopy(PyTuple_GET_ITEM(item.ptr(), 1));
    out.error = py::none();
    out.duration_ms = py::float_(0.0);
    out.waiting = py::bool_(false);
    out.metadata = py::dict();
    py::object restored = qo::py::NewInstance(std::move(out));
    py::object state = MakeState(name, c::NodeStatus::kCompleted, py::handle());
    SetAttr(state, "output", restored);
    node_states[name] = state;
    SetItem(node_outputs, name, restored);
    executed.add(name);
    py::object count;
    if (have_visits) count = MappingItem(resume_visits, name);
    visits[name] = count ? count : py::object(py::int_(1));
  }
}

// The nodes no edge leads to and no resume restored, in declaration order.
Ready StartingNodes(const py::list& nodes, const py::set& has_incoming, const py::set& executed) {
  Ready ready;
  for (py::handle node : nodes) {
    py::object name = NodeField(node, &c::NodeDefinition::name, "name");
    if (Contains(has_incoming, name) || Contains(executed, name)) continue;
    ready.Push(std::move(name));
  }
  return ready;
}

// The next batch off the front of the queue: all of it, at most `limit` when that is positive, and
// at most `remaining` visits when set.
std::vector<py::object> TakeBatch(std::deque<py::object>& queue, py::handle limit, py::handle remaining) {
  Py_ssize_t take = static_cast<Py_ssize_t>(queue.size());
  if (!limit.is_none() && Less(py::int_(0), limit)) {
    Py_ssize_t cap = PyLong_AsSsize_t(Steal(PyNumber_Long(limit.ptr())).ptr());
    if (cap == -1 && PyErr_Occurred()) throw py::error_already_set();
    take = std::min(take, cap);
  }
  if (remaining) {
    Py_ssize_t rem = PyLong_AsSsize_t(Steal(PyNumber_Long(remaining.ptr())).ptr());
    if (rem == -1 && PyErr_Occurred()) throw py::error_already_set();
    take = std::min(take, rem);
  }
  std::vector<py::object> batch;
  batch.reserve(static_cast<size_t>(take));
  for (Py_ssize_t i = 0; i < take; ++i) {
    batch.push_back(std::move(queue.front()));
    queue.pop_front();
  }
  return batch;
}

// The channel writes of a successful node's config["writes"], resolved against the context; null
// when there are none. A write that cannot be resolved turns the node's output into the failed one
// ResolveWrites gives, in `output`, the run's outputs and the node's state.
py::object NodeWrites(py::handle node, py::handle name, py::handle context, py::handle node_outputs,
                      py::dict& node_states, py::object& output) {
  if (!Truthy(OutField(output, &c::NodeOutput::success, "success"))) return py::object();
  py::object config = NodeField(node, &c::NodeDefinition::config, "config");
  py::object writes = config.is_none() ? py::object() : MappingItem(config, "writes");
  if (!writes) return py::object();
  py::tuple pair = ResolveWrites(name, writes, context);
  if (pair[1].is_none()) return pair[0];
  output = pair[1];
  SetItem(node_outputs, name, output);
  py::object state = node_states[name];
  SetAttr(state, "status", NodeStatusOf(c::NodeStatus::kFailed));
  SetAttr(state, "output", output);
  SetAttr(state, "error", OutField(output, &c::NodeOutput::error, "error"));
  return py::object();
}

// The number of nodes that never ran.
Py_ssize_t CountUnexecuted(const py::list& nodes, const py::set& executed) {
  Py_ssize_t count = 0;
  for (py::handle node : nodes) {
    if (!Contains(executed, NodeField(node, &c::NodeDefinition::name, "name"))) ++count;
  }
  return count;
}

// The states of the nodes that never ran: pending while the run waits, skipped (and counted) else.
void SettleUnexecuted(const py::list& nodes, const py::set& executed, bool is_waiting, py::dict& node_states,
                      Counts& n) {
  for (py::handle node : nodes) {
    py::object name = NodeField(node, &c::NodeDefinition::name, "name");
    if (Contains(executed, name)) continue;
    if (is_waiting) {
      node_states[name] = MakeState(name, c::NodeStatus::kPending, py::handle());
    } else {
      ++n.skipped;
      node_states[name] = MakeState(name, c::NodeStatus::kSkipped, py::handle());
    }
  }
}

Task<py::object> ExecuteWorkflowImpl(py::object self, py::object definition, py::object context, py::object control,
                                     py::object resume_from, py::object resume_visits, py::object on_event) {
  const double start = Now();
  auto elapsed_ms = [start] { return (Now() - start) * 1000.0; };
  py::object workflow_id = CtxField(context, &c::WorkflowContext::workflow_id, "workflow_id");
  py::list nodes = Steal(PySequence_List(WorkflowField(definition, &c::WorkflowDefinition::nodes, "nodes").ptr()));
  py::list edges = Steal(PySequence_List(WorkflowField(definition, &c::WorkflowDefinition::edges, "edges").ptr()));
  py::object reducers = WorkflowField(definition, &c::WorkflowDefinition::channels, "channels");
  auto base_metadata = [&] {
    py::dict md;
    md["workflow_id"] = workflow_id;
    return md;
  };

  // Validation: nothing in the context is touched before both checks pass.
  if (Rejection rejected = CheckDefinition(nodes, reducers); rejected.code) {
    py::object chunk = MakeChunk("workflow.failed", workflow_id, py::handle(), Status(c::WorkflowStatus::kFailed),
                                 py::handle(), py::handle(), rejected.short_text);
    co_await Emit(on_event, chunk);
    Counts n;
    n.skipped = static_cast<Py_ssize_t>(nodes.size());
    co_return MakeResult(definition, py::dict(), c::WorkflowStatus::kFailed, n, elapsed_ms(), MakeUsage(0, 0.0),
                         MakeError(rejected.code.cast<std::string>().c_str(), rejected.long_text), base_metadata());
  }

  // Set-up: the context's defaults, the graph's indexes, the nodes a resume restores.
  FillContextDefaults(context, definition);
  Graph graph = IndexGraph(nodes, edges);
  const py::dict& nodes_by_name = graph.nodes_by_name;
  const py::dict& outgoing = graph.outgoing;
  py::dict node_states;
  py::dict visits;
  py::set executed;
  py::object node_outputs = CtxField(context, &c::WorkflowContext::node_outputs, "node_outputs");
  SetItem(CtxField(context, &c::WorkflowContext::extensions, "extensions"), qo::py::Name("_visits"), visits);
  RestoreCompleted(resume_from, resume_visits, nodes_by_name, node_states, node_outputs, executed, visits);
  Ready ready = StartingNodes(nodes, graph.has_incoming, executed);

  // The restored nodes' edges fire first, in name order.
  if (py::len(executed) > 0) {
    py::list restored = Steal(PySequence_List(executed.ptr()));
    if (PyList_Sort(restored.ptr()) < 0) throw py::error_already_set();
    for (py::handle name : restored) {
      py::object output = MappingItem(node_outputs, name);
      if (!output) output = py::none();
      py::object out_edges = MappingItem(outgoing, name);
      if (out_edges) {
        Py_ssize_t at = 0;
        bool fired_any = false;
        py::object router =
            RouteWhileFast(self, out_edges, &at, output, context, nodes_by_name, visits, ready, &fired_any);
        if (router) {
          co_await RouteAwaiting(self, out_edges, at, std::move(router), output, context, nodes_by_name, visits, ready,
                                 fired_any);
        }
      }
      co_await SlicePass();
    }
  }

  py::set ran;
  Counts n;
  py::list waiting_nodes;
  bool unhandled_failure = false;
  py::object first_unhandled, first_unhandled_error;  // the first failed node no edge handled
  bool was_cancelled = false;
  py::object max_total = WorkflowField(definition, &c::WorkflowDefinition::max_total_visits, "max_total_visits");
  py::object def_limit = WorkflowField(definition, &c::WorkflowDefinition::max_concurrency, "max_concurrency");
  py::object engine_limit = Of(self).max_concurrency;

  std::deque<py::object>& queue = ready.queue;
  while (!queue.empty()) {
    co_await SlicePass();
    if (!control.is_none()) {
      co_await WaitIfPaused(control);
      if (IsCancelled(control)) {
        was_cancelled = true;
        break;
      }
    }
    py::object remaining;
    if (!max_total.is_none()) {
      py::object total = SumVisits(visits);
      if (!Less(total, max_total)) {
        py::object msg = Format("workflow exceeded max_total_visits=%S", max_total);
        py::object chunk = MakeChunk("workflow.failed", workflow_id, py::handle(), Status(c::WorkflowStatus::kFailed),
                                     py::handle(), py::handle(), msg);
        co_await Emit(on_event, chunk);
        Counts m = n;
        m.executed = static_cast<Py_ssize_t>(py::len(ran));
        m.skipped = CountUnexecuted(nodes, executed);
        co_return MakeResult(definition, CompletedOutputs(node_states), c::WorkflowStatus::kFailed, m, elapsed_ms(),
                             MakeUsage(m.executed, 0.0), MakeError("MAX_VISITS_EXCEEDED", msg), base_metadata());
      }
      remaining = Steal(PyNumber_Subtract(max_total.ptr(), total.ptr()));
    }
    py::object limit = (!def_limit.is_none() && Truthy(def_limit)) ? def_limit : engine_limit;
    std::vector<py::object> batch = TakeBatch(queue, limit, remaining);
    std::vector<py::object> batch_nodes, batch_states;
    batch_nodes.reserve(batch.size());
    batch_states.reserve(batch.size());
    for (const py::object& name : batch) {
      py::object state = MakeState(name, c::NodeStatus::kRunning, py::float_(Now()));
      SetItem(node_states, name, state);
      batch_states.push_back(std::move(state));
      batch_nodes.push_back(Borrow(PyDict_GetItemWithError(nodes_by_name.ptr(), name.ptr())));
      py::object chunk = MakeChunk("node.started", workflow_id, name, py::handle(),
                                   NodeStatusOf(c::NodeStatus::kRunning), py::handle(), py::handle());
      co_await Emit(on_event, chunk);
    }
    std::vector<py::object> outputs;
    if (batch.size() == 1) {
      py::object out = co_await RunNodeInto(self, batch_nodes[0], batch[0], batch_states[0], context, on_event);
      outputs.push_back(std::move(out));
    } else {
      // The nodes start in batch order, each running until it first waits (as asyncio's eager
      // tasks do); only those that wait become tasks, gathered. Outputs stay in batch order.
      std::vector<py::object> runs;
      runs.reserve(batch.size());
      for (size_t i = 0; i < batch.size(); ++i) {
        runs.push_back(
            RunNodeInto(self, batch_nodes[i], batch[i], batch_states[i], context, on_event).ToPython("_run_node"));
      }
      auto all = RunAll(std::move(runs));
      outputs = co_await std::move(all);
    }

    for (size_t i = 0; i < batch.size(); ++i) {
      const py::object& name = batch[i];
      py::object output = outputs[i];
      SetItem(node_outputs, name, output);
      executed.add(name);
      ran.add(name);
      py::object count = MappingItem(visits, name);
      visits[name] = count ? Steal(PyNumber_Add(count.ptr(), py::int_(1).ptr())) : py::object(py::int_(1));
      if (PySet_Discard(ready.queued.ptr(), name.ptr()) < 0) throw py::error_already_set();
      py::object resolved = NodeWrites(batch_nodes[i], name, context, node_outputs, node_states, output);
      const bool success = Truthy(OutField(output, &c::NodeOutput::success, "success"));
      py::object failure_text;
      if (success) {
        ++n.succeeded;
        // The writes are in the channels before "node.completed" is delivered, so that the
        // checkpoint the runtime saves for this node holds them: resuming from it keeps them.
        if (resolved && PyDict_Check(resolved.ptr()) && PyDict_GET_SIZE(resolved.ptr()) > 0) {
          channels::ApplyWrites(CtxField(context, &c::WorkflowContext::channels, "channels"), resolved, reducers);
        }
        py::object chunk = MakeChunk("node.completed", workflow_id, name, py::handle(),
                                     NodeStatusOf(c::NodeStatus::kCompleted),
                                     OutField(output, &c::NodeOutput::output, "output"), py::handle());
        co_await Emit(on_event, chunk);
      } else if (Truthy(OutField(output, &c::NodeOutput::waiting, "waiting"))) {
        waiting_nodes.append(name);
        co_await SlicePass();
        continue;
      } else {
        ++n.failed;
        failure_text = OutField(output, &c::NodeOutput::error, "error");
        if (failure_text.is_none() || !Truthy(failure_text)) failure_text = Format("node '%S' failed", name);
        py::object chunk = MakeChunk("node.failed", workflow_id, name, py::handle(),
                                     NodeStatusOf(c::NodeStatus::kFailed), py::handle(), failure_text);
        co_await Emit(on_event, chunk);
      }
      bool fired_any = false;
      if (py::object out_edges = MappingItem(outgoing, name)) {
        // Routers that decide at once are asked here; a coroutine is made only for one to await.
        Py_ssize_t at = 0;
        py::object router =
            RouteWhileFast(self, out_edges, &at, output, context, nodes_by_name, visits, ready, &fired_any);
        if (router) {
          fired_any = co_await RouteAwaiting(self, out_edges, at, std::move(router), output, context, nodes_by_name,
                                             visits, ready, fired_any);
        }
      }
      if (!success && !fired_any) {
        unhandled_failure = true;
        if (!first_unhandled) {
          first_unhandled = name;
          first_unhandled_error = failure_text;
        }
      }
      co_await SlicePass();
    }
  }

  // End.
  const bool is_waiting = py::len(waiting_nodes) > 0 && !was_cancelled;
  SettleUnexecuted(nodes, executed, is_waiting, node_states, n);
  c::WorkflowStatus final_status = was_cancelled       ? c::WorkflowStatus::kCancelled
                                   : is_waiting        ? c::WorkflowStatus::kWaiting
                                   : unhandled_failure ? c::WorkflowStatus::kFailed
                                                       : c::WorkflowStatus::kCompleted;
  py::object status = Status(final_status);
  const char* end_event = was_cancelled       ? "workflow.cancelled"
                          : is_waiting        ? "workflow.waiting"
                          : unhandled_failure ? "workflow.failed"
                                              : "workflow.completed";
  py::object event_type = Borrow(qo::py::Name(end_event));
  py::object first_waiting = py::len(waiting_nodes) > 0 ? py::object(waiting_nodes[0]) : py::object(py::none());
  py::object chunk = MakeChunkFrom(event_type, workflow_id, first_waiting, status);
  co_await Emit(on_event, chunk);

  py::dict output = CompletedOutputs(node_states);
  n.executed = static_cast<Py_ssize_t>(py::len(ran));
  const double duration = elapsed_ms();
  py::dict metadata = base_metadata();
  if (py::len(waiting_nodes) > 0) metadata["waiting_nodes"] = waiting_nodes;
  // A run that failed says why: the first node failure that no edge handled.
  py::object error;
  if (final_status == c::WorkflowStatus::kFailed && first_unhandled) {
    error = MakeError("NODE_FAILED", first_unhandled_error);
    SetAttr(error, "node_name", first_unhandled);
  }
  co_return MakeResult(definition, output, final_status, n, duration, MakeUsage(n.executed, duration), error,
                       metadata);
}

// ---- bindings -------------------------------------------------------------------------------

Task<py::object> EmitTask(py::object on_event, py::object chunk) {
  co_await Emit(on_event, chunk);
  co_return py::none();
}

Task<py::object> ControlWait(py::object self) {
  co_await WaitIfPaused(self);
  co_return py::none();
}

py::object MakeStatic(py::handle cls, const char* name, py::handle impl, const char* params, const char* doc) {
  qo::py::QualifiedName qn = qo::py::NameIn(cls, name);
  py::object fn = qo::py::MakeEagerFunction(impl, name, qn.qualname.c_str(), qn.module.c_str(), params, doc);
  py::object wrapped = Steal(PyStaticMethod_New(fn.ptr()));
  py::setattr(cls, name, wrapped);
  return wrapped;
}

}  // namespace

qo::py::PyAwaiter SlicePass() {
  thread_local qo::py::LoopSlicer slicer;
  return slicer.Pass();
}

bool IsEngine(py::handle obj) { return g_engine_type != nullptr && Py_TYPE(obj.ptr()) == g_engine_type; }

Task<py::object> ExecuteWorkflow(py::object engine, py::object definition, py::object context, py::object control,
                                 py::object resume_from, py::object resume_visits, py::object on_event) {
  return ExecuteWorkflowImpl(std::move(engine), std::move(definition), std::move(context), std::move(control),
                             std::move(resume_from), std::move(resume_visits), std::move(on_event));
}

Task<py::object> ExecuteNode(py::object engine, py::object node, py::object context, py::object on_event) {
  return ExecuteNodeImpl(std::move(engine), std::move(node), std::move(context), std::move(on_event));
}

py::object Executors(py::handle engine) {
  if (IsEngine(engine)) return Of(engine).executors;
  return qo::py::Attr(engine, "_node_executors");
}

}  // namespace qo::mod::runtime::workflow::engine

namespace qo::modules {

void BindRuntimeWorkflowEngine(py::module_& m) {
  namespace en = qo::mod::runtime::workflow::engine;
  m.doc() = "The workflow engine (batched run loop, node execution with retries and time-outs, edge routing) and "
            "the run control that pauses, resumes and cancels one run.";
  py::module_::import("quarlo.runtime.workflow.contracts");
  py::module_::import("quarlo.runtime.workflow.channels");
  py::module_::import("quarlo.runtime.workflow.state_machine");
  py::module_::import("quarlo.runtime.workflow.nodes.common");
  py::module_::import("quarlo.runtime.workflow.edges");

  py::object chunk_cls = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kWorkflowChunk));
  py::object awaitable_none = qo::py::Imported(qo::py::ImportName::kTypingAwaitable)[py::none()];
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
    c.resume.attr("set")();
    c.cancelled = false;
    return c;
  }));
  en::g_control_type = reinterpret_cast<PyTypeObject*>(control.ptr());
  qo::py::DefPlainProperty(
      control, "_resume", [](py::object self) { return qo::py::Self<en::Control>(self).resume; },
      "The asyncio.Event that is set while the run may go on.");
  control.def_property(
      "cancelled", [](en::Control& c) { return c.cancelled; }, [](en::Control& c, bool v) { c.cancelled = v; },
      "True once the run is to stop; nothing sets it back.");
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
               en::Engine e;
               e.executors = (!node_executors.is_none() && qo::py::Truthy(node_executors)) ? node_executors
                                                                                            : py::object(py::dict());
               if (edge_routers.is_none()) {
                 using qo::py::ImportName;
                 py::dict routers;
                 for (ImportName cls : {ImportName::kWorkflowSuccessEdge, ImportName::kWorkflowFailureEdge,
                                        ImportName::kWorkflowConditionEdge}) {
                   py::object router = qo::py::Imported(cls)();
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
  en::g_engine_type = reinterpret_cast<PyTypeObject*>(engine.ptr());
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
        py::object executors = e.executors;
        en::SetItem(executors, qo::py::Attr(executor, "node_type"), executor);
      },
      py::arg("executor"), "Stores the executor under its node_type, replacing one stored there.");
  qo::py::DefAsync(engine, "route_edge", &en::RouteEdge, "self, edge, node_output, context",
                   "Whether the edge fires for the node output: its router's answer, or the output's success when "
                   "the edge type has no router.");
  m.attr("__all__") = py::list(py::make_tuple("WorkflowEngine", "WorkflowControl", "EventCallback"));
}

}  // namespace qo::modules
