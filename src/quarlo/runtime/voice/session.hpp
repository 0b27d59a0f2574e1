// quarlo.runtime.voice.session from C++: a new VoiceSession, for VoiceRuntime.session.
//
// Concurrency: GIL held.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::voice::session {
namespace py = pybind11;

// VoiceSession(runtime, conversation_id).
py::object NewSession(py::object runtime, py::object conversation_id);

}  // namespace qo::mod::runtime::voice::session
