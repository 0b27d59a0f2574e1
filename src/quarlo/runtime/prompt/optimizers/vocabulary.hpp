// The records and enums of the optimize stage (quarlo.runtime.prompt.optimizers.base), shared by
// the engine and the built-in optimizer.
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include "lib/prompt/text.hpp"
#include "quarlo/runtime/prompt/text_forms.hpp"

namespace qo::mod::runtime::prompt::optimizers {
namespace py = pybind11;

enum class Level { kNone, kMinimal, kBalanced, kAggressive };

struct Constraints {
  py::object max_tokens, model_context_window, priority_components, preserve_components, optimization_level;
};

struct Result {
  py::object prompt, token_before, token_after, tokens_saved, optimizations_applied, components_trimmed,
      components_preserved, estimated_quality_impact;
};

}  // namespace qo::mod::runtime::prompt::optimizers

QO_PY_ENUM(qo::mod::runtime::prompt::optimizers::Level);
QO_PY_ENUM(qo::prompt::QualityGrade);
