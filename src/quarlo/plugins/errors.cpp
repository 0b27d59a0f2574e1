// quarlo.plugins.errors: the exception family of plugin packaging and loading. The four kinds
// without a constructor of their own are built exactly as QuarloError is; the rejected and blocked
// errors compose message, code and details from a plugin name and a reason.
#include "quarlo/errors/base.hpp"
#include "bridge/names.hpp"

namespace qo::mod::plugins::errors {
namespace py = pybind11;

// Message from `format` ("Plugin '{}' rejected: {}"), code as given, details {"name", "reason"}. The
// message is composed by str.format, so any text (lone surrogates included) passes through as is.
void InitTurnedAway(py::handle self, py::handle name, py::handle reason, const char* format, const char* code) {
  py::object message = py::str(format).attr("format")(name, reason);
  qo::mod::errors::InitRoot(self, message, py::str(code), qo::mod::errors::Details("name", name, "reason", reason));
}

}  // namespace qo::mod::plugins::errors

namespace qo::modules {

void BindPluginsErrors(py::module_& m) {
  namespace plugins_errors = qo::mod::plugins::errors;
  using qo::mod::errors::DefineError;
  using qo::mod::errors::DefineErrorWithInit;
  m.doc() = "Errors of plugin packaging and loading: the root `PluginError` and its five kinds.";
  py::object root = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kQuarloError));
  m.attr("QuarloError") = root;
  py::object base = DefineError(m, "PluginError", root,
                                "Root of the plugin errors; built like QuarloError, with the caller's code "
                                "(\"UNKNOWN_ERROR\" when none is given).");
  DefineError(m, "PluginManifestError", base, "A plugin manifest could not be read or failed validation.");
  DefineError(m, "PluginValidationError", base, "A plugin failed a validation step.");
  DefineError(m, "PluginNotFoundError", base, "No plugin is known under the name.");
  DefineErrorWithInit(
      m, "PluginRejectedError", base,
      "A plugin was turned away: message \"Plugin '<name>' rejected: <reason>\", code \"PLUGIN_REJECTED\".",
      [](py::object self, py::object name, py::object reason) {
        plugins_errors::InitTurnedAway(self, name, reason, "Plugin '{}' rejected: {}", "PLUGIN_REJECTED");
      },
      py::arg("name"), py::arg("reason"));
  DefineErrorWithInit(
      m, "PluginBlockedError", base,
      "A plugin was blocked: message \"Plugin '<name>' blocked: <reason>\", code \"PLUGIN_BLOCKED\".",
      [](py::object self, py::object name, py::object reason) {
        plugins_errors::InitTurnedAway(self, name, reason, "Plugin '{}' blocked: {}", "PLUGIN_BLOCKED");
      },
      py::arg("name"), py::arg("reason"));
}

}  // namespace qo::modules
