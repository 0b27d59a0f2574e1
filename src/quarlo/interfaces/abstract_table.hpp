// What the interface modules share: an abstract class made from a table of its operations, every
// one abstract, with a body that does nothing (awaiting or calling the inherited operation gives
// None).
//
// Concurrency: import time, GIL held.
#pragma once

#include <initializer_list>

#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::mod::interfaces {
namespace py = pybind11;

struct Operation {
  const char* name;
  const char* params;  // Python syntax, `self` first
  bool async;
  const char* doc;
};

// A new abc.ABC class `name` in `m` with the abstract `operations`, in order.
inline py::object DefineInterface(py::module_& m, const char* name, const char* doc,
                                  std::initializer_list<Operation> operations) {
  py::object cls = qo::py::MakeAbstractClass(m, name, doc);
  for (const Operation& op : operations) {
    if (op.async) {
      qo::py::AbstractAsyncMethod(cls, op.name, op.params, op.doc);
    } else {
      qo::py::AbstractMethod(cls, op.name, op.params, op.doc);
    }
  }
  qo::py::FinishAbstractClass(cls);
  return cls;
}

}  // namespace qo::mod::interfaces
