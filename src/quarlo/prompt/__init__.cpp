// quarlo.prompt: PromptBuilder. The formatter and the optimizer are reached through their modules.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::mod::prompt::package {

namespace py = pybind11;

void Bind(py::module_& m) {
  m.doc() = "Prompt building: PromptBuilder turns an assembled context into chat messages.";
  qo::py::ImportNames(m, "quarlo.prompt.builder", {"PromptBuilder"});
  m.attr("__all__") = py::list(py::make_tuple("PromptBuilder"));
}

}  // namespace qo::mod::prompt::package

namespace qo::modules {
void BindPrompt(pybind11::module_& m) { qo::mod::prompt::package::Bind(m); }
}  // namespace qo::modules
