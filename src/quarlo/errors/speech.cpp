// quarlo.errors.speech: the speech provider error, a ProviderError.
//
// Concurrency: needs the GIL.
#include "quarlo/errors/base.hpp"
#include "bridge/names.hpp"

namespace qo::modules {

void BindErrorsSpeech(py::module_& m) {
  m.doc() = "The speech provider error.";
  py::object provider = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kProviderError));
  m.attr("ProviderError") = provider;
  qo::mod::errors::DefineErrorWithInit(
      m, "SpeechProviderNotFoundError", provider,
      "No speech provider of the kind (\"stt\" or \"tts\") is registered under the name.",
      [](py::object self, py::object name, py::object kind) {
        // Python's own upper(): the Unicode mapping, as the text form promises.
        std::string upper = qo::py::Str(kind.attr("upper")());
        qo::mod::errors::InitRoot(self, py::str("Speech " + upper + " provider '" + qo::py::Str(name) + "' not found"),
                             py::str("SPEECH_PROVIDER_NOT_FOUND"), qo::mod::errors::Details("provider", name, "kind", kind));
      },
      py::arg("provider"), py::arg("kind"));
  m.attr("__all__") = py::list(py::make_tuple("SpeechProviderNotFoundError"));
}

}  // namespace qo::modules
