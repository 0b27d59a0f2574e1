// The single-rule evaluators of quarlo.organization.policy.rules: six classes of one shape, each with
// a fixed read-only `name` and an `evaluate(rule, context)` that gives the rule's `enabled` value.
//
// Concurrency: import time and calls, GIL held.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::organization {
namespace py = pybind11;

template <class Tag>
void BindRuleEvaluator(py::module_& m, const char* class_name, const char* rule_name, const char* doc) {
  py::class_<Tag> cls(m, class_name, doc);
  cls.def(py::init([] { return Tag{}; }));
  std::string name = rule_name;
  qo::py::DefPlainProperty(
      cls, "name", py::cpp_function([name](py::object) { return name; }), "The evaluator's fixed name.");
  cls.def(
      "evaluate", [](Tag&, py::object rule, py::object) { return rule.attr("enabled"); }, py::arg("rule"),
      py::arg("context"), "Whether the rule is in force: its `enabled` value, unchanged; the context is not read.");
}

}  // namespace qo::organization
