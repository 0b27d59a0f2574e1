// The reflection pipeline's run, for the runtime facade: collects the context, awaits the strategy,
// the issue detector, the improvement generator and the confidence calculator one after another and
// assembles the ReflectionResult (COMPLETED, or FAILED with "Pipeline failed: <message>"). Only a
// cancellation (or another non-Exception error) leaves it.
//
// Concurrency: event-loop thread, GIL held; suspends only while a collaborator runs.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::reflection::pipeline {
namespace py = pybind11;

// REQUIRES: `pipeline` is a ReflectionPipeline.
qo::py::Task<py::object> Execute(py::object pipeline, py::object request, py::object strategy, py::object analyzers);

}  // namespace qo::mod::runtime::reflection::pipeline
