// The C++ entry points of the prompt stages, which the prompt runtime calls directly on its own
// members (each stage's asynchronous operation never suspends, so calling it is awaiting it).
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::prompt::stages {
namespace py = pybind11;

// ContextCollector.collect(runtime) -> PromptContext.
py::object Collect(py::handle collector, py::handle runtime);
// PromptComposer.compose(context, capability) -> (RawPrompt, SourceMap).
py::object Compose(py::handle composer, py::handle context, py::handle capability);
// PromptValidatorEngine.validate(prompt, context) -> PromptValidationResult.
py::object Validate(py::handle engine, py::handle prompt, py::handle context);
// PromptTransformerPipeline.transform(prompt, context, capability) -> (text, names).
py::object Transform(py::handle pipeline, py::handle prompt, py::handle context, py::handle capability);
// PromptOptimizerEngine.optimize(prompt, context, constraints) -> OptimizationResult.
py::object Optimize(py::handle engine, py::handle prompt, py::handle context, py::handle constraints);
// BundleBuilder.build(raw, source_map, context, transformers_applied, optimizations_applied).
py::object Build(py::handle raw, py::handle source_map, py::handle context, py::handle transformers_applied,
                 py::handle optimizations_applied);

}  // namespace qo::mod::runtime::prompt::stages
