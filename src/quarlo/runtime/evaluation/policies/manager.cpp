// quarlo.runtime.evaluation.policies.manager: InMemoryEvaluationPolicyManager, the policies in force
// and the number of evaluations recorded per execution.
#include "quarlo/runtime/assessment/policy_counts.hpp"

namespace qo::mod::runtime::evaluation::policies::manager {
namespace py = pybind11;

// Admits an execution while its count is below max_evaluations.
bool ShouldEvaluate(const assessment::PolicyCounts& self, py::handle execution_id) {
  // Built on the first call and kept, so later calls look the attribute up without making the name
  // again.
  static PyObject* const kMax = qo::py::Name("max_evaluations");
  // The cap is read from the record held at the time of the call, so a change of policies counts
  // from the next call on.
  py::object cap = qo::py::Attr(self.policies, kMax);
  py::int_ count(assessment::CountOf(self, execution_id));
  // Strictly less: with a cap of 3, counts 0, 1 and 2 are admitted and 3 is refused; a cap of 0
  // admits nothing. Comparing as Python objects leaves the cap's type to Python.
  int less = PyObject_RichCompareBool(count.ptr(), cap.ptr(), Py_LT);
  // A failed comparison gives -1, which has to be thrown here: the test below would turn it into
  // False with a Python error still pending.
  if (less < 0) throw py::error_already_set();
  return less == 1;
}

}  // namespace qo::mod::runtime::evaluation::policies::manager

namespace qo::modules {

void BindRuntimeEvaluationPoliciesManager(py::module_& m) {
  using qo::mod::runtime::assessment::PolicyManager;
  // Used as a template argument, hence constexpr. The lambda below names its `self` type with the
  // same constant, which must match the class bound here.
  constexpr qo::py::ImportName kPolicies = qo::py::ImportName::kEvaluationPolicies;
  auto cls = qo::mod::runtime::assessment::BindPolicyManager<kPolicies>(
      m, {
             .module_doc =
                 "InMemoryEvaluationPolicyManager: the evaluation policies in force and the evaluations per execution.",
             .class_name = "InMemoryEvaluationPolicyManager",
             .class_doc =
                 "Holds the EvaluationPolicies in force (the very record given, or one with every default) and\n"
                 "counts the evaluations recorded per execution id. should_evaluate admits an execution while\n"
                 "its count is below max_evaluations. Counts live in process memory, one per execution id ever\n"
                 "recorded, until reset(); nothing is kept per tenant.",
             .init_doc = "A manager holding `default_policies` (an EvaluationPolicies), or a default record.",
             .counts_view = "_eval_count",
             .record = "record_evaluation",
             .get_count = "get_evaluation_count",
         });
  cls.def(
      "should_evaluate",
      [](PolicyManager<kPolicies>& self, py::object execution_id) {
        return qo::mod::runtime::evaluation::policies::manager::ShouldEvaluate(self, execution_id);
      },
      py::arg("execution_id"),
      "True while the execution's count is below max_evaluations of the policies in force. Counts nothing.");
}

}  // namespace qo::modules
