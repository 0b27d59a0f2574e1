// quarlo.speech.contracts: the records speech providers return (TranscriptionResult, SpeechAudio).
#include "bridge/bridge.hpp"

namespace qo::mod::speech::contracts {

namespace py = pybind11;

// The fields are plain Python objects, so the struct itself enforces no types. Transcribe in the
// OpenAI adapter fills them by position, as text, language, duration and the whole decoded reply,
// so reordering the fields would misplace its values.
struct TranscriptionResult {
  py::object text, language, duration_seconds, raw;
};

// Synthesize passes the first three by position and leaves `raw` at its default of None.
struct SpeechAudio {
  py::object data, media_type, voice, raw;
};

namespace {

void Bind(py::module_& m) {
  m.doc() = "Speech records: the text recognised in audio and the audio synthesised from text.";
  qo::py::Record<TranscriptionResult>(m, "TranscriptionResult", "The text recognised in a piece of audio.")
      .field("text", &TranscriptionResult::text)
      .field("language", &TranscriptionResult::language, qo::py::kNone)
      .field("duration_seconds", &TranscriptionResult::duration_seconds, qo::py::kNone)
      .field("raw", &TranscriptionResult::raw, qo::py::kNone);
  // `data` has no default and must be given. The default media type is the one the OpenAI adapter
  // gives for its own default format, mp3.
  qo::py::Record<SpeechAudio>(m, "SpeechAudio", "Audio synthesised from a text.")
      .field("data", &SpeechAudio::data)
      .field("media_type", &SpeechAudio::media_type, qo::py::Factory([] { return py::str("audio/mpeg"); }))
      .field("voice", &SpeechAudio::voice, qo::py::kNone)
      .field("raw", &SpeechAudio::raw, qo::py::kNone);
  qo::py::SetRecordSignature(m.attr("TranscriptionResult"), 1);
  qo::py::SetRecordSignature(m.attr("SpeechAudio"), 1);
  m.attr("__all__") = py::list(py::make_tuple("TranscriptionResult", "SpeechAudio"));
}

}  // namespace

}  // namespace qo::mod::speech::contracts

namespace qo::modules {
void BindSpeechContracts(pybind11::module_& m) { qo::mod::speech::contracts::Bind(m); }
}  // namespace qo::modules
