// quarlo.runtime.voice: the public face of the voice turn runtime. Every name is the very object of
// the module that defines it.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindRuntimeVoice(py::module_& m) {
  m.doc() = "The voice turn runtime: one spoken turn from audio to audio, its contracts and sentence chunker.";
  py::list all;
  qo::py::ReExport(m, all, "quarlo.runtime.voice.chunker", {"SentenceChunker"});
  qo::py::ReExport(m, all, "quarlo.runtime.voice.contracts", {"VoiceChunk", "VoiceChunkKind"});
  qo::py::ReExport(m, all, "quarlo.runtime.voice.runtime", {"VoiceRuntime"});
  qo::py::ReExport(m, all, "quarlo.runtime.voice.session", {"VoiceSession"});
  qo::py::ReExport(m, all, "quarlo.runtime.voice.contracts", {"VoiceTurnRequest", "VoiceTurnState"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
