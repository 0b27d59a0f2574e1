// quarlo.speech.base: the speech-to-text and text-to-speech provider interfaces.
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"

namespace qo::mod::speech::base {

namespace py = pybind11;

namespace {

// For both interfaces the abstract method is added after MakeAbstractClass and before
// FinishAbstractClass; a further method belongs between the same two calls.
void Bind(py::module_& m) {
  m.doc() = "Speech provider interfaces: transcribe audio to text, synthesize text to audio.";
  py::object stt = qo::py::MakeAbstractClass(
      m, "SpeechToTextProvider", "A speech-to-text provider: one asynchronous operation, transcribe.");
  // Everything after `audio` is keyword-only. The OpenAI adapter repeats this signature as its own
  // text, so a change here has to be made there by hand as well.
  qo::py::AbstractAsyncMethod(stt, "transcribe",
                              "self, audio: bytes, *, media_type: str = 'audio/wav', language: str | None = None, "
                              "**kwargs: Any",
                              "The text recognised in `audio` (of media type `media_type`), as a TranscriptionResult.");
  qo::py::FinishAbstractClass(stt);
  py::object tts = qo::py::MakeAbstractClass(
      m, "TextToSpeechProvider", "A text-to-speech provider: one asynchronous operation, synthesize.");
  // With `voice` left at None, the OpenAI adapter falls back to the voice it was constructed with.
  qo::py::AbstractAsyncMethod(tts, "synthesize", "self, text: str, *, voice: str | None = None, **kwargs: Any",
                              "`text` spoken (by `voice`, or the provider's choice), as SpeechAudio.");
  qo::py::FinishAbstractClass(tts);
  m.attr("__all__") = py::list(py::make_tuple("SpeechToTextProvider", "TextToSpeechProvider"));
}

}  // namespace

}  // namespace qo::mod::speech::base

namespace qo::modules {
void BindSpeechBase(pybind11::module_& m) { qo::mod::speech::base::Bind(m); }
}  // namespace qo::modules
