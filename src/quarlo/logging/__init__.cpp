// quarlo.logging: the structured logger and its set-up from the logging configuration.
#include "bridge/bridge.hpp"
#include "quarlo/logging/formatters.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindLogging(py::module_& m) {
  m.doc() = "Structured logging: Logger and its set-up as JSON or console lines, on standard output or in a file.";
  qo::py::ImportNames(m, "quarlo.logging.base", {"Logger"});
  qo::py::ImportNames(m, "quarlo.logging.formatters", {"configure_json_logging", "configure_text_logging"});
  qo::py::ImportNames(m, "quarlo.config.base", {"LoggingConfig"});
  m.def(
      "setup_logging",
      [](py::object config) {
        py::object file_path = py::none();
        if (py::str("file").equal(config.attr("output"))) file_path = config.attr("file_path");
        if (py::str("json").equal(config.attr("format"))) {
          qo::mod::logging::formatters::ConfigureJsonLogging(config.attr("level"), file_path);
        } else {
          qo::mod::logging::formatters::ConfigureTextLogging(config.attr("level"), file_path);
        }
      },
      py::arg("config"),
      "Configures every Logger of the process from a LoggingConfig: format \"json\" gives JSON lines (any "
      "other console text); output \"file\" appends to `file_path` (any other standard output).");
  m.attr("__all__") = py::list(py::make_tuple("Logger", "setup_logging"));
}

}  // namespace qo::modules
