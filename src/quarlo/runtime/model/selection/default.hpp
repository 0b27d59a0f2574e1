// The default model selector's core (quarlo.runtime.model.selection.default): filter by
// deprecation, capability, context window and output limit; honour a preferred model; otherwise
// the best heuristic score from prompt price and average latency, with budget and latency-target
// penalties. Stateless.
//
// Concurrency: event-loop thread, GIL held; never yields.
#pragma once

#include "quarlo/runtime/model/sentinel.hpp"

namespace qo::mod::runtime::model::selection::default_selector {
namespace py = pybind11;

// The SelectedModel for `request` among `candidates`, as DefaultModelSelector.select answers, or
// NoModelAvailableError. `self` is the selector whose overridden _passes_constraints / _score are
// honoured when its class is not DefaultModelSelector itself.
py::object Select(py::handle self, py::handle capability, py::handle candidates, py::handle request);

// The chosen ModelInfo alone, as Select(...).model, without building the SelectedModel record.
py::object SelectModel(py::handle self, py::handle capability, py::handle candidates, py::handle request);

// True when `obj`'s class is DefaultModelSelector itself.
bool IsExactDefault(py::handle obj);

}  // namespace qo::mod::runtime::model::selection::default_selector
