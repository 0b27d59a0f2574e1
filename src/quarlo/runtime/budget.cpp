// quarlo.runtime.budget: ExecutionBudget, one request's token, cost, time and retry account.
#include <string>

#include "quarlo/runtime/state.hpp"

namespace qo::mod::runtime::budget {
namespace py = pybind11;
using qo::mod::runtime::Budget;

// The keys are not the field names: time_elapsed_ms appears as "time_ms", and each limit max_x as
// "x_max", with max_time_ms becoming "time_max". The values are converted at the time of the call,
// so later charges do not show in a dict already handed out.
py::dict Snapshot(const Budget& b) {
  py::dict d;
  d["tokens_used"] = b.tokens_used;
  d["tokens_max"] = b.max_tokens;
  d["cost_incurred"] = b.cost_incurred;
  d["cost_max"] = b.max_cost;
  d["time_ms"] = b.time_elapsed_ms;
  d["time_max"] = b.max_time_ms;
  d["retries_used"] = b.retries_used;
  d["retries_max"] = b.max_retries;
  return d;
}

// Limits below zero are refused: such a budget would refuse every request with a bare
// "Budget exceeded". Zero is a valid limit (nothing may be spent).
void CheckLimits(const Budget& b) {
  // Shared by the four sign checks so that their messages read alike. The checks run in field
  // order, so with several negative limits the error names the first one.
  auto refuse = [](const char* field, const std::string& value) {
    qo::py::RaiseBuiltin(PyExc_ValueError, std::string("ExecutionBudget ") + field + " must be 0 or more, got " +
                                               value + "; use 0 to allow nothing");
  };
  if (b.max_tokens < 0) refuse("max_tokens", std::to_string(b.max_tokens));
  // Has to come before the sign check: NaN < 0 is false, so that check alone would let NaN
  // through. Negative values are let past here so that the next line can refuse them with the
  // message that suggests 0.
  qo::py::ReadTime(b.max_cost, "ExecutionBudget max_cost", {.negative_ok = true});  // NaN: a cost limit that neither passes nor holds
  if (b.max_cost < 0) refuse("max_cost", qo::py::Repr(py::float_(b.max_cost)));
  // Read first for the same reason as max_cost.
  qo::py::ReadTime(b.max_time_ms, "ExecutionBudget max_time_ms", {.negative_ok = true});
  if (b.max_time_ms < 0) refuse("max_time_ms", qo::py::Repr(py::float_(b.max_time_ms)));
  if (b.max_retries < 0) refuse("max_retries", std::to_string(b.max_retries));
}

}  // namespace qo::mod::runtime::budget

namespace qo::mod::runtime {

// Sets the limits only; the counters keep whatever Budget's own declaration gives them.
// CheckLimits is not called in this function.
py::object NewBudget(long long max_tokens, double max_cost, double max_time_ms, long long max_retries) {
  Budget b;
  b.max_tokens = max_tokens;
  b.max_cost = max_cost;
  b.max_time_ms = max_time_ms;
  b.max_retries = max_retries;
  return qo::py::NewInstance(std::move(b));
}

// Reads a Budget directly in C++. Any other object is asked through its Python is_exceeded(),
// whose answer may be any value and is reduced to its truth.
bool BudgetExceeded(py::handle budget) {
  if (Budget* b = InstanceOrNull<Budget>(budget)) return b->IsExceeded();
  return qo::py::Truthy(budget.attr("is_exceeded")());
}

// For an object that is not a Budget, the return value of its own snapshot() is passed on as it
// is, with no check that it is a dict or has the same keys.
py::object BudgetSnapshot(py::handle budget) {
  if (Budget* b = InstanceOrNull<Budget>(budget)) return qo::mod::runtime::budget::Snapshot(*b);
  return budget.attr("snapshot")();
}

// On a Budget the number is added as given, without the NaN check that the Python-facing
// record_time makes, so callers must pass a real number: once the counter is NaN, every later
// addition leaves it NaN.
void BudgetRecordTime(py::handle budget, double elapsed_ms) {
  if (Budget* b = InstanceOrNull<Budget>(budget)) {
    b->time_elapsed_ms += elapsed_ms;
    return;
  }
  budget.attr("record_time")(elapsed_ms);
}

}  // namespace qo::mod::runtime

namespace qo::modules {

// Declares the fields first, then hangs the limit check and the methods on the class that the
// record created, and last sets the positional signatures, which refer to those methods by name.
void BindRuntimeBudget(py::module_& m) {
  namespace runtime_budget = qo::mod::runtime::budget;
  using qo::mod::runtime::Budget;
  m.doc() = "ExecutionBudget: what one request may spend and has spent in tokens, cost, time and retries.";
  qo::py::Record<Budget> rec(
      m, "ExecutionBudget",
      "One request's account in four measures: tokens, cost, time (milliseconds) and retries.\n\n"
      "The four limits are required and may not be negative; the counters start at zero. The budget\n"
      "measures nothing itself: it holds what callers record and raises nothing when a limit is reached.");
  // The four limits have no default, which makes them required; the counters carry one, so a
  // caller may leave them out or start from figures already spent.
  rec.field("max_tokens", &Budget::max_tokens, "Token limit.")
      .field("max_cost", &Budget::max_cost, "Cost limit, in whatever unit callers charge.")
      .field("max_time_ms", &Budget::max_time_ms, "Time limit, milliseconds.")
      .field("max_retries", &Budget::max_retries, "Retry limit.")
      .field("tokens_used", &Budget::tokens_used, 0LL, "Tokens charged so far.")
      .field("cost_incurred", &Budget::cost_incurred, 0.0, "Cost charged so far.")
      .field("time_elapsed_ms", &Budget::time_elapsed_ms, 0.0, "Time recorded so far, milliseconds.")
      .field("retries_used", &Budget::retries_used, 0LL, "Retries recorded so far.");
  py::class_<Budget>& cls = rec.cls();
  // Looks at the limits only; counters passed to the constructor are not checked for sign or size.
  qo::py::CheckAfterInit(cls, "ExecutionBudget", [](const Budget& b) { runtime_budget::CheckLimits(b); });
  // Tokens are read as any int (one past 64 bits is past every limit) and a cost as any number, NaN
  // refused: a charge of NaN would leave the cost counter past every comparison.
  cls.def(
      "can_afford",
      [](const Budget& b, py::handle tokens, py::handle cost) {
        // Changes nothing, so a caller that goes ahead still has to call consume. Negative amounts
        // are accepted, as they are there.
        return b.CanAfford(qo::py::ReadCount(tokens, "tokens", qo::py::kNoFloor), qo::py::ReadTime(cost, "cost", {.negative_ok = true}).value());
      },
      py::arg("tokens") = 0, py::arg("cost") = 0.0,
      "True when charging `tokens` and `cost` keeps both counters at or below their limits.");
  // Reaching a limit is enough here, while can_afford allows landing exactly on it: by the two
  // docstrings, 100 tokens used of 100 is exceeded, yet can_afford() with its zero defaults does
  // not fail on tokens.
  cls.def("is_exceeded", &Budget::IsExceeded,
          "True when any counter has reached its limit (tokens, cost, time, retries).");
  cls.def(
      "consume",
      [](Budget& b, py::handle tokens, py::handle cost) {
        // Both arguments are read before either counter moves, so a refused cost does not leave
        // the tokens charged alone.
        const long long n = qo::py::ReadCount(tokens, "tokens", qo::py::kNoFloor);
        const double charge = qo::py::ReadTime(cost, "cost", {.negative_ok = true}).value();
        // Goes through AddTokens instead of a plain +=, because n may lie near the end of the
        // 64-bit range and signed overflow is undefined in C++.
        b.tokens_used = Budget::AddTokens(b.tokens_used, n);
        // A negative charge lowers the counter, which works as a refund.
        b.cost_incurred += charge;
      },
      py::arg("tokens") = 0, py::arg("cost") = 0.0, "Adds to the token and cost counters, checking no limit; a cost of NaN is refused (ValueError).");
  cls.def(
      "record_time",
      [](Budget& b, py::handle elapsed_ms) {
        // Any number, negative ones added unchanged; NaN would leave the counter past every comparison.
        b.time_elapsed_ms += qo::py::ReadTime(elapsed_ms, "elapsed_ms", {.negative_ok = true}).value();
      },
      py::arg("elapsed_ms"), "Adds `elapsed_ms` to the time counter (any number; NaN, text or a bool is refused).");
  cls.def(
      "record_retry",
      [](Budget& b) {
        // Counts first and compares afterwards, so the retry that reaches the limit is recorded
        // too. With max_retries 3 the calls return True, True, False; with 0 the first call
        // already returns False.
        b.retries_used += 1;
        return b.retries_used < b.max_retries;
      },
      "Counts one retry; True while the recorded retries stay below the limit.");
  cls.def(
      "snapshot", [](const Budget& b) { return runtime_budget::Snapshot(b); },
      "A new dict of the eight figures: tokens_used, tokens_max, cost_incurred, cost_max, time_ms, time_max, "
      "retries_used, retries_max.");
  // These texts repeat the parameter names, order and defaults given to rec.field and py::arg
  // above, so a change there has to be made here as well.
  qo::py::DefPositionalSignature(cls, "__init__", "self, max_tokens, max_cost, max_time_ms, max_retries, tokens_used=0, cost_incurred=0.0, time_elapsed_ms=0.0, retries_used=0");
  qo::py::DefPositionalSignature(cls, "can_afford", "self, tokens=0, cost=0.0");
  qo::py::DefPositionalSignature(cls, "is_exceeded", "self");
  qo::py::DefPositionalSignature(cls, "consume", "self, tokens=0, cost=0.0");
  qo::py::DefPositionalSignature(cls, "record_time", "self, elapsed_ms");
  qo::py::DefPositionalSignature(cls, "record_retry", "self");
  qo::py::DefPositionalSignature(cls, "snapshot", "self");
  m.attr("__all__") = py::list(py::make_tuple("ExecutionBudget"));
}

}  // namespace qo::modules
