// quarlo.logging: the structured logger and its set-up from the logging configuration.
#include "bridge/bridge.hpp"
#include "quarlo/logging/formatters.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Offers the logger and one set-up function that turns a logging configuration into a call of the
// JSON or the text configurer. setup_logging checks the output and the file path first and
// configures last, so a configuration refused by those checks leaves the set-up in force as it
// was. The target reaches the configurer as file_path alone, where None stands for standard
// output.
void BindLogging(py::module_& m) {
  m.doc() = "Structured logging: Logger and its set-up as JSON or console lines, on standard output or in a file.";
  qo::py::ImportNames(m, "quarlo.logging.base", {"Logger"});
  qo::py::ImportNames(m, "quarlo.logging.formatters", {"configure_json_logging", "configure_text_logging"});
  qo::py::ImportNames(m, "quarlo.config.base", {"LoggingConfig"});
  m.def(
      "setup_logging",
      [](py::object config) {
        // The record refuses other targets when it is built; this catches one changed since.
        py::object output = config.attr("output");
        const bool to_file = py::str("file").equal(output);
        if (!to_file && !py::str("stdout").equal(output)) {
          qo::py::RaiseBuiltin(PyExc_ValueError, "logging output must be \"stdout\" (standard output) or \"file\" "
                                                 "(appended to file_path), got " + qo::py::Repr(output));
        }
        // A file_path set beside output "stdout" is not read; None goes to the configurer.
        py::object file_path = py::none();
        if (to_file) {
          file_path = config.attr("file_path");
          if (file_path.is_none() || py::str("").equal(file_path)) {
            qo::py::RaiseBuiltin(PyExc_ValueError, "logging output \"file\" needs a file_path to append to, got " +
                                                       qo::py::Repr(file_path));
          }
        }
        // The match is exact: "JSON" or any other value gets console text.
        if (py::str("json").equal(config.attr("format"))) {
          qo::mod::logging::formatters::ConfigureJsonLogging(config.attr("level"), file_path);
        } else {
          qo::mod::logging::formatters::ConfigureTextLogging(config.attr("level"), file_path);
        }
      },
      py::arg("config"),
      "Configures every Logger of the process from a LoggingConfig: format \"json\" gives JSON lines (any "
      "other console text); output \"stdout\" prints on standard output, \"file\" appends to `file_path` "
      "(which it needs); any other output, or \"file\" without a file_path, raises ValueError.");
  // The configurers and LoggingConfig are imported above too, but a star import brings in just
  // these two names.
  m.attr("__all__") = py::list(py::make_tuple("Logger", "setup_logging"));
}

}  // namespace qo::modules
