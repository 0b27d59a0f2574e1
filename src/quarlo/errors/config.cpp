// quarlo.errors.config: configuration errors. ConfigError and ConfigValidationError, both
// constructed as QuarloError is (message, code, details).
//
// Concurrency: needs the GIL.
#include "quarlo/errors/base.hpp"
#include "bridge/names.hpp"

namespace qo::modules {

void BindErrorsConfig(py::module_& m) {
  m.doc() = "Configuration errors.";
  py::object root = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kQuarloError));
  m.attr("QuarloError") = root;
  py::object config = qo::mod::errors::DefineError(m, "ConfigError", root, "A configuration could not be used.");
  qo::mod::errors::DefineError(m, "ConfigValidationError", config,
                          "A configuration could not be built from its file and environment values.");
  m.attr("__all__") = py::list(py::make_tuple("ConfigError", "ConfigValidationError"));
}

}  // namespace qo::modules
