// quarlo.speech.registry: STTRegistry and TTSRegistry, registries of speech provider classes by
// name whose lookup of an unregistered name raises SpeechProviderNotFoundError.
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"

namespace qo::mod::speech::registry {

namespace py = pybind11;

namespace {

// Subclasses the shared registry base and overrides only get; the rest is inherited. `kind` ends
// up as the second argument of the not-found error, "stt" for STTRegistry.
py::object MakeRegistry(py::module_& m, const char* name, const char* kind, const char* doc) {
  py::object base = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kRegistry));
  py::object cls = qo::py::MakePlainClass(m, name, py::make_tuple(base), py::dict(), doc);
  // The closure below outlives this call, so it holds its own copy of the text rather than the
  // caller's pointer.
  std::string kind_text = kind;
  qo::py::DefEagerFunction(
      cls, "get",
      py::cpp_function([base, kind_text](py::object self, py::object name) -> py::object {
        py::object registry_error = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kRegistryError));
        try {
          // Goes through the base class with self passed by hand; self.get would land in this
          // override again and recurse.
          return base.attr("get")(self, name);
        } catch (py::error_already_set& e) {
          // Only the base's own not-found error is translated; anything else leaves unchanged.
          if (!e.matches(registry_error)) throw;
          py::object cause = e.value();
          py::object not_found = qo::py::Imported(qo::py::ImportName::kSpeechProviderNotFoundError)(name, py::str(kind_text));
          // A C++ catch block does not make Python treat the error as being handled, so the
          // context is set by hand. The call steals a reference, hence the inc_ref.
          PyException_SetContext(not_found.ptr(), cause.inc_ref().ptr());
          qo::py::ThrowException(not_found);
        }
      }),
      "self, name", "The provider class registered under `name`; SpeechProviderNotFoundError when there is none.");
  return cls;
}

void Bind(py::module_& m) {
  m.doc() = "Registries of speech provider classes by name.";
  MakeRegistry(m, "STTRegistry", "stt", "Speech-to-text provider classes by name.");
  MakeRegistry(m, "TTSRegistry", "tts", "Text-to-speech provider classes by name.");
  m.attr("__all__") = py::list(py::make_tuple("STTRegistry", "TTSRegistry"));
}

}  // namespace

}  // namespace qo::mod::speech::registry

namespace qo::modules {
void BindSpeechRegistry(pybind11::module_& m) { qo::mod::speech::registry::Bind(m); }
}  // namespace qo::modules
