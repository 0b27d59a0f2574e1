// One node's run in the workflow engine: the executor found by node type, its validation, and its
// execution under the node's time-out (asyncio.wait_for, so an expiry cancels the executor),
// retried with exponential back-off (asyncio.sleep) while it fails. The steps are written once, in
// NodeSteps; the run loop, execute_node and _run_node all drive them.
//
// Concurrency: event loop thread, GIL held.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <memory>
#include <optional>
#include <utility>

#include "bridge/numbers.hpp"
#include "bridge/names.hpp"
#include "bridge/retry.hpp"
#include "lib/resilience/backoff.hpp"
#include "quarlo/runtime/workflow/engine_parts.hpp"
#include "quarlo/runtime/workflow/nodes/common.hpp"

namespace qo::mod::runtime::workflow::engine::internal {
namespace {

namespace common = qo::mod::runtime::workflow::nodes::common;

// The retry policy of a node, read and converted as int() and float() do. A max_retries past what a
// count holds is the largest count there is (the attempts never run out); NaN is refused for the
// delays and the multiplier, naming the node.
struct Policy {
  bool present = false;
  long max_retries = 0;
  double initial_delay_ms = 0.0;
  double multiplier = 2.0;
  double max_delay_ms = 5000.0;
};

// The most retries: one attempt more still counts in a long.
constexpr long kMostRetries = std::numeric_limits<long>::max() - 1;

Policy ReadPolicy(py::handle policy, py::handle name) {
  Policy p;
  if (policy.is_none() || !Truthy(policy)) return p;
  p.present = true;
  py::object get = qo::py::Attr(policy, "get");
  auto read_float = [&](const char* key, double fallback, const char* accepted) {
    py::object v = get(key, py::float_(fallback));
    const double f = *qo::py::ReadNumber(v, key, qo::py::kAsFloat);  // float() of it
    if (std::isnan(f)) {
      const std::string owner = "node " + qo::py::Repr(name);  // only for the refusal: repr() runs the name's code
      contracts::RefuseNan(v, std::string("retry_policy['") + key + "'] of " + owner, accepted);  // as given
    }
    return f;
  };
  // int() of it, held within [0, kMostRetries]
  py::object retries = get("max_retries", py::int_(0));
  const long long n = *qo::py::ReadCount(retries, "retry_policy['max_retries']", qo::py::kNoFloor, qo::py::kAsInt);
  p.max_retries = static_cast<long>(std::clamp<long long>(n, 0, kMostRetries));
  p.initial_delay_ms = read_float("initial_delay_ms", 0.0, contracts::kDelayAccepted);
  p.multiplier = read_float("multiplier", 2.0, contracts::kFactorAccepted);
  p.max_delay_ms = read_float("max_delay_ms", 5000.0, contracts::kDelayAccepted);
  return p;
}

// The awaitable of executor.validate(node).
py::object Validate(py::handle executor, py::handle node) {
  static PyObject* const validate = qo::py::Name("validate");
  return Steal(PyObject_CallMethodOneArg(executor.ptr(), validate, node.ptr()));
}

// The awaitable of executor.execute(node, context).
py::object Execute(py::handle executor, py::handle node, py::handle context) {
  static PyObject* const execute = qo::py::Name("execute");
  PyObject* args[] = {executor.ptr(), node.ptr(), context.ptr()};
  return Steal(PyObject_VectorcallMethod(execute, args, 3 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

void CountRetries(py::handle output, long retries) {
  if (Truthy(OutField(output, &contracts::NodeOutput::waiting, "waiting"))) return;
  qo::py::SetItem(qo::py::Attr(output, "metadata"), qo::py::Name("retries"), py::int_(retries));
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

// One attempt through the engine's replaced _attempt: attempt(executor, node, context), awaited.
Task<py::object> AttemptThrough(py::object attempt, py::object executor, py::object node, py::object context) {
  PyObject* args[] = {executor.ptr(), node.ptr(), context.ptr()};
  py::object pending = Steal(PyObject_Vectorcall(attempt.ptr(), args, 3, nullptr));
  py::object output = co_await qo::py::Await(std::move(pending));
  co_return output;
}

// The attempts of a node whose policy allows retries, through the bridge's retry driver: its wait
// step publishes "node.retrying" for the failed output and then sleeps the back-off (nothing for a
// delay of 0 or less). The output's metadata counts the retries made. Each attempt goes through
// `attempt_through`, the engine's replaced _attempt, when it is set.
Task<py::object> Retried(py::object executor, py::object node, py::object context, py::object on_event,
                         Policy policy, py::object attempt_through) {
  py::object name = NodeField(node, &contracts::NodeDefinition::name, "name");
  auto retry = std::make_shared<RetryState>();
  qo::py::retry::Policy driver;
  driver.attempts = 1 + policy.max_retries;
  driver.backoff = qo::py::retry::Backoff::Computed([policy](long n) {
    return qo::ExponentialDelayMs(policy.initial_delay_ms, policy.multiplier, n, 0, policy.max_delay_ms) / 1000.0;
  });
  driver.sleep = [retry, on_event](double seconds) -> py::object {
    return EmitThenSleep(on_event, retry->chunk, seconds).ToPython("node_retry_wait");
  };
  py::object workflow_id = CtxField(context, &contracts::WorkflowContext::workflow_id, "workflow_id");
  std::function<Task<py::object>(long)> attempt = [executor, node, context, retry, attempt_through](long n) {
    retry->last = n;
    if (attempt_through) return AttemptThrough(attempt_through, executor, node, context);
    return AttemptOnce(executor, node, context);
  };
  qo::py::retry::Classifier<py::object> classify = [](const py::object& out, long) {
    return Truthy(OutField(out, &contracts::NodeOutput::success, "success")) ||
                   Truthy(OutField(out, &contracts::NodeOutput::waiting, "waiting"))
               ? qo::py::retry::Verdict::kDone
               : qo::py::retry::Verdict::kRetry;
  };
  qo::py::retry::OnRetry<py::object> on_retry = [retry, name, workflow_id](const py::object& out, long, double) {
    py::object error = OutField(out, &contracts::NodeOutput::error, "error");
    if (error.is_none() || !Truthy(error)) error = Steal(PyUnicode_FromFormat("node '%S' failed", name.ptr()));
    retry->chunk = MakeChunk("node.retrying", workflow_id, name, py::handle(),
                             NodeStatusOf(contracts::NodeStatus::kRetrying), py::handle(), error);
  };
  auto run = qo::py::retry::Run<py::object>(std::move(driver), std::move(attempt), std::move(classify),
                                            std::move(on_retry));
  std::optional<py::object> last = co_await std::move(run);
  py::object output = last ? std::move(*last) : py::object(py::none());
  CountRetries(output, retry->last);
  co_return output;
}

}  // namespace

Task<py::object> Attempt(py::object self, py::object executor, py::object node, py::object context) {
  (void)self;
  return AttemptOnce(std::move(executor), std::move(node), std::move(context));
}

Task<py::object> AttemptOnce(py::object executor, py::object node, py::object context) {
  py::object timeout = NodeField(node, &contracts::NodeDefinition::timeout, "timeout");
  py::object output;
  py::object failure;
  try {
    py::object pending = Execute(executor, node, context);
    if (timeout.is_none()) {
      output = co_await qo::py::Await(std::move(pending));
    } else {
      const double seconds = *qo::py::ReadNumber(timeout, "timeout", qo::py::kAsFloat);  // float() of it
      output = co_await qo::py::WaitFor(std::move(pending), seconds);
    }
  } catch (...) {
    py::object exc = OrdinaryErrorOrRethrow();
    py::object name = NodeField(node, &contracts::NodeDefinition::name, "name");
    if (PyErr_GivenExceptionMatches(exc.ptr(), qo::py::TimeoutError().ptr())) {
      failure = FailNamed(
          name, Steal(PyUnicode_FromFormat("node '%S' timed out after %Ss", name.ptr(), timeout.ptr())));
    } else {
      failure = FailNamed(name, MessageOf(exc));
    }
  }
  if (failure) co_return failure;
  co_return output;
}

bool NodeSteps::Advance(py::object got) {
  try {
    return Steps(std::move(got));
  } catch (...) {
    return Raised();
  }
}

bool NodeSteps::Steps(py::object got) {
  switch (stage_) {
    case Stage::kLookup: {
      rec_ = contracts::AsNode(node_);
      py::object node_type = Field(node_, rec_, &contracts::NodeDefinition::node_type, "node_type");
      executor_ = qo::py::MappingItem(executors_, node_type);
      if (!name_) name_ = Field(node_, rec_, &contracts::NodeDefinition::name, "name");
      if (!executor_) {
        output_ = FailNamed(
            name_, Steal(PyUnicode_FromFormat("no executor registered for node_type '%S'", node_type.ptr())));
        stage_ = Stage::kDone;
        return false;
      }
      stage_ = Stage::kValidate;
      pending_ = Validate(executor_, node_);
      return true;
    }
    case Stage::kValidate: {
      if (!Truthy(got)) {
        output_ = FailNamed(name_, Steal(PyUnicode_FromFormat("invalid configuration for node '%S'", name_.ptr())));
        stage_ = Stage::kDone;
        return false;
      }
      const Policy policy =
          ReadPolicy(Field(node_, rec_, &contracts::NodeDefinition::retry_policy, "retry_policy"), name_);
      py::object timeout = Field(node_, rec_, &contracts::NodeDefinition::timeout, "timeout");
      if (contracts::IsNanDuration(timeout)) {
        contracts::RefuseNan(timeout, "timeout of node " + qo::py::Repr(name_), contracts::kTimeoutAccepted);
      }
      if (policy.max_retries > 0) {
        stage_ = Stage::kAttempts;
        py::object attempt = attempt_ ? Borrow(attempt_.ptr()) : py::object();
        pending_ = Retried(executor_, Borrow(node_.ptr()), Borrow(context_.ptr()), Borrow(on_event_.ptr()), policy,
                           std::move(attempt))
                       .ToPython("_retried");
        return true;
      }
      // One attempt: the executor awaited directly, under wait_for only with a time-out.
      count_retries_ = policy.present;
      if (attempt_) {
        // A replaced _attempt is the attempt: its errors are errors of the steps.
        stage_ = Stage::kAttempts;
        PyObject* args[] = {executor_.ptr(), node_.ptr(), context_.ptr()};
        pending_ = Steal(PyObject_Vectorcall(attempt_.ptr(), args, 3, nullptr));
      } else if (timeout.is_none()) {
        stage_ = Stage::kExecute;
        pending_ = Execute(executor_, node_, context_);
      } else {
        stage_ = Stage::kAttempts;
        pending_ = AttemptOnce(executor_, Borrow(node_.ptr()), Borrow(context_.ptr())).ToPython("_attempt");
      }
      return true;
    }
    case Stage::kExecute:
    case Stage::kAttempts:
      output_ = std::move(got);
      return Finish();
    case Stage::kFinish:
    case Stage::kDone:
      break;
  }
  return false;
}

bool NodeSteps::Finish() {
  stage_ = Stage::kFinish;
  if (count_retries_) CountRetries(output_, 0);
  stage_ = Stage::kDone;
  return false;
}

bool NodeSteps::Raised() {
  if (stage_ == Stage::kExecute) {
    // The executor's own error is the node's failed output, as any failed attempt's.
    output_ = FailNamed(name_, MessageOf(OrdinaryErrorOrRethrow()));
    try {
      return Finish();
    } catch (...) {
      return Raised();  // an error of the steps after the executor's run, as any other step's
    }
  }
  if (errors_ == Errors::kReachCaller) throw;
  py::object exc = OrdinaryErrorOrRethrow();
  error_text_ = MessageOf(exc);
  output_ = FailNamed(name_, error_text_);
  stage_ = Stage::kDone;
  return false;
}

qo::py::PyAwaiter NodeSteps::Awaitable() { return qo::py::PyAwaiter(std::move(pending_)); }

namespace {

// The end of a node's run written into its NodeState `state` (the record or any object with its
// fields): its status, the error that failed it (when one did), its output, its completion time and
// the retries its output's metadata counts.
void RecordEnd(py::handle state, contracts::NodeStatus status, const py::object& output,
               const py::object& error_text) {
  static PyObject* const retries_key = qo::py::Name("retries");
  contracts::NodeState* rec = contracts::AsNodeState(state);
  // A record left untracked while it held only atomic values must be seen by the collector once it
  // holds a container, as the field's own setter sees to.
  auto set = [&](py::object contracts::NodeState::*member, const char* name, py::object value) {
    if (rec == nullptr) {
      py::setattr(state, py::handle(qo::py::Name(name)), value);
      return;
    }
    const bool container = PyObject_IS_GC(value.ptr());
    rec->*member = std::move(value);
    if (container) qo::py::TrackAgain(state);
  };
  if (error_text) set(&contracts::NodeState::error, "error", error_text);
  set(&contracts::NodeState::status, "status", NodeStatusOf(status));
  set(&contracts::NodeState::output, "output", output);
  set(&contracts::NodeState::completed_at, "completed_at", py::float_(Now()));
  py::object retries = qo::py::MappingItem(OutMetadata(output), retries_key);
  set(&contracts::NodeState::retry_count, "retry_count",
      // own number: the count the retry loop wrote
      retries ? Steal(PyNumber_Long(retries.ptr())) : py::object(py::int_(0)));
}

}  // namespace

Task<py::object> RunSteps(py::object executors, py::object node, py::object name, py::object context,
                          py::object on_event, NodeSteps::Errors errors, std::shared_ptr<NodeRun> into,
                          py::object state, py::object attempt) {
  NodeSteps steps(executors, node, name, context, on_event, errors, attempt);
  for (bool more = steps.Advance(py::object()); more;) {
    py::object got;
    try {
      got = co_await steps.Awaitable();
    } catch (...) {
      more = steps.Raised();
      continue;
    }
    more = steps.Advance(std::move(got));
  }
  py::object output = steps.Output();
  if (into) {
    into->status = steps.End();
    into->output = output;
  } else if (state) {
    RecordEnd(state, steps.End(), output, steps.ErrorText());
  }
  co_return output;
}

Task<py::object> ExecuteNodeImpl(py::object self, py::object node, py::object context, py::object on_event) {
  return RunSteps(Of(self).executors, std::move(node), py::object(), std::move(context), std::move(on_event),
                  NodeSteps::Errors::kReachCaller, nullptr, py::object(), AttemptOverride(self));
}

Task<py::object> RunNode(py::object self, py::object node, py::object context, py::object node_states,
                         py::object on_event) {
  py::object name = NodeField(node, &contracts::NodeDefinition::name, "name");
  py::object state = Steal(PyObject_GetItem(node_states.ptr(), name.ptr()));
  if (py::object execute_node = ExecuteNodeOverride(self)) {
    // The engine's own execute_node, replaced: awaited as the steps say, its ordinary errors the
    // node's failed output.
    py::object output, error_text;
    try {
      PyObject* args[] = {node.ptr(), context.ptr(), on_event.ptr()};
      py::object pending = Steal(PyObject_Vectorcall(execute_node.ptr(), args, 3, nullptr));
      output = co_await qo::py::Await(std::move(pending));
    } catch (...) {
      error_text = MessageOf(OrdinaryErrorOrRethrow());
      output = FailNamed(name, error_text);
    }
    RecordEnd(state, error_text ? contracts::NodeStatus::kFailed : EndStatus(output), output, error_text);
    co_return output;
  }
  py::object output = co_await RunSteps(Of(self).executors, std::move(node), std::move(name), std::move(context),
                                        std::move(on_event), NodeSteps::Errors::kFailNode, nullptr, std::move(state),
                                        AttemptOverride(self));
  co_return output;
}

py::tuple ResolveWrites(py::handle name, py::handle writes, py::handle context) {
  if (!PyDict_Check(writes.ptr())) {
    py::object msg =
        Steal(PyUnicode_FromFormat("config['writes'] must be a dict, got %s", Py_TYPE(writes.ptr())->tp_name));
    return py::make_tuple(py::none(), FailNamed(name, msg));
  }
  try {
    py::object resolved = common::Resolve(writes, context);
    return py::make_tuple(resolved, py::none());
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_KeyError)) throw;
    py::object exc = e.value();
    py::object ref = MessageOf(exc);
    py::object msg =
        Steal(PyUnicode_FromFormat("node '%S' writes has unresolvable reference %U", name.ptr(), ref.ptr()));
    return py::make_tuple(py::none(), FailNamed(name, msg));
  }
}

}  // namespace qo::mod::runtime::workflow::engine::internal
