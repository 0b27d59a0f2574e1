// What the swarm modules share in C++: the record defaults of the swarm records and the table of
// built-in strategies a component starts with.
//
// Concurrency: GIL held (binding, or the event loop thread).
#pragma once

#include <initializer_list>

#include "bridge/bridge.hpp"
#include "bridge/names.hpp"

namespace qo::mod::swarm::common {
namespace py = pybind11;

// A record default that is always the same immutable object: one reference kept for good.
inline auto Same(py::object value) {
  PyObject* p = value.release().ptr();
  return qo::py::Factory([p] { return py::reinterpret_borrow<py::object>(p); });
}

// A record default made afresh per record by calling `cls`.
inline auto Fresh(py::object cls) {
  PyObject* p = cls.release().ptr();
  return qo::py::Factory([p] { return py::reinterpret_borrow<py::object>(p)(); });
}

// A new map of strategy name -> strategy, one instance of each class made with no arguments, in
// the order given (a later class of the same name replaces an earlier one).
inline py::dict StrategyTable(std::initializer_list<qo::py::ImportName> classes) {
  py::dict out;
  for (qo::py::ImportName cls : classes) {
    py::object strategy = qo::py::Imported(cls)();
    out[strategy.attr("name")] = strategy;
  }
  return out;
}

}  // namespace qo::mod::swarm::common
