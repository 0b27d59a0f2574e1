// The policy managers' core that evaluation and reflection share (not a Python module of its own):
// the policies record in force, held itself, and the number of runs recorded per execution id. Each
// package binds its manager class with a PolicyManagerTexts table and adds its own admission test
// (should_evaluate, should_reflect) to the class it gets back.
//
// Concurrency: event-loop thread, GIL held; every operation is one synchronous step.
#pragma once

#include "bridge/bridge.hpp"
#include "bridge/names.hpp"

namespace qo::mod::runtime::assessment {
namespace py = pybind11;

struct PolicyCounts {
  py::object policies;  // the policies record in force, held itself
  py::dict counts;      // execution id -> int
};

// The execution's count (0 when never recorded).
Py_ssize_t CountOf(const PolicyCounts& self, py::handle execution_id);
// Adds one to the execution's count.
void RecordRun(PolicyCounts& self, py::handle execution_id);
// Forgets the count of `execution_id`, or every count when it is None.
void ResetCounts(PolicyCounts& self, py::handle execution_id);

struct PolicyManagerTexts {
  const char* module_doc;
  const char* class_name;
  const char* class_doc;
  const char* init_doc;
  const char* counts_view;  // the read-only name of the count map, e.g. "_eval_count"
  const char* record;       // record_evaluation / record_reflection
  const char* get_count;    // get_evaluation_count / get_reflection_count
};

// One C++ type per Python class: the policies record's class names it.
template <qo::py::ImportName kPolicies>
struct PolicyManager : PolicyCounts {};

// Binds PolicyManager<kPolicies> as `texts.class_name` of `m` (with __all__): the constructor
// (default_policies=None makes a default record), _policies and the count view, get_policies,
// update_policies, the record and count methods and reset. The caller adds the admission test.
template <qo::py::ImportName kPolicies>
py::class_<PolicyManager<kPolicies>> BindPolicyManager(py::module_& m, const PolicyManagerTexts& texts) {
  using M = PolicyManager<kPolicies>;
  m.doc() = texts.module_doc;
  py::class_<M> cls(m, texts.class_name, texts.class_doc, qo::py::GcMembers<M, &M::policies, &M::counts>());
  cls.def(py::init([](py::object default_policies) {
            M self;
            self.policies = default_policies.is_none() ? qo::py::Imported(kPolicies)() : std::move(default_policies);
            return self;
          }),
          py::arg("default_policies") = py::none());
  qo::py::PythonInit(cls, "default_policies=None", texts.init_doc);
  cls.def_property_readonly(
      "_policies", [](M& self) { return self.policies; }, "The policies in force.");
  cls.def_property_readonly(
      texts.counts_view, [](M& self) { return self.counts; }, "The map from execution id to its count.");
  cls.def(
      "get_policies", [](M& self) { return self.policies; }, "The policies in force (the record itself).");
  cls.def(
      "update_policies", [](M& self, py::object policies) { self.policies = std::move(policies); },
      py::arg("policies"), "Replaces the policies in force whole; the counts stay.");
  cls.def(
      texts.record, [](M& self, py::object execution_id) { RecordRun(self, execution_id); },
      py::arg("execution_id"), "Adds one to the execution's count.");
  cls.def(
      texts.get_count, [](M& self, py::object execution_id) { return CountOf(self, execution_id); },
      py::arg("execution_id"), "The execution's count (0 when never recorded).");
  cls.def(
      "reset", [](M& self, py::object execution_id) { ResetCounts(self, execution_id); },
      py::arg("execution_id") = py::none(),
      "Forgets the count of `execution_id`, or every count when it is None. The policies stay.");
  m.attr("__all__") = py::list(py::make_tuple(texts.class_name));
  return cls;
}

}  // namespace qo::mod::runtime::assessment
