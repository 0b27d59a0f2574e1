// What quarlo.logging.handlers offers the logging package's other modules in C++.
//
// Concurrency: the caller's thread with the GIL held.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::logging::handlers {
namespace py = pybind11;

// create_file_handler(file_path, level): a standard-library file handler appending to `file_path`
// (its directories are created) at `level`, without a format of its own.
py::object CreateFileHandler(py::handle file_path, py::handle level);

}  // namespace qo::mod::logging::handlers
