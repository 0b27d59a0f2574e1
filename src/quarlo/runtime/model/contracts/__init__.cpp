// quarlo.runtime.model.contracts: the model runtime's records, enumerations and errors, published
// from their modules under one import.
#include "bridge/reexport.hpp"
#include "quarlo/runtime/model/contracts/enums.hpp"

namespace qo::mod::runtime::model::contracts {

// Builds the string enumerations of the model contracts, and publishes the contract names from
// their defining modules under one package. The builder first joins the accepted values into one
// text, then makes the class, and last attaches a lookup hook that uses the text in its error. The
// capability and cost modules call the builder; the package binder does not, and only re-exports
// what those and the other contract modules define.
py::object MakeStrEnum(py::module_& m, const char* name, const std::vector<std::pair<const char*, const char*>>& members,
                       const char* doc) {
  std::string accepted;
  for (const auto& [member, value] : members) {
    // The separator goes before each value but the first, so no comma trails: two members with the
    // values a and b give 'a', 'b'.
    if (!accepted.empty()) accepted += ", ";
    accepted += std::string("'") + value + "'";
  }
  py::object cls = qo::py::MakeEnumClass(m, name, members, qo::py::EnumKind::kStr, doc);
  std::string enum_name = name;
  // The class keeps this function long after the call returns, so the enum's name and the value
  // list are captured as copies, not as references or the caller's pointer.
  py::cpp_function missing(
      [enum_name, accepted](py::object, py::object value) -> py::object {
        // Python's enum calls this hook when no member has the value. Raising here replaces the
        // shorter standard message: looking up "hourly" in PricingModel gives 'hourly' is not a
        // valid PricingModel; expected one of 'per_token', 'per_request' and so on.
        qo::py::RaiseBuiltin(PyExc_ValueError,
                             qo::py::Repr(value) + " is not a valid " + enum_name + "; expected one of " + accepted);
      },
      py::name("_missing_"));
  // Python calls the hook on the class with the value alone. The classmethod wrapper supplies the
  // class as the first argument; without it the two-parameter function would be called with one
  // argument and fail with a TypeError.
  py::setattr(cls, "_missing_", qo::py::Steal(PyClassMethod_New(missing.ptr())));
  return cls;
}

}  // namespace qo::mod::runtime::model::contracts

namespace qo::modules {

// Works like the binder of the parent package, with the contract modules alone: 25 names, which
// the table and the __all__ list must both carry.
void BindRuntimeModelContracts(py::module_& m) {
  m.doc() = "The model runtime's contracts: requests, responses, messages, streaming, usage, metadata, pricing and errors.";
  struct Source {
    const char* module;
    std::vector<const char*> names;
  };
  // A new contract type needs its name here and in the list below; the parent package has its own
  // two lists, which do not follow this one.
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
  };
  for (const Source& source : sources) {
    for (const char* name : source.names) qo::py::ImportNameAs(m, source.module, name, name);
  }
  py::list all;
  for (const char* name :
       {"CostInfo", "ChatMessage", "ContentPart", "FinishReason", "MessageRole", "ModelCapability", "ModelInfo",
        "ModelPricing", "ModelRequest", "ModelResponse", "ModelRuntimeError", "ModelSelectionError", "ModelStreamChunk",
        "ModelUnavailableError", "NoModelAvailableError", "PricingModel", "RequestTransformationError",
        "ResponseAdaptationError", "StreamOptions", "StreamingError", "TokenDetails", "TokenUsage", "ToolCall",
        "ToolCallDelta", "ToolDefinition"}) {
    all.append(name);
  }
  m.attr("__all__") = all;
}

}  // namespace qo::modules
