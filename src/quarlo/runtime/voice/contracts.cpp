// quarlo.runtime.voice.contracts: the types a voice turn exchanges: its states, the kinds of the
// items of its output stream, the request that starts it and the item itself. Records store what
// they are given, unchecked.
#include "quarlo/runtime/voice/contracts.hpp"

#include <iterator>

#include "bridge/bridge.hpp"
#include "bridge/names.hpp"

namespace qo::mod::runtime::voice::contracts {

namespace py = pybind11;

namespace {

// Defines the enumerations and records that a voice turn exchanges with its reader, and gives C++
// code quick access to them. Bind creates the Python classes; StateMember and KindMember later
// look up members by name and keep them, and NewChunk and StateChunk build stream items from
// those. A C++ enum value serves as index into the name tables here, so the tables, the header's
// enums and the member lists in Bind must change together.
constexpr const char* kStateNames[] = {"IDLE", "TRANSCRIBING", "THINKING", "SPEAKING", "FINISHED", "CANCELLED", "ERROR"};
// Same order as Kind: kToolCall is 3 and finds "TOOL_CALL". A name inserted here alone would shift
// every later kind to the wrong member.
constexpr const char* kKindNames[] = {"STATE", "TRANSCRIPT", "AGENT_DELTA", "TOOL_CALL", "AUDIO"};

// Only `audio` has no default. The turn reads a `conversation_id` of None as "default", and takes
// `synthesize` by its truth value.
struct VoiceTurnRequest {
  py::object audio, media_type, agent_name, conversation_id, language, voice, synthesize, metadata;
};

// The kind decides which fields the turn fills: STATE has `state`, plus `finish_reason` on a
// closing item and `text` on an error; TRANSCRIPT has `text` and `metadata`; AGENT_DELTA has
// `text`; TOOL_CALL has `tool_call`; AUDIO has `text`, `audio` and `media_type`.
struct VoiceChunk {
  py::object kind, text, audio, media_type, state, tool_call, finish_reason, metadata;
};

void Bind(py::module_& m) {
  using qo::py::EnumKind;
  m.doc() = "The voice turn's contracts: its states, the kinds of its output items, its request and the item.";
  // The upper-case names must match kStateNames letter for letter, since StateMember finds a
  // member by attribute name; a mismatch shows only when that state is first used.
  qo::py::MakeEnumClass(m, "VoiceTurnState",
                        {{"IDLE", "idle"},
                         {"TRANSCRIBING", "transcribing"},
                         {"THINKING", "thinking"},
                         {"SPEAKING", "speaking"},
                         {"FINISHED", "finished"},
                         {"CANCELLED", "cancelled"},
                         {"ERROR", "error"}},
                        EnumKind::kStr, "The state a voice turn reports.");
  qo::py::MakeEnumClass(m, "VoiceChunkKind",
                        {{"STATE", "state"},
                         {"TRANSCRIPT", "transcript"},
                         {"AGENT_DELTA", "agent_delta"},
                         {"TOOL_CALL", "tool_call"},
                         {"AUDIO", "audio"}},
                        EnumKind::kStr, "What an item of a voice turn's output stream reports.");
  qo::py::Record<VoiceTurnRequest>(m, "VoiceTurnRequest",
                                   "The request that starts a voice turn: the recorded utterance and how to answer it.")
      .field("audio", &VoiceTurnRequest::audio)
      .field("media_type", &VoiceTurnRequest::media_type, py::str("audio/wav"))
      .field("agent_name", &VoiceTurnRequest::agent_name, py::str("chat"))
      .field("conversation_id", &VoiceTurnRequest::conversation_id, qo::py::kNone)
      .field("language", &VoiceTurnRequest::language, qo::py::kNone)
      .field("voice", &VoiceTurnRequest::voice, qo::py::kNone)
      .field("synthesize", &VoiceTurnRequest::synthesize, py::bool_(true))
      .field("metadata", &VoiceTurnRequest::metadata, qo::py::kNone);
  // `kind` is the one field without a default, which lets NewChunk build an item from a single
  // argument.
  qo::py::Record<VoiceChunk>(m, "VoiceChunk", "One item of a voice turn's output stream.")
      .field("kind", &VoiceChunk::kind)
      .field("text", &VoiceChunk::text, py::str(""))
      .field("audio", &VoiceChunk::audio, qo::py::kNone)
      .field("media_type", &VoiceChunk::media_type, qo::py::kNone)
      .field("state", &VoiceChunk::state, qo::py::kNone)
      .field("tool_call", &VoiceChunk::tool_call, qo::py::kNone)
      .field("finish_reason", &VoiceChunk::finish_reason, qo::py::kNone)
      .field("metadata", &VoiceChunk::metadata, qo::py::kNone);
  qo::py::SetRecordSignature(m.attr("VoiceTurnRequest"), 1);
  qo::py::SetRecordSignature(m.attr("VoiceChunk"), 1);
  m.attr("__all__") = py::list(py::make_tuple("VoiceTurnState", "VoiceChunkKind", "VoiceTurnRequest", "VoiceChunk"));
}

}  // namespace

py::handle StateMember(State state) {
  // One slot per name, null until first asked for. The lookup waits for the first call because the
  // Python class exists only once Bind has run.
  static PyObject* members[std::size(kStateNames)] = {};
  PyObject*& slot = members[static_cast<int>(state)];
  // The released reference is never given back, so the borrowed handle stays valid for later
  // callers. When the lookup throws, the slot is still null and the next call tries again.
  if (slot == nullptr)
    slot = qo::py::Attr(qo::py::Imported(qo::py::ImportName::kVoiceTurnState), kStateNames[static_cast<int>(state)])
               .release()
               .ptr();
  return slot;
}

py::handle KindMember(Kind kind) {
  static PyObject* members[std::size(kKindNames)] = {};
  PyObject*& slot = members[static_cast<int>(kind)];
  if (slot == nullptr)
    slot = qo::py::Attr(qo::py::Imported(qo::py::ImportName::kVoiceChunkKind), kKindNames[static_cast<int>(kind)])
               .release()
               .ptr();
  return slot;
}

py::object NewChunk(Kind kind) { return qo::py::Imported(qo::py::ImportName::kVoiceChunk)(KindMember(kind)); }

// Sets `state` alone; `finish_reason` stays None until a caller such as the turn's EndChunk turns
// the item into a closing one.
py::object StateChunk(State state) {
  py::object chunk = NewChunk(Kind::kState);
  chunk.attr("state") = StateMember(state);
  return chunk;
}

}  // namespace qo::mod::runtime::voice::contracts

namespace qo::modules {
void BindRuntimeVoiceContracts(pybind11::module_& m) { qo::mod::runtime::voice::contracts::Bind(m); }
}  // namespace qo::modules
