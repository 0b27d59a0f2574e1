// quarlo.runtime.model.cost.calculator: the CostCalculator interface and its CostEstimate record.
#include "quarlo/providers/support.hpp"

namespace qo::modules {
}  // namespace qo::modules

namespace qo::mod::runtime::model::cost::calculator {
namespace py = pybind11;
namespace {

struct CostEstimate {
  py::object estimated_cost, input_cost, output_cost, available;
};

}  // namespace
}  // namespace qo::mod::runtime::model::cost::calculator

namespace qo::modules {

void BindRuntimeModelCostCalculator(py::module_& m) {
  using namespace ::qo::mod::runtime::model::cost::calculator;
  m.doc() = "The cost calculator interface.";
  qo::py::Record<CostEstimate>(m, "CostEstimate", "The estimated cost of a call; available is false when no price is known.")
      .field("estimated_cost", &CostEstimate::estimated_cost)
      .field("input_cost", &CostEstimate::input_cost, py::float_(0.0))
      .field("output_cost", &CostEstimate::output_cost, py::float_(0.0))
      .field("available", &CostEstimate::available, py::bool_(true));
  support::MakeClass(m, "CostCalculator", py::make_tuple(py::module_::import("builtins").attr("object")),
                     "Prices one provider's model calls: estimate_cost, calculate_actual_cost and the provider_name "
                     "property, all synchronous and abstract.",
                     {"estimate_cost", "calculate_actual_cost", "provider_name"});
}

}  // namespace qo::modules
