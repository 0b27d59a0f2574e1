// quarlo.logging.formatters: the JSON and console configurations of the structured logger.
#include "quarlo/logging/formatters.hpp"

#include "quarlo/logging/base.hpp"
#include "quarlo/logging/handlers.hpp"

namespace qo::mod::logging::formatters {
namespace py = pybind11;
using namespace ::qo::mod::logging;
namespace {

py::list SharedProcessors() {
  py::list steps;
  for (StepKind k : {StepKind::kMergeContext, StepKind::kAddLogLevel, StepKind::kStackInfo, StepKind::kTimeStamper}) {
    steps.append(MakeStep(k));
  }
  return steps;
}

// The file handler the latest set-up put on the root logger (a leaked reference: process-wide state),
// or null. A later set-up takes it off and closes it, so records are written once, into the file the
// latest set-up names; handlers the application put on the root logger are never touched.
PyObject* installed_handler = nullptr;

void RemoveInstalledHandler(py::handle root) {
  if (installed_handler == nullptr) return;
  py::object handler = py::reinterpret_steal<py::object>(installed_handler);
  installed_handler = nullptr;
  root.attr("removeHandler")(handler);
  handler.attr("close")();
}

void ApplyConfig(py::list processors, py::object level, py::object file_path) {
  int threshold = LevelNumber(level);
  py::handle root = qo::py::HostLogger("");
  if (!file_path.is_none() && py::bool_(file_path)) {
    // The handler first: when the file cannot be opened nothing else has changed.
    py::object handler = handlers::CreateFileHandler(file_path, level);
    Configure(std::move(processors), threshold, Output::kHostLogger);
    RemoveInstalledHandler(root);
    root.attr("addHandler")(handler);
    installed_handler = handler.release().ptr();
    root.attr("setLevel")(threshold);
  } else {
    Configure(std::move(processors), threshold, Output::kPrint);
    RemoveInstalledHandler(root);
  }
}

}  // namespace

void ConfigureJsonLogging(py::object level, py::object file_path) {
  py::list steps = SharedProcessors();
  steps.append(MakeStep(StepKind::kFormatExcInfo));
  steps.append(MakeStep(StepKind::kJsonRenderer));
  ApplyConfig(std::move(steps), std::move(level), std::move(file_path));
}

void ConfigureTextLogging(py::object level, py::object file_path) {
  py::list steps = SharedProcessors();
  steps.append(MakeStep(StepKind::kConsoleRenderer));
  ApplyConfig(std::move(steps), std::move(level), std::move(file_path));
}

}  // namespace qo::mod::logging::formatters

namespace qo::modules {

void BindLoggingFormatters(py::module_& m) {
  using namespace ::qo::mod::logging::formatters;
  qo::py::ImportModule("quarlo.logging.base");
  m.def("_shared_processors", &SharedProcessors,
        "A new list of the shared steps: context merge, level name, stack information, timestamp.");
  m.def("_apply_config", &ApplyConfig, py::arg("processors"), py::arg("level"), py::arg("file_path"),
        "Installs `processors` at the threshold of `level`, printing to standard output, or appending to "
        "`file_path` through the root logger when a path is given.");
  m.def(
      "configure_json_logging", &ConfigureJsonLogging,
      py::arg("level"), py::arg("file_path") = py::none(),
      "Every Logger writes one JSON object per line (standard output, or appended to `file_path`).");
  m.def(
      "configure_text_logging", &ConfigureTextLogging,
      py::arg("level"), py::arg("file_path") = py::none(),
      "Every Logger writes one human-readable console line per entry (standard output, or appended to "
      "`file_path`).");
  m.attr("__all__") = py::list(py::make_tuple("configure_json_logging", "configure_text_logging"));
}

}  // namespace qo::modules
