// quarlo.runtime.reflection.config: ReflectionConfig, the reflection settings record offered to
// applications. Nothing in quarlo reads it.
#include "bridge/bridge.hpp"

namespace qo::mod::runtime::reflection::config {
namespace py = pybind11;

struct ReflectionConfig {
  py::object enabled, default_strategy, max_reflections, budget_tokens, budget_cost, timeout, confidence_threshold,
      selective, focus_areas, enabled_analyzers, enabled_strategies, metadata;
};

namespace {

py::list Names(std::initializer_list<const char*> names) {
  py::list out;
  for (const char* n : names) out.append(py::str(n));
  return out;
}

}  // namespace
}  // namespace qo::mod::runtime::reflection::config

namespace qo::modules {

void BindRuntimeReflectionConfig(py::module_& m) {
  namespace C = qo::mod::runtime::reflection::config;
  m.doc() = "The settings record of heuristic reflection, for applications (no component reads it).";
  qo::py::Record<C::ReflectionConfig>(
      m, "ReflectionConfig",
      "Reflection settings: switch, default strategy, limits, confidence threshold, selective reflection\n"
      "with its focus areas, the enabled analyzers and strategies, and free metadata. Values are stored\n"
      "unchanged; every record gets its own lists and dictionary.")
      .field("enabled", &C::ReflectionConfig::enabled, py::bool_(true))
      .field("default_strategy", &C::ReflectionConfig::default_strategy, py::str("single_pass"))
      .field("max_reflections", &C::ReflectionConfig::max_reflections, py::int_(10))
      .field("budget_tokens", &C::ReflectionConfig::budget_tokens, py::int_(10000))
      .field("budget_cost", &C::ReflectionConfig::budget_cost, py::float_(0.1))
      .field("timeout", &C::ReflectionConfig::timeout, py::float_(30.0))
      .field("confidence_threshold", &C::ReflectionConfig::confidence_threshold, py::float_(0.5))
      .field("selective", &C::ReflectionConfig::selective, py::bool_(false))
      .field("focus_areas", &C::ReflectionConfig::focus_areas, qo::py::kNewList)
      .field("enabled_analyzers", &C::ReflectionConfig::enabled_analyzers, qo::py::Factory([] {
               return C::Names({"reasoning", "tool", "knowledge", "memory", "error", "chain"});
             }))
      .field("enabled_strategies", &C::ReflectionConfig::enabled_strategies, qo::py::Factory([] {
               return C::Names({"single_pass", "multi_pass", "iterative", "selective", "rule_based", "ai_assisted"});
             }))
      .field("metadata", &C::ReflectionConfig::metadata, qo::py::kNewDict);
  qo::py::SetRecordSignature(m.attr("ReflectionConfig"), 0);
}

}  // namespace qo::modules
