// The SQLite memory store's record writes (module quarlo.memory.backend.sqlite): put, delete, and
// the deletes of a tenant's records or of those past their time to live. Each commits before it
// returns and runs to its end once started (a cancelled caller does not undo it).
//
// Concurrency: event loop thread, GIL held; the statements run on a worker thread under the store's
// lock.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::memory::backend::sqlite {
namespace py = pybind11;

qo::py::Task<py::object> Put(py::object self, py::object record);
qo::py::Task<py::object> Delete(py::object self, py::object id, py::object tenant);
qo::py::Task<py::object> Clear(py::object self, py::object tenant);
qo::py::Task<py::object> DeleteExpired(py::object self, py::object tenant);

}  // namespace qo::mod::memory::backend::sqlite
