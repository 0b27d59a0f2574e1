// quarlo.speech: the speech package. Loading it loads its six modules, binds sixteen names and
// registers the OpenAI adapters as "openai" in the two default provider registries.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::mod::speech::package {

namespace py = pybind11;

// The order matters: the names are bound first, because the two registrations below read the
// functions and the adapter classes back from `m`.
void Bind(py::module_& m) {
  m.doc() = "Speech to text, text to speech and voice-activity detection.";
  struct Source {
    const char* module;
    std::vector<const char*> names;
  };
  const std::vector<Source> sources = {
      {"quarlo.speech.base", {"SpeechToTextProvider", "TextToSpeechProvider"}},
      {"quarlo.speech.contracts", {"SpeechAudio", "TranscriptionResult"}},
      {"quarlo.speech.factory",
       {"create_stt", "create_tts", "default_stt_registry", "default_tts_registry", "register_stt", "register_tts"}},
      {"quarlo.speech.openai", {"OpenAISpeechToText", "OpenAITextToSpeech"}},
      {"quarlo.speech.registry", {"STTRegistry", "TTSRegistry"}},
      {"quarlo.speech.vad", {"EnergyVAD", "VoiceActivityDetector"}},
  };
  for (const Source& s : sources) {
    // Each name is bound in the package under the name it has in its own module.
    for (const char* name : s.names) qo::py::ImportNameAs(m, s.module, name, name);
  }
  // No registry is passed, so the call goes to the default one, which is created here if nothing
  // asked for it earlier. Afterwards create_stt("openai", api_key=...) finds the class by that
  // name.
  m.attr("register_stt")("openai", m.attr("OpenAISpeechToText"));
  m.attr("register_tts")("openai", m.attr("OpenAITextToSpeech"));
  // Holds the same sixteen names as `sources`. A name added here but not there would make a star
  // import of the package fail with AttributeError.
  m.attr("__all__") = py::list(py::make_tuple("EnergyVAD", "OpenAISpeechToText", "OpenAITextToSpeech", "SpeechAudio",
                                     "STTRegistry", "SpeechToTextProvider", "TTSRegistry", "TextToSpeechProvider",
                                     "TranscriptionResult", "VoiceActivityDetector", "create_stt", "create_tts",
                                     "default_stt_registry", "default_tts_registry", "register_stt", "register_tts"));
}

}  // namespace qo::mod::speech::package

namespace qo::modules {
void BindSpeech(pybind11::module_& m) { qo::mod::speech::package::Bind(m); }
}  // namespace qo::modules
