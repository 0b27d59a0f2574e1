// quarlo.runtime.model.cost.tracker: CostTracker prices calls through per-provider calculators,
// keeps a record per priced call and a running total, and counts apart the calls it cannot price
// (never pricing them at zero).
//
// Concurrency: event-loop thread; the asynchronous operations never suspend.

#include <climits>

#include "bridge/bridge.hpp"
#include "bridge/lazy_names.hpp"
#include "bridge/names.hpp"

namespace qo::modules {
}  // namespace qo::modules

namespace qo::mod::runtime::model::cost::tracker {
namespace py = pybind11;
namespace {

using qo::py::Task;

// Routes model calls to the calculator registered for their provider and keeps the resulting
// costs. An estimate changes no tracker state. Pricing a finished call asks the calculator for the
// cost and hands it to Record, which appends a record and adds to the total; without a calculator
// the unpriced count goes up and a warning is logged. Record and Reset change the records and the
// total together, so code that writes one without the other breaks their agreement.
constexpr const char* kLogger = "quarlo.runtime.model.cost.tracker";

struct CostRecord {
  py::object model, provider, cost;
};

// The tracker's state: the calculators as given (a dict the caller passed is that very dict), the
// records, the running total (a Python number: costs add as the calculators' numbers add) and the
// count of calls it could not price.
struct CostTracker {
  py::object calculators;
  py::list records;
  py::object total = py::float_(0.0);
  int64_t unpriced = 0;

  // Gives None when the provider has no entry, and also when calculators is not a dict, so callers
  // have one case to test. The returned object holds its own reference and outlives a change to
  // the dict during the call.
  py::object Registered(py::handle provider) const {
    if (!PyDict_Check(calculators.ptr())) return py::none();
    PyObject* c = PyDict_GetItemWithError(calculators.ptr(), provider.ptr());
    if (c == nullptr) {
      // A null result means either an absent key or a failed hash or comparison. The second leaves
      // a Python error set and must not pass for an unregistered provider.
      if (PyErr_Occurred()) throw py::error_already_set();
      return py::none();
    }
    return py::reinterpret_borrow<py::object>(c);
  }

  // Checks the cost, adds it, and only then stores anything: if the addition fails, the records
  // and the total stay as they were. Negative costs are accepted, so recording -0.25 on a total of
  // 1.0 leaves 0.75.
  void Record(py::object model, py::object provider, py::object cost) {
    (void)qo::py::ReadTime(cost, "cost", {.negative_ok = true});  // the record is made here without its constructor
    PyObject* sum = PyNumber_Add(total.ptr(), cost.ptr());
    if (sum == nullptr) throw py::error_already_set();
    // cost is moved from here, which is why the sum is taken beforehand.
    records.append(py::cast(CostRecord{std::move(model), std::move(provider), std::move(cost)}));
    // PyNumber_Add returns a new reference, so it is taken over without another increment.
    total = py::reinterpret_steal<py::object>(sum);
  }

  void Reset() {
    // Puts a new list in place instead of emptying the old one; calculators is left alone.
    records = py::list();
    total = py::float_(0.0);
    unpriced = 0;
  }
};

}  // namespace
}  // namespace qo::mod::runtime::model::cost::tracker

namespace qo::modules {

void BindRuntimeModelCostTracker(py::module_& m) {
  using namespace ::qo::mod::runtime::model::cost::tracker;
  m.doc() = "The cost tracker.";
  qo::py::BindLoggerOnFirstLookup(m, kLogger);
  qo::py::Record<CostRecord>(m, "CostRecord", "The cost of one priced call.")
      .field("model", &CostRecord::model)
      .field("provider", &CostRecord::provider)
      .field("cost", &CostRecord::cost).number();
  py::object estimate_cls = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kCostEstimate));
  // The three members that hold Python objects are listed for the garbage collector; a new member
  // of that kind belongs in this list too, or cycles through it go unseen.
  py::class_<CostTracker> cls(
      m, "CostTracker",
      "Prices model calls through the calculator registered for each provider and keeps their "
      "records and total; calls without a calculator are counted as unpriced.",
      qo::py::GcMembers<CostTracker, &CostTracker::calculators, &CostTracker::records, &CostTracker::total>());
  cls.def(py::init([](py::object calculators) {
            CostTracker t;
            // An empty dict counts as not given: the tracker then makes its own, and entries added
            // later to the caller's dict do not reach it. A non-empty dict is shared, so later
            // additions take effect.
            bool given = !calculators.is_none() && qo::py::Truthy(calculators);
            t.calculators = given ? calculators : py::object(py::dict());
            return t;
          }),
          py::arg("calculators") = py::none());
  qo::py::DefAsync(
      cls, "estimate_cost",
      [estimate_cls](py::object self, py::object model, py::object provider, py::object input_tokens,
                     py::object output_tokens) -> Task<> {
        // Checked before the lookup, so a bad count fails even when the provider has no
        // calculator.
        qo::py::CheckCount(input_tokens, "input_tokens", LLONG_MIN);
        qo::py::CheckCount(output_tokens, "output_tokens", LLONG_MIN);
        py::object calculator = qo::py::Self<CostTracker>(self).Registered(provider);
        // Unlike calculate_cost, this leaves the unpriced count alone, since no call has been made
        // yet.
        if (calculator.is_none()) co_return estimate_cls(0.0, 0.0, 0.0, false);
        co_return calculator.attr("estimate_cost")(model, input_tokens, output_tokens);
      },
      "self, model, provider, input_tokens, output_tokens",
      "The provider's calculator's estimate, or an unavailable estimate of 0.0 when it has none.");
  qo::py::DefAsync(
      cls, "calculate_cost",
      [](py::object self, py::object model, py::object provider, py::object usage) -> Task<> {
        CostTracker& t = qo::py::Self<CostTracker>(self);
        py::object calculator = t.Registered(provider);
        if (calculator.is_none()) {
          // Incremented before logging, so the number in the warning includes this call.
          int64_t unpriced = ++t.unpriced;
          qo::py::LogWarning(kLogger,
                             "no cost calculator registered for provider %r; the cost of model %r is UNKNOWN, not zero "
                             "(unpriced calls so far: %d)",
                             provider, model, unpriced);
          // No record is made, so this 0.0 cannot be mistaken for a free call in the records.
          co_return py::float_(0.0);
        }
        // If the calculator throws, nothing has been recorded and the unpriced count is unchanged.
        py::object cost = calculator.attr("calculate_actual_cost")(model, usage);
        // Calls the C++ method directly, so a Python subclass that overrides record is not
        // consulted here.
        qo::py::Self<CostTracker>(self).Record(model, provider, cost);
        co_return cost;
      },
      "self, model, provider, usage", "Prices a finished call and records it; 0.0, counted as unpriced, without a calculator.");
  // Takes a cost worked out elsewhere: the provider needs no calculator, and the unpriced count
  // does not change.
  cls.def("record", &CostTracker::Record, py::arg("model"), py::arg("provider"), py::arg("cost"),
          "Adds a record and its cost to the total.");
  cls.def_property_readonly("total_cost", [](const CostTracker& t) { return t.total; }, "The sum of the recorded costs.");
  cls.def_property_readonly("unpriced_calls", [](const CostTracker& t) { return t.unpriced; },
                            "Calls that could not be priced (no calculator for their provider).");
  // Adding to or removing from the copy leaves the tracker's list alone, but the record objects in
  // it are the same ones.
  cls.def_property_readonly("records", [](const CostTracker& t) { return py::list(t.records.attr("copy")()); },
                            "A copy of the records, oldest first.");
  // Returns the live object, so an entry added through it registers a calculator for later calls.
  cls.def_property_readonly("_calculators", [](const CostTracker& t) { return t.calculators; },
                            "The calculators by provider name: the very dictionary given, or the tracker's own.");
  cls.def("reset", &CostTracker::Reset, "Clears the records, the total and the unpriced count; calculators stay registered.");
}

}  // namespace qo::modules
