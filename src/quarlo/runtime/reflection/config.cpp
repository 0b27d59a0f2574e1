// quarlo.runtime.reflection.config: ReflectionConfig, the reflection settings record offered to
// applications. Nothing in quarlo reads it.
#include "quarlo/runtime/assessment/name_list.hpp"
#include "quarlo/time_checks.hpp"

namespace qo::mod::runtime::reflection::config {
namespace py = pybind11;

// The fields are plain Python objects so that a value comes back exactly as it was given, an int
// for a timeout included; a C++ double or bool would convert it.
struct ReflectionConfig {
  py::object enabled, default_strategy, max_reflections, budget_tokens, budget_cost, timeout, confidence_threshold,
      selective, focus_areas, enabled_analyzers, enabled_strategies, metadata;
};

}  // namespace qo::mod::runtime::reflection::config

namespace qo::modules {

void BindRuntimeReflectionConfig(py::module_& m) {
  namespace config = qo::mod::runtime::reflection::config;
  m.doc() = "The settings record of heuristic reflection, for applications (no component reads it).";
  // The text given to each field is its Python name, and the third argument is its default.
  // Scalars can be shared between records because they are immutable, while lists and dictionaries
  // need a factory.
  qo::py::Record<config::ReflectionConfig>(
      m, "ReflectionConfig",
      "Reflection settings: switch, default strategy, limits, confidence threshold, selective reflection\n"
      "with its focus areas, the enabled analyzers and strategies, and free metadata. Values are stored\n"
      "unchanged; every record gets its own lists and dictionary.")
      .field("enabled", &config::ReflectionConfig::enabled, py::bool_(true))
      .field("default_strategy", &config::ReflectionConfig::default_strategy, py::str("single_pass"))
      .field("max_reflections", &config::ReflectionConfig::max_reflections, py::int_(10))
      .field("budget_tokens", &config::ReflectionConfig::budget_tokens, py::int_(10000))
      .field("budget_cost", &config::ReflectionConfig::budget_cost, py::float_(0.1))
      .field("timeout", &config::ReflectionConfig::timeout, py::float_(30.0))
      .field("confidence_threshold", &config::ReflectionConfig::confidence_threshold, py::float_(0.5))
      .field("selective", &config::ReflectionConfig::selective, py::bool_(false))
      .field("focus_areas", &config::ReflectionConfig::focus_areas, qo::py::kNewList)
      .field("enabled_analyzers", &config::ReflectionConfig::enabled_analyzers, qo::py::Factory([] {
               // Runs for a record that gives no list, so appending to the analyzers of one record
               // leaves the others alone. A single default list would be shared by them all.
               return qo::mod::runtime::assessment::NameList({"reasoning", "tool", "knowledge", "memory", "error", "chain"});
             }))
      .field("enabled_strategies", &config::ReflectionConfig::enabled_strategies, qo::py::Factory([] {
               // Made by a factory for the same reason as the analyzers above. The names are plain
               // text and are not compared with any registry here.
               return qo::mod::runtime::assessment::NameList({"single_pass", "multi_pass", "iterative", "selective", "rule_based", "ai_assisted"});
             }))
      .field("metadata", &config::ReflectionConfig::metadata, qo::py::kNewDict);
  // Has to follow the field list, because the class is fetched from the module by the name it was
  // registered under.
  qo::py::SetRecordSignature(m.attr("ReflectionConfig"), 0);
  // Looks at four numeric fields of a finished record. The others, confidence_threshold among
  // them, are not checked here, so a threshold of 7 is stored as it is.
  qo::mod::time_checks::CheckTimesAfterInit<config::ReflectionConfig>(m, "ReflectionConfig", [](const config::ReflectionConfig& r) {
    // The number that is read is dropped: the call serves as a check, and the record keeps the
    // caller's own object.
    qo::py::ReadTime(r.timeout, "ReflectionConfig timeout", qo::py::kKeptAsGiven);
    // Both counts are checked with kNoFloor, so no lower limit is requested for them. The text
    // names the record and the field, which tells the two apart.
    qo::py::CheckCount(r.max_reflections, "ReflectionConfig max_reflections", qo::py::kNoFloor, qo::py::kKeptAsGiven);
    qo::py::CheckCount(r.budget_tokens, "ReflectionConfig budget_tokens", qo::py::kNoFloor, qo::py::kKeptAsGiven);
    // A cost and not a time, but it goes through the same numeric check as the timeout because it
    // may be fractional, like the default 0.1; CheckCount is used for the whole-number limits.
    qo::py::ReadTime(r.budget_cost, "ReflectionConfig budget_cost", qo::py::kKeptAsGiven);
  });
}

}  // namespace qo::modules
