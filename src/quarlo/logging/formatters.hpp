// What quarlo.logging.formatters offers the logging package's other modules in C++.
//
// Concurrency: the caller's thread with the GIL held.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::logging::formatters {
namespace py = pybind11;

// configure_json_logging(level, file_path) / configure_text_logging(level, file_path): every Logger
// writes one JSON object / one console line per entry, on standard output or appended to
// `file_path` when it is given.
void ConfigureJsonLogging(py::object level, py::object file_path);
void ConfigureTextLogging(py::object level, py::object file_path);

}  // namespace qo::mod::logging::formatters
