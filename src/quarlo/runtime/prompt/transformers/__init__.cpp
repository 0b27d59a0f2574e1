// quarlo.runtime.prompt.transformers: the transformer contract, registry and pipeline.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Re-exports the contract from the base module and the registry and pipeline from the pipeline
// module, defining no class itself. A name added here also has to go into __all__ to reach a star
// import.
void BindRuntimePromptTransformers(py::module_& m) {
  m.doc() = "Prompt transformers: the contract, the registry and the pipeline.";
  qo::py::ImportNames(m, "quarlo.runtime.prompt.transformers.base", {"PromptTransformer"});
  qo::py::ImportNames(m, "quarlo.runtime.prompt.transformers.pipeline",
                      {"PromptTransformerPipeline", "PromptTransformerRegistry"});
  m.attr("__all__") = py::list(py::make_tuple("PromptTransformer", "PromptTransformerPipeline", "PromptTransformerRegistry"));
}

}  // namespace qo::modules
