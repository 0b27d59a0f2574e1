// quarlo.logging.handlers: factories of the host's standard logging handlers.
#include "quarlo/logging/handlers.hpp"

#include "bridge/names.hpp"
#include "quarlo/logging/base.hpp"

namespace qo::mod::logging::handlers {

// Builds standard-library logging handlers, for C++ callers through CreateFileHandler and for
// Python through the two bound factories. Both paths turn the level into a number with
// LevelNumber, so an unrecognised name gives 20 (INFO) instead of an error. No handler is attached
// to a logger here; that is left to the caller.
py::object CreateFileHandler(py::handle file_path, py::handle level) {
  py::handle os_path = qo::py::ImportModule("os.path");
  py::object directory = os_path.attr("dirname")(file_path);
  // A bare name such as "app.log" has the dirname "", which makedirs would reject; "logs/app.log"
  // gives "logs", created before the handler opens its file.
  if (py::bool_(directory)) qo::py::Imported(qo::py::ImportName::kOsMakedirs)(directory, py::arg("exist_ok") = true);
  py::object handler = qo::py::Imported(qo::py::ImportName::kLoggingFileHandler)(file_path, py::arg("mode") = "a",
                                                                                 py::arg("encoding") = "utf-8");
  handler.attr("setLevel")(qo::mod::logging::LevelNumber(level));
  return handler;
}

}  // namespace qo::mod::logging::handlers

namespace qo::modules {

void BindLoggingHandlers(py::module_& m) {
  m.def(
      "create_stream_handler",
      [](py::object level, py::object stream) {
        py::handle logging = qo::py::ImportModule("logging");
        // StreamHandler given None would fall back to standard error, so standard output is filled
        // in first.
        if (stream.is_none()) stream = qo::py::SysStdout();
        py::object handler = logging.attr("StreamHandler")(stream);
        handler.attr("setLevel")(qo::mod::logging::LevelNumber(level));
        return handler;
      },
      py::arg("level") = "INFO", py::arg("stream") = py::none(),
      "A standard-library stream handler on `stream` (standard output when none) at `level`, without a "
      "format of its own.");
  // The lambda lets both arguments arrive as owned Python objects, with the level defaulting to
  // "INFO".
  m.def(
      "create_file_handler",
      [](py::object file_path, py::object level) { return qo::mod::logging::handlers::CreateFileHandler(file_path, level); },
      py::arg("file_path"), py::arg("level") = "INFO",
      "A standard-library file handler appending to `file_path` (its directories are created), at `level`, "
      "without a format of its own: each record's message alone, one per line.");
  m.attr("__all__") = py::list(py::make_tuple("create_stream_handler", "create_file_handler"));
}

}  // namespace qo::modules
