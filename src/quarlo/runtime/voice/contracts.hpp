// quarlo.runtime.voice.contracts from C++: the state and kind members and new chunks, for the turn
// runtime and the session.
//
// Concurrency: GIL held.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::voice::contracts {
namespace py = pybind11;

enum class State { kIdle, kTranscribing, kThinking, kSpeaking, kFinished, kCancelled, kError };
enum class Kind { kState, kTranscript, kAgentDelta, kToolCall, kAudio };

// The enumeration members (borrowed; the classes live for the process).
py::handle StateMember(State state);
py::handle KindMember(Kind kind);

// A new VoiceChunk of `kind`, every other field at its default.
py::object NewChunk(Kind kind);

// A new STATE chunk entering `state`.
py::object StateChunk(State state);

}  // namespace qo::mod::runtime::voice::contracts
