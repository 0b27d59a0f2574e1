// The rule classes of quarlo.swarm.policy.rules: five classes of one shape, each with a fixed
// read-only `name` and an `evaluate(context)` that holds for every context.
//
// Concurrency: import time and calls, GIL held.
#pragma once

#include <string>

#include "bridge/bridge.hpp"

namespace qo::mod::swarm::rules {
namespace py = pybind11;

template <class Tag>
void BindAlwaysRule(py::module_& m, const char* class_name, const char* rule_name, const char* doc) {
  py::class_<Tag> cls(m, class_name, doc);
  cls.def(py::init([] { return Tag{}; }));
  std::string name = rule_name;
  qo::py::DefPlainProperty(
      cls, "name", py::cpp_function([name](py::object) { return name; }), "The rule's fixed name.");
  cls.def(
      "evaluate", [](Tag&, py::object) { return true; }, py::arg("context"),
      "True for every context; the context is not read.");
  m.attr("__all__") = py::list(py::make_tuple(class_name));
}

}  // namespace qo::mod::swarm::rules
