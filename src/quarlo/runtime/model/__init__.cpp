// quarlo.runtime.model: the model runtime. Its contracts (quarlo.runtime.model.contracts), cost
// accounting (quarlo.runtime.model.cost) and token counting (quarlo.runtime.model.tokens) live in
// sub-packages; the package gathers the names an application needs to drive the runtime, each the
// very object of its defining module.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Fills the package from a table of defining modules and names, then writes a separate list of
// public names to __all__. It defines no class of its own. The two lists are kept by hand and must
// agree: a name only in the table is importable from the package but left out of a star import,
// while a name only in the second list makes a star import raise AttributeError. Both now hold the
// same 36 names.
void BindRuntimeModel(py::module_& m) {
  m.doc() = "The model runtime.";
  // One table row: a defining module and the names taken from it. The pointers refer to string
  // literals, so a row owns no text and must not be filled from temporary strings.
  struct Source {
    const char* module;
    std::vector<const char*> names;
  };
  // In the order the defining modules are loaded: the contracts first, then the runtime's modules.
  const Source sources[] = {
      {"quarlo.runtime.model.contracts.capability", {"ModelCapability"}},
      {"quarlo.runtime.model.contracts.cost", {"CostInfo", "ModelPricing", "PricingModel"}},
      {"quarlo.runtime.model.contracts.errors",
       {"ModelRuntimeError", "ModelSelectionError", "ModelUnavailableError", "NoModelAvailableError",
        "RequestTransformationError", "ResponseAdaptationError", "StreamingError"}},
      {"quarlo.runtime.model.contracts.finish_reason", {"FinishReason"}},
      {"quarlo.runtime.model.contracts.messages",
       {"ChatMessage", "ContentPart", "MessageRole", "ToolCall", "ToolCallDelta", "ToolDefinition"}},
      {"quarlo.runtime.model.contracts.metadata", {"ModelInfo"}},
      {"quarlo.runtime.model.contracts.request", {"ModelRequest"}},
      {"quarlo.runtime.model.contracts.response", {"ModelResponse"}},
      {"quarlo.runtime.model.contracts.streaming", {"ModelStreamChunk", "StreamOptions"}},
      {"quarlo.runtime.model.contracts.usage", {"TokenDetails", "TokenUsage"}},
      {"quarlo.runtime.model.cost.tracker", {"CostTracker"}},
      {"quarlo.runtime.model.interface", {"ModelRuntimeInterface"}},
      {"quarlo.runtime.model.metadata.registry", {"ModelMetadataRegistry"}},
      {"quarlo.runtime.model.registrar", {"ModelRuntimeRegistrar"}},
      {"quarlo.runtime.model.runtime", {"ModelRuntime"}},
      {"quarlo.runtime.model.selection.default", {"DefaultModelSelector"}},
      {"quarlo.runtime.model.selection.selector", {"ModelSelector", "SelectedModel"}},
      {"quarlo.runtime.model.selection.strategies", {"ModelSelectionStrategy"}},
      {"quarlo.runtime.model.streaming.coordinator", {"StreamingCoordinator"}},
      {"quarlo.runtime.model.tokens.tracker", {"TokenUsageTracker"}},
  };
  // Rows are walked top to bottom and names left to right, so the table's order is the order of
  // the imports: ModelCapability comes first, then CostInfo, ModelPricing and PricingModel, then
  // the errors. Moving a row changes when its module is first asked for.
  for (const Source& source : sources) {
    // The name is given twice because nothing is renamed on the way: the package attribute is
    // called what the defining module calls it.
    for (const char* name : source.names) qo::py::ImportNameAs(m, source.module, name, name);
  }
  py::list all;
  // This order only decides how __all__ reads; it has no effect on loading, which the table above
  // has already settled.
  for (const char* name :
       {"CostInfo", "CostTracker", "ChatMessage", "ContentPart", "DefaultModelSelector", "FinishReason", "MessageRole",
        "ModelCapability", "ModelInfo", "ModelMetadataRegistry", "ModelRequest", "ModelResponse", "ModelRuntime",
        "ModelRuntimeError", "ModelRuntimeInterface", "ModelRuntimeRegistrar", "ModelSelectionError",
        "ModelSelectionStrategy", "ModelSelector", "ModelStreamChunk", "ModelPricing", "ModelUnavailableError",
        "NoModelAvailableError", "PricingModel", "RequestTransformationError", "ResponseAdaptationError",
        "SelectedModel", "StreamingCoordinator", "StreamingError", "StreamOptions", "TokenDetails", "TokenUsage",
        "TokenUsageTracker", "ToolCall", "ToolCallDelta", "ToolDefinition"}) {
    all.append(name);
  }
  m.attr("__all__") = all;
}

}  // namespace qo::modules
