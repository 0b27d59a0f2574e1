// quarlo.runtime.model.cost.calculator: the CostCalculator interface and its CostEstimate record.

#include "bridge/bridge.hpp"

namespace qo::modules {
}  // namespace qo::modules

namespace qo::mod::runtime::model::cost::calculator {
namespace py = pybind11;
namespace {

// Declares the abstract class for price calculators and the estimate record they return. The class
// is assembled in steps: it is made first, its abstract members are added one by one, and a
// closing call finishes it. No pricing is done here.
struct CostEstimate {
  py::object estimated_cost, input_cost, output_cost, available;
};

}  // namespace
}  // namespace qo::mod::runtime::model::cost::calculator

namespace qo::modules {

void BindRuntimeModelCostCalculator(py::module_& m) {
  using namespace ::qo::mod::runtime::model::cost::calculator;
  m.doc() = "The cost calculator interface.";
  // Field order matters, because callers build estimates by position: total, input, output,
  // available. Since available starts true, a calculator without a price has to pass false.
  qo::py::Record<CostEstimate>(m, "CostEstimate", "The estimated cost of a call; available is false when no price is known.")
      .field("estimated_cost", &CostEstimate::estimated_cost)
      .field("input_cost", &CostEstimate::input_cost, py::float_(0.0))
      .field("output_cost", &CostEstimate::output_cost, py::float_(0.0))
      .field("available", &CostEstimate::available, py::bool_(true));
  py::object cls = qo::py::MakeAbstractClass(
      m, "CostCalculator",
      "Prices one provider's model calls: estimate_cost, calculate_actual_cost and the provider_name property, all "
      "synchronous and abstract.");
  qo::py::AbstractMethod(cls, "estimate_cost", "self, model, input_tokens, output_tokens",
                         "The CostEstimate of a call with these token counts.");
  qo::py::AbstractMethod(cls, "calculate_actual_cost", "self, model, usage", "The cost of a finished call.");
  qo::py::AbstractProperty(cls, "provider_name", "The provider whose calls this calculator prices.");
  // Stays last, so that the abstract members are already on the class when it is finished.
  qo::py::FinishAbstractClass(cls);
}

}  // namespace qo::modules
