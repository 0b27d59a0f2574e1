// quarlo.runtime.model.contracts.capability: ModelCapability.
#include "quarlo/runtime/model/contracts/enums.hpp"

namespace qo::modules {

// Defines one string enumeration from a table of member names and values; the builder also
// supplies the error for unknown values. Lookup by value is exact: "chat" gives the member CHAT,
// while "CHAT" raises the ValueError, which lists the accepted values in table order. The class
// the builder returns is not needed here.
void BindRuntimeModelContractsCapability(py::module_& m) {
  m.doc() = "The kinds of model work.";
  ::qo::mod::runtime::model::contracts::MakeStrEnum(m, "ModelCapability",
                         {{"CHAT", "chat"},
                          {"COMPLETION", "completion"},
                          {"EMBEDDING", "embedding"},
                          {"VISION", "vision"},
                          {"IMAGE_GENERATION", "image_generation"},
                          {"AUDIO", "audio"},
                          {"SPEECH_TO_TEXT", "speech_to_text"},
                          {"TEXT_TO_SPEECH", "text_to_speech"},
                          {"OCR", "ocr"},
                          {"MODERATION", "moderation"},
                          {"RERANKER", "reranker"},
                          {"TOOL_USE", "tool_use"},
                          {"TOKENIZER", "tokenizer"}},
                         "A kind of model work; a member equals its lower-case value.");
}

}  // namespace qo::modules
