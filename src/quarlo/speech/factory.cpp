// quarlo.speech.factory: the two module-wide default registries (made on first use) and the
// functions that register provider classes and create providers by name.
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "quarlo/module_globals.hpp"

namespace qo::mod::speech::factory {

namespace py = pybind11;

namespace {

::qo::mod::module_globals::ModuleGlobals g_globals;  // this module: its default registry slots

// The default registry of a kind, created on first use and kept in the module slot.
// REQUIRES: `slot` is a string literal.
py::object Default(const char* slot, qo::py::ImportName cls) {
  py::object current = g_globals.Get(slot);
  // None is what Bind puts in the slot, and it marks a registry that has not been made yet.
  if (current.is_none()) {
    current = qo::py::Imported(cls)();
    // Without this step each call would build another empty registry, and a class registered
    // through one call would be missing in the next.
    g_globals.Put(slot, current);
  }
  return current;
}

// Tests for None and not for truth, so an empty registry passed by the caller is still the one
// used. When a registry is given, the default is neither touched nor created.
py::object Choose(py::object registry, const char* slot, qo::py::ImportName cls) {
  return registry.is_none() ? Default(slot, cls) : registry;
}

// Works through the registry's Python methods __contains__ and get, so a caller's own registry
// needs both. `kind` serves the error alone and plays no part in the lookup.
py::object Create(py::object registry, py::object name, py::kwargs options, const char* kind) {
  // Checked before the lookup, so an unknown name is reported as SpeechProviderNotFoundError,
  // carrying the name and the kind.
  if (!registry.attr("__contains__")(name).cast<bool>()) {
    qo::py::ThrowException(
        py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kSpeechProviderNotFoundError))(name, py::str(kind)));
  }
  py::object provider_class = registry.attr("get")(name);
  // The options go to the class unchanged as keywords, so the class decides which are required:
  // create_stt("openai") without api_key fails in the adapter's constructor, not here.
  return provider_class(**options);
}

void Bind(py::module_& m) {
  m.doc() = "Default speech provider registries and the functions that register and create providers by name.";
  // Default reads and writes its slots through g_globals, so the module is set before a function
  // that uses them can be called.
  g_globals.Set(m);
  m.attr("_default_stt_registry") = py::none();
  m.attr("_default_tts_registry") = py::none();
  qo::py::DefEagerFunction(m, "default_stt_registry",
                       py::cpp_function([] { return Default("_default_stt_registry", qo::py::ImportName::kSTTRegistry); }), "",
                       "The process-wide default STTRegistry (the same object on every call).");
  // The slot name and the registry class form a pair that is repeated in the register and create
  // functions; mixing them would store one kind of registry in the other kind's slot.
  qo::py::DefEagerFunction(m, "default_tts_registry",
                       py::cpp_function([] { return Default("_default_tts_registry", qo::py::ImportName::kTTSRegistry); }), "",
                       "The process-wide default TTSRegistry (the same object on every call).");
  // The lambda returns nothing, so Python gets None whatever the registry's own register method
  // returns.
  qo::py::DefEagerFunction(m, "register_stt",
                       py::cpp_function([](py::object name, py::object provider_class, py::object registry) {
                         Choose(registry, "_default_stt_registry", qo::py::ImportName::kSTTRegistry).attr("register")(name, provider_class);
                       }),
                       "name, provider_class, registry=None",
                       "Registers a speech-to-text provider class under `name` (in `registry`, else the default), "
                       "replacing any earlier one.");
  // Speech to text and text to speech have separate slots, so one name, such as "openai", can
  // stand in both without a clash.
  qo::py::DefEagerFunction(m, "register_tts",
                       py::cpp_function([](py::object name, py::object provider_class, py::object registry) {
                         Choose(registry, "_default_tts_registry", qo::py::ImportName::kTTSRegistry).attr("register")(name, provider_class);
                       }),
                       "name, provider_class, registry=None",
                       "Registers a text-to-speech provider class under `name` (in `registry`, else the default), "
                       "replacing any earlier one.");
  // An option called `name` or `registry` cannot reach the provider class, because those keywords
  // bind to this function's own parameters.
  qo::py::DefEagerFunction(m, "create_stt",
                       py::cpp_function([](py::object name, py::object registry, py::kwargs options) {
                         return Create(Choose(registry, "_default_stt_registry", qo::py::ImportName::kSTTRegistry), name, options, "stt");
                       }),
                       "name, registry=None, **options",
                       "A new speech-to-text provider: the class registered under `name`, called with `options`. "
                       "SpeechProviderNotFoundError when no class is registered there.");
  qo::py::DefEagerFunction(m, "create_tts",
                       py::cpp_function([](py::object name, py::object registry, py::kwargs options) {
                         return Create(Choose(registry, "_default_tts_registry", qo::py::ImportName::kTTSRegistry), name, options, "tts");
                       }),
                       "name, registry=None, **options",
                       "A new text-to-speech provider: the class registered under `name`, called with `options`. "
                       "SpeechProviderNotFoundError when no class is registered there.");
  m.attr("__all__") = py::list(py::make_tuple("default_stt_registry", "default_tts_registry", "register_stt", "register_tts",
                                     "create_stt", "create_tts"));
}

}  // namespace

}  // namespace qo::mod::speech::factory

namespace qo::modules {
void BindSpeechFactory(pybind11::module_& m) { qo::mod::speech::factory::Bind(m); }
}  // namespace qo::modules
