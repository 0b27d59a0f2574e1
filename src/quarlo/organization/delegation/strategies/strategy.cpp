// The bodies of the five delegation strategies (no module of its own: each strategy's module binds
// its class from here).
#include "quarlo/organization/delegation/strategies/strategy.hpp"

#include <array>
#include <utility>

#include "bridge/names.hpp"
#include "bridge/new_instance.hpp"
#include "bridge/numbers.hpp"
#include "bridge/retry.hpp"
#include "quarlo/organization/types/enums.hpp"
#include "quarlo/organization/types/models.hpp"
#include "bridge/overrides.hpp"

namespace qo::mod::organization::delegation {
namespace {

using qo::mod::organization::DelegationRequest;
using qo::mod::organization::DelegationResult;
using qo::mod::organization::DelegationStatus;

// Runs a delegation request in one of five ways and binds a Python class for each. A call to
// execute wraps the Python callable in an Executor and reaches ExecuteStrategy, which picks the
// body for the kind. The bodies read the request through Lookup, RequestMetadata and RequestId,
// derive changed copies of it, and run agents only through the Executor. They share no state
// between calls, but Sequential and Retry write into the metadata of the result they return. The
// constant must match the number of StrategyKind enumerators, since BuiltinKind and the doc table
// are sized by it.
constexpr int kKinds = 5;

// One C++ type per bound class (pybind11 binds a type once).
template <StrategyKind K>
struct StrategyOf : StrategyState {};

// Gives the text behind the Python name property. The empty text after the switch is reached only
// by a value outside the enumerators.
const char* NameOf(StrategyKind kind) {
  switch (kind) {
    case StrategyKind::kSingle: return "single";
    case StrategyKind::kSequential: return "sequential";
    case StrategyKind::kParallel: return "parallel";
    case StrategyKind::kConditional: return "conditional";
    case StrategyKind::kRetry: return "retry";
  }
  return "";
}

// Adapts a Python async callable to Executor and keeps a reference to it for as long as the
// executor lives. Start returns what the call gives without awaiting it, so Parallel can collect
// several; Run awaits it before returning.
class CallableExecutor final : public Executor {
 public:
  explicit CallableExecutor(py::object callable) : callable_(std::move(callable)) {}
  py::object Start(py::object request) override { return callable_(request); }
  qo::py::Task<py::object> Run(py::object request) override {
    py::object awaitable = callable_(request);
    py::object result = co_await qo::py::Await(std::move(awaitable));
    co_return result;
  }

 private:
  py::object callable_;
};

// Compares the result's status with the COMPLETED member by Python equality, so it works on any
// object that has a status attribute. The member is converted once and reused by later calls.
bool IsCompleted(py::handle result) {
  py::handle completed = qo::py::Once([&] { return qo::py::ToPython(DelegationStatus::kCompleted); });
  return qo::py::Equal(qo::py::Attr(result, "status"), completed);
}

// A copy of the request with one field replaced; the given request is never changed.
py::object Derive(py::handle request, const char* field, py::handle value) {
  // The exact built-in record is copied in C++ and wrapped in a new Python instance.
  if (const auto* r = qo::mod::organization::Exact<DelegationRequest>(request)) {
    DelegationRequest copy = *r;
    const std::string name = field;
    py::object given = py::reinterpret_borrow<py::object>(value);
    if (name == "target_agent_id") {
      copy.target_agent_id = std::move(given);
    } else if (name == "task_input") {
      copy.task_input = std::move(given);
    } else {
      // Any name other than the two tested above lands here, so a caller that needs to replace
      // another field must first get a branch of its own.
      copy.retry_count = std::move(given);
    }
    return qo::py::NewInstance(std::move(copy));
  }
  // Subclasses and foreign request objects take this path. copy.copy is shallow by default, so
  // nested values stay shared with the original and only the named attribute is set anew.
  py::object copy = qo::py::Imported(qo::py::ImportName::kCopyCopy)(request);
  py::setattr(copy, field, value);
  return copy;
}

// Falls back to the request's own target when "targets" is missing, None or empty: with targets []
// and target_agent_id "a" the outcome is a list holding just "a". A non-empty value is returned as
// it is, not copied, and may be any iterable.
py::object Targets(py::handle request) {
  py::object targets = Lookup(RequestMetadata(request), "targets", py::none());
  if (qo::py::Truthy(targets)) return targets;
  py::list one;
  one.append(qo::py::Attr(request, "target_agent_id"));
  return one;
}

// Builds the result record for outcomes that the strategies make themselves. A missing error
// becomes Python None, and the duration is written as 0.0 because nothing is timed here.
py::object NewResult(py::handle delegation_id, DelegationStatus status, py::dict output, std::optional<std::string> error,
                     py::dict metadata) {
  DelegationResult r;
  r.delegation_id = py::reinterpret_borrow<py::object>(delegation_id);
  r.status = qo::py::ToPython(status);
  r.output = std::move(output);
  r.error = error ? py::object(qo::py::FromUtf8(*error)) : py::object(py::none());
  r.duration_ms = py::float_(0.0);
  r.metadata = std::move(metadata);
  return qo::py::NewInstance(std::move(r));
}

// Writes into the metadata map the result already holds, so a result that came from the executor
// is itself changed, and anyone else holding it sees the entry.
void SetMetadataEntry(py::handle result, const char* key, py::handle value) {
  py::object metadata = qo::py::Attr(result, "metadata");
  metadata[py::str(key)] = value;
}

// Chains the targets: with ["a", "b"], if a's output is {"output": "x"}, then b receives the
// original task input plus "input" set to "x". The last result is returned with every step
// recorded, or the first one that did not complete.
qo::py::Task<py::object> Sequential(py::object request, std::shared_ptr<Executor> executor) {
  py::object targets = Targets(request);
  // A copy to start from; the first target gets the request's task input without an added "input"
  // entry.
  py::dict step_input = qo::py::DictCopy(qo::py::Attr(request, "task_input"));
  py::list steps;
  py::object last;
  for (py::handle target : py::iter(targets)) {
    py::object derived = Derive(request, "target_agent_id", target);
    py::object step_request = Derive(derived, "task_input", step_input);
    py::object result = co_await executor->Run(std::move(step_request));
    py::object output = qo::py::Attr(result, "output");
    py::dict step;
    step["target"] = target;
    step["output"] = output;
    steps.append(step);
    // The step was appended before this test, so the recorded steps include the one that failed.
    // Later targets are never started.
    if (!IsCompleted(result)) {
      SetMetadataEntry(result, "steps", steps);
      co_return result;
    }
    // A fresh dict for each step, because the previous step's request was given the old one and
    // must not see its input change afterwards. A missing "output" entry passes on as an empty
    // text, and a previous "input" is overwritten rather than accumulated.
    py::dict next = qo::py::DictCopy(step_input);
    next["input"] = Lookup(output, "output", py::str(""));
    step_input = next;
    last = result;
  }
  if (!last) {
    // An explicit empty target iterable after the emptiness test (a non-list "targets" value).
    co_return FailedResult(RequestId(request), "sequential delegation: no targets");
  }
  SetMetadataEntry(last, "steps", steps);
  co_return last;
}

// Starts a run for every target, waits for them together and folds the outcomes into one new
// result. The single results are not returned; only their outputs and the list of failed targets
// survive.
qo::py::Task<py::object> Parallel(py::object request, std::shared_ptr<Executor> executor) {
  py::object targets = Targets(request);
  py::list order;
  std::vector<py::object> runs;
  for (py::handle target : py::iter(targets)) {
    // The targets are noted while they are walked, since a one-pass iterable could not be read
    // again and the results are matched to them by position.
    order.append(target);
    runs.push_back(executor->Start(Derive(request, "target_agent_id", target)));
  }
  py::object gathered = co_await qo::py::Gather(runs);
  py::list results(gathered);
  py::dict outputs;
  py::list failed;
  for (std::size_t i = 0; i < order.size(); ++i) {
    py::handle result = results[i];
    // Outputs are keyed by target, so a target listed twice keeps only its later output, while it
    // can appear twice among the failed ones. A failed target's output is kept as well.
    outputs[order[i]] = qo::py::Attr(result, "output");
    if (!IsCompleted(result)) failed.append(order[i]);
  }
  py::dict output;
  output["results"] = outputs;
  py::dict metadata;
  metadata["targets"] = targets;
  metadata["failed"] = failed;
  std::optional<std::string> error;
  // With "a" completed and "b" failed, the error names only "b" and the whole result is FAILED,
  // though "results" still holds both outputs.
  if (!failed.empty()) error = "failed targets: " + qo::py::Repr(failed);
  co_return NewResult(RequestId(request), failed.empty() ? DelegationStatus::kCompleted : DelegationStatus::kFailed,
                      output, std::move(error), metadata);
}

// Compares one task input entry with an expected value and runs the request on the target of the
// chosen branch. Unusable metadata is reported as a failed result and no agent is run.
qo::py::Task<py::object> Conditional(py::object request, std::shared_ptr<Executor> executor) {
  py::object condition = Lookup(RequestMetadata(request), "condition", py::none());
  // A missing condition arrives as None and fails the dict test. The key "field" has to be
  // present, but its value is not checked here.
  if (!PyDict_Check(condition.ptr()) || PyDict_Contains(condition.ptr(), qo::py::Name("field")) != 1) {
    co_return FailedResult(RequestId(request), "conditional delegation: malformed 'condition' metadata");
  }
  py::object field = Lookup(condition, "field", py::none());
  py::object task_input = qo::py::Attr(request, "task_input");
  // An absent entry reads as None, and so does a missing "equals". With {"field": "lang", "then":
  // "a"} and no "lang" in the task input, None equals None and the "then" target "a" is chosen.
  py::object value = task_input.attr("get")(field);
  py::object expected = Lookup(condition, "equals", py::none());
  py::object branch = Lookup(condition, qo::py::Equal(value, expected) ? "then" : "else", py::none());
  // Covers a branch that is left out as well as an empty one: a condition without "else" fails
  // here whenever the values differ.
  if (branch.is_none() || !qo::py::Truthy(branch)) {
    co_return FailedResult(RequestId(request), "conditional delegation: no target for branch");
  }
  py::object result = co_await executor->Run(Derive(request, "target_agent_id", branch));
  co_return result;
}

// Validates the metadata and the limit first, then leaves the loop to the shared retry runner with
// a policy, an attempt function and a classifier. The request is derived anew for each attempt, so
// the original keeps its retry_count.
qo::py::Task<py::object> Retry(py::object request, std::shared_ptr<Executor> executor) {
  py::object backoff_value = Lookup(RequestMetadata(request), "backoff", py::float_(0.0));
  // float() of the entry (a text parsed, a bool 0 or 1), then NaN refused.
  const double backoff = *qo::py::ReadNumber(backoff_value, "retry delegation metadata \"backoff\"",
                                             qo::py::kAsFloat);
  qo::py::ReadTime(backoff, "retry delegation metadata \"backoff\"", {.negative_ok = true});
  // Past 64 bits a count of retries is the largest there is.
  const std::int64_t max_retries = qo::py::ReadCount(qo::py::Attr(request, "max_retries"), "max_retries", qo::py::kNoFloor);
  // A limit of -1 would mean zero attempts and leave no result to return, while the code after the
  // loop dereferences one.
  if (max_retries < 0) {
    qo::py::RaiseBuiltin(PyExc_ValueError, "retry delegation needs max_retries >= 0 to make an attempt, got " +
                                               std::to_string(max_retries));
  }
  // The same wait before every retry; none of 0 or less.
  qo::py::retry::Policy policy;
  // The first run is not a retry, so max_retries 2 gives 3 attempts. The largest value is kept as
  // it is, because adding 1 would overflow.
  policy.attempts = max_retries == INT64_MAX ? INT64_MAX : static_cast<long>(max_retries + 1);
  policy.backoff = qo::py::retry::Backoff::Listed({backoff});
  // Shared with the attempt function so that the count can be read after the runner is done. It is
  // set before each run starts, so an attempt that fails is counted: n = 2 sends retry_count 2 and
  // records 3 attempts.
  auto made = std::make_shared<long>(0);
  std::function<qo::py::Task<py::object>(long)> attempt = [request, executor, made](long n) {
    *made = n + 1;
    return executor->Run(Derive(request, "retry_count", py::int_(n)));
  };
  // Only the status decides: anything but COMPLETED asks for another attempt, whatever the reason
  // for the failure.
  qo::py::retry::Classifier<py::object> classify = [](const py::object& result, long) {
    return IsCompleted(result) ? qo::py::retry::Verdict::kDone : qo::py::retry::Verdict::kRetry;
  };
  std::optional<py::object> last = co_await qo::py::retry::Run<py::object>(policy, attempt, classify);
  SetMetadataEntry(*last, "attempts", py::int_(*made));
  co_return *last;
}

// Passes the request on without deriving a copy, so the executor gets the very object the caller
// gave.
qo::py::Task<py::object> Single(py::object request, std::shared_ptr<Executor> executor) {
  py::object result = co_await executor->Run(std::move(request));
  co_return result;
}

}  // namespace

std::shared_ptr<Executor> PythonExecutor(py::object callable) {
  return std::make_shared<CallableExecutor>(std::move(callable));
}

py::object Lookup(py::handle map, const char* key, py::handle fallback) {
  if (PyDict_Check(map.ptr())) return qo::py::DictItemOr(map, key, fallback);
  return map.attr("get")(key, fallback);
}

py::object RequestMetadata(py::handle request) {
  if (const auto* r = qo::mod::organization::Exact<DelegationRequest>(request)) return r->metadata.Peek();
  return qo::py::Attr(request, "metadata");
}

py::object RequestId(py::handle request) {
  if (const auto* r = qo::mod::organization::Exact<DelegationRequest>(request)) return r->delegation_id;
  return qo::py::Attr(request, "delegation_id");
}

// Lets a strategy report a request it cannot carry out as an ordinary result with empty output and
// metadata, instead of raising.
py::object FailedResult(py::handle delegation_id, const std::string& error) {
  return NewResult(delegation_id, DelegationStatus::kFailed, py::dict(), error, py::dict());
}

// Tests the object against each kind's bound type in enumerator order and stops at the first
// match. `kind` is written only on a match; when the answer is false it keeps the value it had.
bool BuiltinKind(py::handle obj, StrategyKind* kind) {
  return [&]<int... I>(std::integer_sequence<int, I...>) {
    return ((qo::py::IsUnpatched<StrategyOf<static_cast<StrategyKind>(I)>>(obj) ? (*kind = static_cast<StrategyKind>(I), true)
                                                                               : false) ||
            ...);
  }(std::make_integer_sequence<int, kKinds>());
}

// Hands back the task of the chosen body, with request and executor moved into it. A value outside
// the enumerators is run as Single.
qo::py::Task<py::object> ExecuteStrategy(StrategyKind kind, py::object request, std::shared_ptr<Executor> executor) {
  switch (kind) {
    case StrategyKind::kSingle: return Single(std::move(request), std::move(executor));
    case StrategyKind::kSequential: return Sequential(std::move(request), std::move(executor));
    case StrategyKind::kParallel: return Parallel(std::move(request), std::move(executor));
    case StrategyKind::kConditional: return Conditional(std::move(request), std::move(executor));
    case StrategyKind::kRetry: return Retry(std::move(request), std::move(executor));
  }
  return Single(std::move(request), std::move(executor));
}

namespace {

// Binds one kind as its own C++ type. K is fixed at compile time, so execute picks its body from K
// and does not read the kind field of the instance.
template <StrategyKind K>
void BindOne(py::module_& m, const char* class_name, const char* doc) {
  using T = StrategyOf<K>;
  py::class_<T> cls(m, class_name, doc);
  cls.def(py::init([] {
    T s;
    s.kind = K;
    return s;
  }));
  std::string name = NameOf(K);
  // The lambda holds its own copy of the name, because the property is read long after this
  // function has returned.
  qo::py::DefPlainProperty(cls, "name", py::cpp_function([name](py::object) { return name; }), "The strategy's name.");
  qo::py::DefAsync(cls, "execute",
                   qo::py::MakeFast("execute", [](py::object, py::object request, py::object executor) {
                     return ExecuteStrategy(K, std::move(request), PythonExecutor(std::move(executor)));
                   }),
                   "self, request, executor",
                   "Carries out the request, running each agent through `executor` (an async callable taking one "
                   "DelegationRequest); gives one DelegationResult.");
  cls.inc_ref();  // kept for the process
}

}  // namespace

// Turns a kind known at run time into the template argument BindOne needs, with one case for each
// enumerator.
void BindDelegationStrategy(py::module_& m, StrategyKind kind, const char* class_name) {
  // The texts stand in enumerator order and are picked by the kind's number: kParallel is 2 and
  // takes the third. Reordering the enumerators or adding one means changing this table too.
  static const char* const kDocs[kKinds] = {
      "Runs the request on its own target and returns that run's result unchanged.",
      "Runs the \"targets\" metadata list (default: the request's target) one after another, each step's task "
      "input holding the previous answer under \"input\"; stops at the first failed step and records the steps "
      "under the result's metadata entry \"steps\".",
      "Runs every target of the \"targets\" metadata list (default: the request's target) at once and combines "
      "their outputs under \"results\"; fails when any target fails, naming the failed targets.",
      "Runs the \"then\" or \"else\" target of the \"condition\" metadata map, as the task input's \"field\" "
      "entry equals \"equals\" or not.",
      "Runs the request up to max_retries + 1 times until one attempt completes, waiting the \"backoff\" "
      "metadata entry's seconds between attempts; records the attempts made under \"attempts\"."};
  const char* doc = kDocs[static_cast<int>(kind)];
  switch (kind) {
    case StrategyKind::kSingle: return BindOne<StrategyKind::kSingle>(m, class_name, doc);
    case StrategyKind::kSequential: return BindOne<StrategyKind::kSequential>(m, class_name, doc);
    case StrategyKind::kParallel: return BindOne<StrategyKind::kParallel>(m, class_name, doc);
    case StrategyKind::kConditional: return BindOne<StrategyKind::kConditional>(m, class_name, doc);
    case StrategyKind::kRetry: return BindOne<StrategyKind::kRetry>(m, class_name, doc);
  }
}

}  // namespace qo::mod::organization::delegation
