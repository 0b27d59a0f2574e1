// quarlo.runtime.model.contracts.finish_reason: FinishReason.
#include "quarlo/runtime/model/contracts/enums.hpp"

namespace qo::modules {

// Registers the FinishReason string enum on its Python module, giving MakeStrEnum pairs with the
// member name first and its text second. The response record looks up the UNKNOWN member by name
// for its default finish reason, so that name must stay.
void BindRuntimeModelContractsFinishReason(py::module_& m) {
  m.doc() = "Why a model stopped producing output.";
  ::qo::mod::runtime::model::contracts::MakeStrEnum(m, "FinishReason",
                         {{"STOP", "stop"},
                          {"LENGTH", "length"},
                          {"TOOL_CALLS", "tool_calls"},
                          {"CONTENT_FILTER", "content_filter"},
                          {"SAFETY", "safety"},
                          {"ERROR", "error"},
                          {"CANCELLED", "cancelled"},
                          {"UNKNOWN", "unknown"}},
                         "Why a model stopped; a member equals its lower-case value.");
}

}  // namespace qo::modules
