// quarlo.runtime.model.contracts.messages: chat messages with multimodal parts, tool definitions and
// streamed tool-call fragments. Records store what they are given, unchecked.
#include "quarlo/runtime/model/contracts/enums.hpp"
#include "bridge/record_fields.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {
}  // namespace qo::modules

namespace qo::mod::runtime::model::contracts::messages {
namespace py = pybind11;
namespace {

// Defines the plain records a chat conversation is made of and registers them with Python. The
// structs hold Python objects, and the binding function attaches names and defaults to them
// through member pointers. Nesting is by convention: a ContentPart has slots for an image address,
// inline image data or audio, and a ChatMessage may carry such parts in content, but no C++ type
// enforces it. The role enum and the ToolCall name are put on the module before the records.
struct ImageUrl {
  py::object url, detail;
};
struct ImageFile {
  py::object data, media_type, detail;
};
struct AudioInput {
  py::object data, media_type;
};
// Nothing here ties type to the slot that is filled, so code reading a part must cope with a
// mismatch or with several slots set.
struct ContentPart {
  py::object type, text, image_url, image_file, audio;
};
struct ToolDefinition {
  py::object name, description, parameters, required, strict;
};
struct ToolCallDelta {
  py::object id, name, arguments, index;
};
// Conversations hold many messages, most without tool calls: the list is made on first read.
struct ChatMessage {
  py::object role, content, name;
  // Unlike its neighbours this is not a plain object handle, so C++ code that touches it has to go
  // through LazyList.
  qo::py::LazyList tool_calls;
  py::object tool_call_id, tool_def;
};

}  // namespace
}  // namespace qo::mod::runtime::model::contracts::messages

namespace qo::modules {

void BindRuntimeModelContractsMessages(py::module_& m) {
  using namespace ::qo::mod::runtime::model::contracts::messages;
  m.doc() = "Chat messages, content parts, tool definitions and streamed tool-call fragments.";
  ::qo::mod::runtime::model::contracts::MakeStrEnum(m, "MessageRole", {{"SYSTEM", "system"}, {"USER", "user"}, {"ASSISTANT", "assistant"}, {"TOOL", "tool"}},
                         "The role of a chat message; a member equals its value.");
  qo::py::ImportNames(m, "quarlo.core.types", {"ToolCall"});
  qo::py::Record<ImageUrl>(m, "ImageUrl", "An image given by its address.")
      .field("url", &ImageUrl::url)
      .field("detail", &ImageUrl::detail, qo::py::kNone);
  qo::py::Record<ImageFile>(m, "ImageFile", "An image given inline as text data with its media type.")
      .field("data", &ImageFile::data)
      .field("media_type", &ImageFile::media_type)
      .field("detail", &ImageFile::detail, qo::py::kNone);
  qo::py::Record<AudioInput>(m, "AudioInput", "Audio given inline as text data with its media type.")
      .field("data", &AudioInput::data)
      .field("media_type", &AudioInput::media_type);
  // Only type lacks a default; a text part can leave the three media slots at None.
  qo::py::Record<ContentPart>(m, "ContentPart", "One part of a multimodal message content.")
      .field("type", &ContentPart::type)
      .field("text", &ContentPart::text, qo::py::kNone)
      .field("image_url", &ContentPart::image_url, qo::py::kNone)
      .field("image_file", &ContentPart::image_file, qo::py::kNone)
      .field("audio", &ContentPart::audio, qo::py::kNone);
  // The dict and list defaults are markers for a new container, because one shared object would
  // carry a change from one definition into others. strict starts as None, which keeps "not set"
  // apart from false.
  qo::py::Record<ToolDefinition>(m, "ToolDefinition", "A tool offered to a model.")
      .field("name", &ToolDefinition::name)
      .field("description", &ToolDefinition::description, py::str(""))
      .field("parameters", &ToolDefinition::parameters, qo::py::kNewDict)
      .field("required", &ToolDefinition::required, qo::py::kNewList)
      .field("strict", &ToolDefinition::strict, qo::py::kNone);
  // All four fields default to None, so a fragment can carry just the piece that arrived, and an
  // absent piece stays distinct from empty text.
  qo::py::Record<ToolCallDelta>(m, "ToolCallDelta", "A fragment of a tool call in a streamed answer.")
      .field("id", &ToolCallDelta::id, qo::py::kNone)
      .field("name", &ToolCallDelta::name, qo::py::kNone)
      .field("arguments", &ToolCallDelta::arguments, qo::py::kNone)
      .field("index", &ToolCallDelta::index, qo::py::kNone);
  // The setting at the end of this chain depends on the note beside it: C++ code that built a
  // ChatMessage or stored into its members would break that condition.
  qo::py::Record<ChatMessage>(m, "ChatMessage", "One message of a conversation.")
      .field("role", &ChatMessage::role)
      .field("content", &ChatMessage::content, qo::py::kNone)
      .field("name", &ChatMessage::name, qo::py::kNone)
      .field("tool_calls", &ChatMessage::tool_calls, qo::py::kNewList)
      .field("tool_call_id", &ChatMessage::tool_call_id, qo::py::kNone)
      .field("tool_def", &ChatMessage::tool_def, qo::py::kNone)
      // Made only from Python (no C++ code builds or stores into one).
      .untracked_while_atomic();
}

}  // namespace qo::modules
