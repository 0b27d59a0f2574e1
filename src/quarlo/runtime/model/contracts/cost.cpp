// quarlo.runtime.model.contracts.cost: PricingModel, ModelPricing and CostInfo.
#include "quarlo/runtime/model/contracts/enums.hpp"

namespace qo::modules {
}  // namespace qo::modules

namespace qo::mod::runtime::model::contracts::cost {
namespace py = pybind11;
namespace {

// Defines the price and cost records and the enumeration of pricing models. They only hold data:
// no cost is worked out from a rate here, and the total is not derived from its parts. The
// enumeration has to be made before the price record, whose default is one of its members.
struct CostInfo {
  py::object currency, prompt_cost, completion_cost, total_cost;
};
// The fields are owning Python references, so copying or destroying a record changes reference
// counts and needs the GIL.
struct ModelPricing {
  py::object model, pricing_model, prompt_rate, completion_rate, currency, metadata;
};

}  // namespace
}  // namespace qo::mod::runtime::model::contracts::cost

namespace qo::modules {

void BindRuntimeModelContractsCost(py::module_& m) {
  using namespace ::qo::mod::runtime::model::contracts::cost;
  m.doc() = "Prices of models and costs of calls; rates are per 1,000 tokens.";
  py::object pricing_model = ::qo::mod::runtime::model::contracts::MakeStrEnum(
      m, "PricingModel",
      {{"PER_TOKEN", "per_token"}, {"PER_REQUEST", "per_request"}, {"PER_IMAGE", "per_image"}, {"PER_SECOND", "per_second"}, {"FIXED", "fixed"}},
      "How a price is charged.");
  // With prompt_cost 0.2 and completion_cost 0.3 alone, total_cost stays at its default 0.0;
  // whoever fills the record adds them up.
  qo::py::Record<CostInfo>(m, "CostInfo", "The cost of one model call; total_cost is stored as given.")
      .field("currency", &CostInfo::currency, py::str("USD"))
      .field("prompt_cost", &CostInfo::prompt_cost, py::float_(0.0))
      .field("completion_cost", &CostInfo::completion_cost, py::float_(0.0))
      .field("total_cost", &CostInfo::total_cost, py::float_(0.0));
  // Only the model has no default. The text and number defaults are immutable and can be shared,
  // but a dict built here would be one object for the whole binding, hence the kNewDict marker for
  // metadata.
  qo::py::Record<ModelPricing>(m, "ModelPricing", "A model's price per 1,000 prompt and completion tokens.")
      .field("model", &ModelPricing::model)
      .field("pricing_model", &ModelPricing::pricing_model, py::object(pricing_model.attr("PER_TOKEN")))
      .field("prompt_rate", &ModelPricing::prompt_rate, py::float_(0.0))
      .field("completion_rate", &ModelPricing::completion_rate, py::float_(0.0))
      .field("currency", &ModelPricing::currency, py::str("USD"))
      .field("metadata", &ModelPricing::metadata, qo::py::kNewDict);
}

}  // namespace qo::modules
