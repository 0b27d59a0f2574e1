// quarlo.runtime.model.cost.tracker: CostTracker prices calls through per-provider calculators,
// keeps a record per priced call and a running total, and counts apart the calls it cannot price
// (never pricing them at zero).
//
// Concurrency: event-loop thread; the asynchronous operations never suspend.

#include "bridge/bridge.hpp"

namespace qo::modules {
}  // namespace qo::modules

namespace qo::mod::runtime::model::cost::tracker {
namespace py = pybind11;
namespace {

using qo::py::Task;

constexpr const char* kLogger = "quarlo.runtime.model.cost.tracker";

struct CostRecord {
  py::object model, provider, cost;
};

py::object Registered(py::handle self, py::handle provider) {
  py::dict calculators = self.attr("_calculators");
  if (!calculators.contains(provider)) return py::none();
  return calculators[provider];
}

void Record(py::object self, py::object model, py::object provider, py::object cost) {
  py::list records = self.attr("_records");
  PyObject* total = PyNumber_Add(py::object(self.attr("_total_cost")).ptr(), cost.ptr());
  if (total == nullptr) throw py::error_already_set();
  records.append(py::cast(CostRecord{model, provider, cost}));
  self.attr("_total_cost") = py::reinterpret_steal<py::object>(total);
}

}  // namespace
}  // namespace qo::mod::runtime::model::cost::tracker

namespace qo::modules {

void BindRuntimeModelCostTracker(py::module_& m) {
  using namespace ::qo::mod::runtime::model::cost::tracker;
  m.doc() = "The cost tracker.";
  m.attr("logger") = py::module_::import("logging").attr("getLogger")(kLogger);
  qo::py::Record<CostRecord>(m, "CostRecord", "The cost of one priced call.")
      .field("model", &CostRecord::model)
      .field("provider", &CostRecord::provider)
      .field("cost", &CostRecord::cost);
  py::object estimate_cls = py::module_::import("quarlo.runtime.model.cost.calculator").attr("CostEstimate");
  py::object cls = qo::py::MakeClass(m, "CostTracker", "Prices model calls through the calculator registered for each provider and keeps "
                                      "their records and total; calls without a calculator are counted as unpriced.", py::make_tuple(py::module_::import("builtins").attr("object")));
  qo::py::DefMethod(
      cls, "__init__",
      [](py::object self, py::object calculators) {
        bool given = !calculators.is_none() && qo::py::Truthy(calculators);
        self.attr("_calculators") = given ? calculators : py::object(py::dict());
        self.attr("_records") = py::list();
        self.attr("_total_cost") = 0.0;
        self.attr("_unpriced_calls") = 0;
      },
      py::arg("calculators") = py::none());
  qo::py::DefAsync(
      cls, "estimate_cost",
      py::cpp_function([estimate_cls](py::object self, py::object model, py::object provider, py::object input_tokens,
                                      py::object output_tokens) -> Task<> {
        py::object calculator = Registered(self, provider);
        if (calculator.is_none()) co_return estimate_cls(0.0, 0.0, 0.0, false);
        co_return calculator.attr("estimate_cost")(model, input_tokens, output_tokens);
      }),
      "self, model, provider, input_tokens, output_tokens",
      "The provider's calculator's estimate, or an unavailable estimate of 0.0 when it has none.");
  qo::py::DefAsync(
      cls, "calculate_cost",
      py::cpp_function([](py::object self, py::object model, py::object provider, py::object usage) -> Task<> {
        py::object calculator = Registered(self, provider);
        if (calculator.is_none()) {
          int unpriced = py::cast<int>(self.attr("_unpriced_calls")) + 1;
          self.attr("_unpriced_calls") = unpriced;
          qo::py::LogWarning(kLogger,
                              "no cost calculator registered for provider %r; the cost of model %r is UNKNOWN, not zero "
                              "(unpriced calls so far: %d)",
                              provider, model, unpriced);
          co_return py::float_(0.0);
        }
        py::object cost = calculator.attr("calculate_actual_cost")(model, usage);
        Record(self, model, provider, cost);
        co_return cost;
      }),
      "self, model, provider, usage", "Prices a finished call and records it; 0.0, counted as unpriced, without a calculator.");
  qo::py::DefMethod(cls, "record", &Record, py::arg("model"), py::arg("provider"), py::arg("cost"),
                     "Adds a record and its cost to the total.");
  py::object property = py::module_::import("builtins").attr("property");
  cls.attr("total_cost") = property(py::cpp_function([](py::object self) -> py::object { return self.attr("_total_cost"); }));
  cls.attr("unpriced_calls") = property(py::cpp_function([](py::object self) -> py::object { return self.attr("_unpriced_calls"); }));
  cls.attr("records") = property(py::cpp_function([](py::object self) { return py::list(self.attr("_records")).attr("copy")(); }));
  qo::py::DefMethod(
      cls, "reset",
      [](py::object self) {
        self.attr("_records") = py::list();
        self.attr("_total_cost") = 0.0;
        self.attr("_unpriced_calls") = 0;
      },
      "Clears the records, the total and the unpriced count; calculators stay registered.");
}

}  // namespace qo::modules
