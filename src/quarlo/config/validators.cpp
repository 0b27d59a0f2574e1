// quarlo.config.validators: checks of a configuration for production use.
#include "bridge/bridge.hpp"
#include "quarlo/config/base.hpp"

namespace qo::mod::config::validators {
namespace py = pybind11;
using namespace ::qo::mod::config;
namespace {

py::list ValidateProductionConfig(py::handle config) {
  py::list warnings;
  py::object production = qo::py::ToPython(Environment::kProduction);
  if (!py::object(config.attr("environment")).equal(production)) return warnings;
  if (qo::py::Truthy(config.attr("debug"))) {
    warnings.append("Debug mode is enabled in production");
  }
  // Level names are compared as the logger compares them: in any letter case ("debug" logs debug).
  // NOTSET is threshold 0, which lets through all that DEBUG does.
  py::object level = config.attr("logging").attr("level");
  if (PyUnicode_Check(level.ptr())) {
    py::object upper = level.attr("upper")();
    if (upper.equal(py::str("DEBUG"))) warnings.append("Log level is DEBUG in production");
    if (upper.equal(py::str("NOTSET"))) warnings.append("Log level is NOTSET in production");
  }
  return warnings;
}

}  // namespace
}  // namespace qo::mod::config::validators

namespace qo::modules {

void BindConfigValidators(py::module_& m) {
  m.doc() = "Production checks of a configuration.";
  qo::py::ImportModule("quarlo.config.base");
  m.def("validate_production_config", &::qo::mod::config::validators::ValidateProductionConfig, py::arg("config"),
        "Warnings for a production configuration: debug mode on, log level DEBUG or NOTSET (in any letter case, "
        "as the logger reads it). Empty outside production.");
}

}  // namespace qo::modules
