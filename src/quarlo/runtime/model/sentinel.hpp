// The "absent" sentinel the model runtime's modules pass as an attribute read's default, to tell an
// attribute that is missing from one that holds None.
//
// Concurrency: needs the GIL. The sentinel is made on first use and leaked on purpose.
#pragma once

#include "bridge/bridge.hpp"

// Every module of the model runtime says `py` for pybind11.
namespace qo::mod::runtime::model {
namespace py = pybind11;
}  // namespace qo::mod::runtime::model

namespace qo::mod::runtime::model::sentinel {

// A sentinel object standing for "attribute absent".
inline py::handle Missing() {
  py::handle missing = qo::py::Once([] {
    return qo::py::Steal(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&PyBaseObject_Type)));
  });
  return missing;
}

}  // namespace qo::mod::runtime::model::sentinel
