// quarlo.runtime.prompt.optimizers.base: the optimize stage's vocabulary: levels, quality impacts,
// constraints, results and the optimizer contract.
#include "bridge/abc.hpp"
#include "quarlo/runtime/prompt/optimizers/vocabulary.hpp"
#include "quarlo/time_checks.hpp"

namespace qo::modules {

// Defines the shared vocabulary of the optimize stage: two enums, the constraints that go into an
// optimizer, the result that comes out, and the abstract class in between. The token optimizer and
// the engine both import this module while they bind, before they use its types. The enums come
// first because the constraints record uses one of their members as a default.
void BindRuntimePromptOptimizersBase(py::module_& m) {
  namespace ov = qo::mod::runtime::prompt::optimizers;
  namespace text_forms = qo::mod::runtime::prompt::text_forms;
  using L = ov::Level;
  using Q = qo::prompt::QualityGrade;
  m.doc() = "The prompt optimizer contract and its records.";
  qo::py::Enum<L>(m, "OptimizationLevel",
                  {{L::kNone, "NONE", "none"},
                   {L::kMinimal, "MINIMAL", "minimal"},
                   {L::kBalanced, "BALANCED", "balanced"},
                   {L::kAggressive, "AGGRESSIVE", "aggressive"}},
                  qo::py::EnumKind::kStr, "How far optimizers may go; at NONE the engine runs none.");
  qo::py::Enum<Q>(m, "QualityImpact",
                  {{Q::kNone, "NONE", "none"},
                   {Q::kMinimal, "MINIMAL", "minimal"},
                   {Q::kModerate, "MODERATE", "moderate"},
                   {Q::kSignificant, "SIGNIFICANT", "significant"}},
                  qo::py::EnumKind::kStr, "The estimated loss of quality an optimization caused.");
  // optimization_level falls back to BALANCED; the other four fields must be given.
  qo::py::Record<ov::Constraints>(m, "OptimizationConstraints", "The budget and hints handed to every optimizer.")
      .field("max_tokens", &ov::Constraints::max_tokens)
      .field("model_context_window", &ov::Constraints::model_context_window)
      .field("priority_components", &ov::Constraints::priority_components)
      .field("preserve_components", &ov::Constraints::preserve_components)
      .field("optimization_level", &ov::Constraints::optimization_level, qo::py::ToPython(L::kBalanced));
  qo::mod::time_checks::CheckTimesAfterInit<ov::Constraints>(m, "OptimizationConstraints", [](const ov::Constraints& c) {
    // A negative max_tokens is not refused for its sign, so optimizers must be ready for a budget
    // below zero.
    qo::py::CheckCount(c.max_tokens, "OptimizationConstraints max_tokens", qo::py::kNoFloor, qo::py::kKeptAsGiven);
  });
  // No field has a default, so an optimizer written in Python has to supply all eight. From each
  // step the engine reads the prompt and the three lists; it works out the counts and the quality
  // grade itself.
  qo::py::Record<ov::Result>(m, "OptimizationResult", "What one optimizer (or the whole chain) did to the prompt.")
      .field("prompt", &ov::Result::prompt)
      .field("token_before", &ov::Result::token_before)
      .field("token_after", &ov::Result::token_after)
      .field("tokens_saved", &ov::Result::tokens_saved)
      .field("optimizations_applied", &ov::Result::optimizations_applied)
      .field("components_trimmed", &ov::Result::components_trimmed)
      .field("components_preserved", &ov::Result::components_preserved)
      .field("estimated_quality_impact", &ov::Result::estimated_quality_impact);
  // TokenOptimizer joins through the abstract class's register call, not by inheritance. Python's
  // isinstance then accepts it, but does not check that it has the abstract members.
  py::object cls = qo::py::MakeAbstractClass(m, "PromptOptimizer",
                                             "Shortens or rewrites the prompt text to meet the constraints.");
  qo::py::AbstractProperty(cls, "name", "The optimizer's name.");
  qo::py::AbstractProperty(cls, "priority", "The running order: lower runs earlier.");
  qo::py::AbstractMethod(cls, "optimize", "self, prompt: str, context: Any, constraints: OptimizationConstraints",
                          "Returns an OptimizationResult for `prompt`.");
  // Closes the class once its abstract members are in place; a new member of the contract belongs
  // above this call.
  qo::py::FinishAbstractClass(cls);
}

}  // namespace qo::modules
