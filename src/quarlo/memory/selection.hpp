// What the search pipeline uses of quarlo.memory.selection: the selection features of many hits of
// one candidate list, the list read once for all of them.
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include <vector>

#include "bridge/bridge.hpp"

namespace qo::mod::memory::selection {
namespace py = pybind11;

// The list view the statistics need: every candidate's score and record id, in list order.
struct ListView {
  std::vector<double> scores;
  std::vector<py::object> ids;
};

// The view of `candidates` (each read for `score` and `entry.id`); raises what those reads raise.
ListView ViewOf(py::handle candidates);

// build_features(result, candidates) for the candidates `view` was read from, `now` being the
// local clock's time it reads ages against.
py::list Features(py::handle result, const ListView& view, py::handle now);

}  // namespace qo::mod::memory::selection
