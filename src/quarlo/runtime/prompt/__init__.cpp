// quarlo.runtime.prompt: prompt building. The package exports the prompt runtime, its result
// PromptBundle and its typed input PromptContext; loading it loads every stage module.
#include "quarlo/runtime/prompt/text_forms.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindRuntimePrompt(py::module_& m) {
  m.doc() = "Prompt building: PromptRuntime turns a runtime context into a PromptBundle.";
  qo::py::ImportNames(m, "quarlo.runtime.prompt.runtime", {"PromptRuntime"});
  qo::py::ImportNames(m, "quarlo.runtime.prompt.types", {"PromptBundle"});
  qo::py::ImportNames(m, "quarlo.runtime.prompt.context_types", {"PromptContext"});
  // __version__ is read from the installed distribution on first access: importlib.metadata costs
  // more than the rest of the package's import.
  py::handle module = m;
  qo::py::DefFunction(
      m, "__getattr__",
      py::cpp_function([module](py::str name) -> py::object {
        if (std::string(name) == "__version__") {
          py::object version = py::str(qo::py::InstalledVersion("quarlo"));
          module.attr("__version__") = version;
          return version;
        }
        qo::py::RaiseBuiltin(PyExc_AttributeError,
                             "module 'quarlo.runtime.prompt' has no attribute '" + std::string(name) + "'");
      }),
      "name", "The package's __version__, read once on first access.");
  qo::py::DefFunction(
      m, "_installed_version", [] { return qo::py::InstalledVersion("quarlo"); }, "",
      "The installed distribution's version, \"0.0.0+unknown\" when the lookup fails.");
  m.attr("__all__") = py::list(py::make_tuple("PromptRuntime", "PromptBundle", "PromptContext"));
}

}  // namespace qo::modules
