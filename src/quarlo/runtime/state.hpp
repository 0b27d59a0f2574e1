// The per-request state of the request pipeline as C++ values: the execution budget
// (quarlo.runtime.budget), the cancellation token (quarlo.runtime.cancellation), the runtime
// context (quarlo.runtime.context), the runtime policy sections the run reads
// (quarlo.runtime.policy) and the makers of the runtime errors (quarlo.runtime.errors).
//
// The pipeline and the built-in stages reach these objects through the functions below, which take
// the fast C++ path for the classes bound here and fall back to attribute access for other objects
// where the pipeline accepts them by shape (a caller's own budget, token or policy).
//
// Concurrency: everything here needs the GIL and runs on the event loop thread. A context, budget
// and token belong to one request; nothing here is shared between requests.
#pragma once

#include <limits>
#include <list>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "bridge/bridge.hpp"
#include "bridge/new_instance.hpp"
#include "bridge/numbers.hpp"

namespace qo::mod::runtime {
namespace py = pybind11;

// quarlo.runtime.budget.ExecutionBudget.
struct Budget {
  long long max_tokens = 0;
  double max_cost = 0.0;
  double max_time_ms = 0.0;
  long long max_retries = 0;
  long long tokens_used = 0;
  double cost_incurred = 0.0;
  double time_elapsed_ms = 0.0;
  long long retries_used = 0;

  // a + b, held at the bounds of long long: a count past them is past every limit a budget holds.
  static long long AddTokens(long long a, long long b) { return qo::py::AddCounts(a, b); }
  bool CanAfford(long long tokens, double cost) const {
    long long sum = 0;
    // A sum past the largest count is past the largest limit too; one below the smallest fits any limit.
    const bool tokens_fit = __builtin_add_overflow(tokens_used, tokens, &sum) ? tokens < 0 : sum <= max_tokens;
    return tokens_fit && cost_incurred + cost <= max_cost;
  }
  bool IsExceeded() const {
    return tokens_used >= max_tokens || cost_incurred >= max_cost || time_elapsed_ms >= max_time_ms ||
           retries_used >= max_retries;
  }
};

// quarlo.runtime.cancellation.CancellationToken.
// A pipeline run waiting on a token: `cancel` cancels the run's task where it waits (unless the
// run itself is the one cancelling), so the awaited work stops at once. Internal: not among the
// token's callbacks.
struct CancelListener {
  py::object task;
  bool fired = false;
};

struct Token {
  bool cancelled = false;
  py::list callbacks;
  std::list<CancelListener*> listeners;
};

// Adds / removes a listener on `token` when it is a CancellationToken; false when it is another
// kind of token (which is then only checked between stages). (cancellation.cpp)
bool ListenForCancel(py::handle token, CancelListener* listener);
void StopListening(py::handle token, CancelListener* listener);

// quarlo.runtime.context.RuntimeContext: the 25 constructor fields in their order, then the
// secret registry, the store and the attached request, which are no constructor parameters and
// stay out of the text form.
struct Context {
  py::object request_id;
  py::object trace_id;
  py::object conversation_id;
  py::object session_id;
  py::object user_id;
  py::object user_roles;
  py::object user_permissions;
  py::object user_metadata;
  py::object current_stage;
  long long stage_index = 0;
  py::object pipeline_id;
  py::object started_at;
  py::object capability_type;
  py::object provider_name;
  py::object model_name;
  py::object agent_name;
  long long tokens_input = 0;
  long long tokens_output = 0;
  double total_cost = 0.0;
  double latency_ms = 0.0;
  py::object extensions;
  py::object cancellation_token;
  py::object budget;
  py::object errors;
  long long retry_count = 0;
  // Not constructor parameters.
  py::object secret_refs;   // dict, made on first use
  py::object secret_store;  // None until set
  py::object request;       // the attached request (`_request`), None until attached

  // The collector's view of the fields above that are not constructor parameters.
  int TraverseHidden(visitproc visit, void* arg) const {
    Py_VISIT(secret_refs.ptr());
    Py_VISIT(secret_store.ptr());
    Py_VISIT(request.ptr());
    return 0;
  }
  void ClearHidden() {
    py::object a = std::move(secret_refs);
    py::object b = std::move(secret_store);
    py::object d = std::move(request);
  }
};

// ---- budget (budget.cpp) ----
// A new ExecutionBudget with the given limits and zero counters.
py::object NewBudget(long long max_tokens, double max_cost, double max_time_ms, long long max_retries);
// budget.is_exceeded(), budget.snapshot(), budget.record_time(ms) for any budget object.
bool BudgetExceeded(py::handle budget);
py::object BudgetSnapshot(py::handle budget);
void BudgetRecordTime(py::handle budget, double elapsed_ms);

// ---- cancellation token (cancellation.cpp) ----
py::object NewToken();
bool TokenCancelled(py::handle token);  // token.is_cancelled for any token object

// ---- policy (policy.cpp) ----
// The policy's timeout.pipeline_timeout_ms (None when the policy gives None: no limit).
py::object PipelineTimeoutMs(py::handle policy);
// A new ExecutionBudget from the policy's budget section.
py::object BudgetFromPolicy(py::handle policy);
// A new RuntimePolicy with its defaults.
py::object NewPolicy();

// ---- context (context.cpp) ----
// The context behind `obj`, or null when `obj` is not a RuntimeContext.
Context* ContextOrNull(py::handle obj);
// The context behind `obj`; TypeError naming the object's type when it is not a RuntimeContext.
Context& ContextOf(py::handle obj);
// A new RuntimeContext with the two ids and every other field at its default.
py::object NewContext(py::object request_id, py::object trace_id);
// context.record_error(stage, error) and context.has_permissions(permissions) for any context.
void RecordError(py::handle context, py::handle stage, py::handle error);
bool HasPermissions(py::handle context, py::handle permissions);

// ---- errors (errors.cpp) ----
py::object MakePipelineTimeout(py::handle request_id, py::handle timeout_ms);
py::object MakeStageExecution(py::handle stage, py::handle reason, py::handle cause);
py::object MakeValidation(const char* field, const char* reason);
py::object MakeValidation(py::handle field, py::handle reason);
py::object MakeCancellation(py::handle request_id);
py::object MakeBudgetExceeded(const char* item, py::handle snapshot);
py::object MakeSecretNotFound(py::handle name);
py::object MakeSecretStoreNotConfigured();
py::object MakePermissionDenied(py::handle stage, py::handle required, py::handle actual);

// The C++ value of `obj` when it is an instance of the bound class of T (or of a subclass), else
// null. REQUIRES: T's class is bound.
template <class T>
T* InstanceOrNull(py::handle obj) {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    const py::detail::type_info* tinfo = py::detail::get_type_info(typeid(T));
    if (tinfo == nullptr) return nullptr;
    type = tinfo->type;
  }
  if (!PyObject_TypeCheck(obj.ptr(), type)) return nullptr;
  T* value = qo::py::SelfPtr<T>(obj.ptr());
  if (value == nullptr) throw py::error_already_set();
  return value;
}

// obj.<name>(args...) through vectorcall (no bound method, no argument tuple).
template <class... Args>
py::object CallMethod(py::handle obj, py::handle name, const Args&... args) {
  PyObject* stack[] = {obj.ptr(), py::handle(args).ptr()...};
  return qo::py::Steal(PyObject_VectorcallMethod(name.ptr(), stack, (1 + sizeof...(Args)) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                               nullptr));
}

// ---- small value helpers (context.cpp) ----
// True for None and for an empty str.
bool EmptyText(py::handle obj);

}  // namespace qo::mod::runtime
