// Small helpers shared by the model runtime's module files (not a Python module): the "absent"
// sentinel. The async-iterator steps are the bridge's (bridge/async_iter.hpp). Direct reads of
// the contract records' fields are the bridge's RecordView (bridge/record_view.hpp).
//
// Concurrency: everything here needs the GIL and runs on the event-loop thread. The cached objects
// are created at import (bind) time and leaked on purpose.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/plain.hpp"
#include "bridge/record_view.hpp"
#include "bridge/async_iter.hpp"

namespace qo::mod::runtime::model {
namespace py = pybind11;
}  // namespace qo::mod::runtime::model

namespace qo::mod::runtime::model::kit {

// A sentinel object standing for "attribute absent".
inline py::handle Missing() {
  static PyObject* missing = [] {
    PyObject* o = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
    if (o == nullptr) throw py::error_already_set();
    return o;
  }();
  return missing;
}

}  // namespace qo::mod::runtime::model::kit

