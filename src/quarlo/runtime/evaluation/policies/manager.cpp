// quarlo.runtime.evaluation.policies.manager: InMemoryEvaluationPolicyManager, the policies in force
// and the number of evaluations recorded per execution.
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"

namespace qo::mod::runtime::evaluation::policies::manager {
namespace py = pybind11;

struct Manager {
  py::object policies;  // the EvaluationPolicies in force, held itself
  py::dict counts;      // execution id -> int
};

Py_ssize_t CountOf(const Manager& self, py::handle execution_id) {
  PyObject* found = PyDict_GetItemWithError(self.counts.ptr(), execution_id.ptr());
  if (found == nullptr) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return 0;
  }
  return PyLong_AsSsize_t(found);
}

bool ShouldEvaluate(Manager& self, py::object execution_id) {
  static PyObject* const kMax = qo::py::Name("max_evaluations");
  py::object cap = qo::py::Attr(self.policies, kMax);
  py::int_ count(CountOf(self, execution_id));
  int less = PyObject_RichCompareBool(count.ptr(), cap.ptr(), Py_LT);
  if (less < 0) throw py::error_already_set();
  return less == 1;
}

void RecordEvaluation(Manager& self, py::object execution_id) {
  py::int_ next(CountOf(self, execution_id) + 1);
  if (PyDict_SetItem(self.counts.ptr(), execution_id.ptr(), next.ptr()) < 0) throw py::error_already_set();
}

void Reset(Manager& self, py::object execution_id) {
  if (execution_id.is_none()) {
    PyDict_Clear(self.counts.ptr());
    return;
  }
  self.counts.attr("pop")(execution_id, py::none());
}

}  // namespace qo::mod::runtime::evaluation::policies::manager

namespace qo::modules {

void BindRuntimeEvaluationPoliciesManager(py::module_& m) {
  namespace P = qo::mod::runtime::evaluation::policies::manager;
  using M = P::Manager;
  m.doc() = "InMemoryEvaluationPolicyManager: the evaluation policies in force and the evaluations per execution.";
  py::class_<M> cls(m, "InMemoryEvaluationPolicyManager",
                    "Holds the EvaluationPolicies in force (the very record given, or one with every default) and\n"
                    "counts the evaluations recorded per execution id. should_evaluate admits an execution while\n"
                    "its count is below max_evaluations. Counts live in process memory, one per execution id ever\n"
                    "recorded, until reset(); nothing is kept per tenant.",
                    qo::py::GcMembers<M, &M::policies, &M::counts>());
  cls.def(py::init([](py::object default_policies) {
            py::object policies = default_policies.is_none()
                                      ? qo::py::Imported(qo::py::ImportName::kEvaluationPolicies)()
                                      : default_policies;
            return M{policies, py::dict()};
          }),
          py::arg("default_policies") = py::none());
  qo::py::PythonInit(cls, "default_policies=None",
                     "A manager holding `default_policies` (an EvaluationPolicies), or a default record.");
  cls.def_property_readonly(
      "_policies", [](M& self) { return self.policies; }, "The policies in force.");
  cls.def_property_readonly(
      "_eval_count", [](M& self) { return self.counts; }, "The map from execution id to its count.");
  cls.def(
      "get_policies", [](M& self) { return self.policies; }, "The policies in force (the record itself).");
  cls.def(
      "update_policies", [](M& self, py::object policies) { self.policies = std::move(policies); },
      py::arg("policies"), "Replaces the policies in force whole; the counts stay.");
  cls.def("should_evaluate", &P::ShouldEvaluate, py::arg("execution_id"),
          "True while the execution's count is below max_evaluations of the policies in force. Counts nothing.");
  cls.def("record_evaluation", &P::RecordEvaluation, py::arg("execution_id"),
          "Adds one to the execution's count.");
  cls.def(
      "get_evaluation_count", [](M& self, py::object execution_id) { return P::CountOf(self, execution_id); },
      py::arg("execution_id"), "The execution's count (0 when never recorded).");
  cls.def("reset", &P::Reset, py::arg("execution_id") = py::none(),
          "Forgets the count of `execution_id`, or every count when it is None. The policies stay.");
  m.attr("__all__") = py::list(py::make_tuple("InMemoryEvaluationPolicyManager"));
}

}  // namespace qo::modules
