// quarlo.logging: the structured logger and its set-up from the logging configuration.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindLogging(py::module_& m) {
  m.doc() = "Structured logging: Logger and its set-up as JSON or console lines, on standard output or in a file.";
  py::module_ base = py::module_::import("quarlo.logging.base");
  py::module_ formatters = py::module_::import("quarlo.logging.formatters");
  m.attr("Logger") = base.attr("Logger");
  qo::py::ImportNames(m, "quarlo.config.base", {"LoggingConfig"});
  m.attr("configure_json_logging") = formatters.attr("configure_json_logging");
  m.attr("configure_text_logging") = formatters.attr("configure_text_logging");
  py::object json = formatters.attr("configure_json_logging");
  py::object text = formatters.attr("configure_text_logging");
  m.def(
      "setup_logging",
      [json, text](py::object config) {
        py::object file_path = py::none();
        if (py::str("file").equal(config.attr("output"))) file_path = config.attr("file_path");
        if (py::str("json").equal(config.attr("format"))) {
          json(config.attr("level"), file_path);
        } else {
          text(config.attr("level"), file_path);
        }
      },
      py::arg("config"),
      "Configures every Logger of the process from a LoggingConfig: format \"json\" gives JSON lines (any "
      "other console text); output \"file\" appends to `file_path` (any other standard output).");
  m.attr("__all__") = py::list(py::make_tuple("Logger", "setup_logging"));
}

}  // namespace qo::modules
