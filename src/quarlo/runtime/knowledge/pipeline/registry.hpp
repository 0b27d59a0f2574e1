// The knowledge pipeline contract for the modules that build pipeline results in C++.
//
// Concurrency: needs the GIL.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::knowledge::pipeline {
namespace py = pybind11;

struct PipelineResult {
  py::object success, data, error, latency_ms, metadata;
};

// PipelineResult.ok(data, **metadata) and PipelineResult.fail(error, **metadata).
py::object ResultOk(py::object data, py::dict metadata);
py::object ResultFail(py::object error, py::dict metadata);

// The KnowledgePipeline interface class (importing the registry module when needed).
py::handle KnowledgePipelineClass();

}  // namespace qo::mod::runtime::knowledge::pipeline
