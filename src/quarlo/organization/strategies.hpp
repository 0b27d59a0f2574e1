// The table of built-in strategies a component starts with, shared by the organization's engines
// and the swarm's (which build on the organization).
//
// Concurrency: GIL held (binding, or the event loop thread).
#pragma once

#include <initializer_list>

#include "bridge/bridge.hpp"
#include "bridge/names.hpp"

namespace qo::mod::organization {
namespace py = pybind11;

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

}  // namespace qo::mod::organization
