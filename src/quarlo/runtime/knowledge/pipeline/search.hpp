// The knowledge search pipeline's `execute` for the knowledge runtime, which runs it without the
// Python coroutine of the bound method when the registered pipeline is exactly SearchPipeline.
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::knowledge::pipeline::search {
namespace py = pybind11;

// True when `pipeline` is exactly the system's SearchPipeline (not a subclass).
bool IsSearchPipeline(py::handle pipeline);

// `pipeline.execute(request)` as a C++ task. REQUIRES: IsSearchPipeline(pipeline).
qo::py::Task<py::object> ExecuteSearch(py::object pipeline, py::object request);

}  // namespace qo::mod::runtime::knowledge::pipeline::search
