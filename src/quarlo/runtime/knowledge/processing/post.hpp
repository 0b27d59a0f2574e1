// The result post-processors for the search pipeline, which runs a post-processing chain from C++.
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::knowledge::processing::post {
namespace py = pybind11;

// process(candidates) of a post-processor: run in C++ without suspending for the built-in
// ResultPostProcessingPipeline whose processors are all built-in ones, else awaited through the
// object.
qo::py::Task<py::object> Process(py::object post_processor, py::object candidates);

}  // namespace qo::mod::runtime::knowledge::processing::post
