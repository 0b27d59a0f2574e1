// The SQLite memory store's feedback entries and per-tenant scoring policies (module
// quarlo.memory.backend.sqlite), each in its own table beside the records.
//
// Concurrency: event loop thread, GIL held; the statements run on a worker thread under the store's
// lock.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::memory::backend::sqlite {
namespace py = pybind11;

qo::py::Task<py::object> PutFeedback(py::object self, py::object feedback, py::object tenant);
qo::py::Task<py::object> ListFeedback(py::object self, py::object tenant, py::object result_id, py::object limit,
                                      py::object user);
qo::py::Task<py::object> PutScoringPolicy(py::object self, py::object tenant, py::object weights);
qo::py::Task<py::object> GetScoringPolicy(py::object self, py::object tenant);

}  // namespace qo::mod::memory::backend::sqlite
