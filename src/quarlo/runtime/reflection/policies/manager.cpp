// quarlo.runtime.reflection.policies.manager: InMemoryReflectionPolicyManager, the reflection
// policies in force and the number of reflections recorded per execution.
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "quarlo/runtime/reflection/parts.hpp"

namespace qo::mod::runtime::reflection::policies::manager {
namespace py = pybind11;

PyObject* g_class = nullptr;

struct Manager {
  py::object policies;  // the ReflectionPolicies in force, held itself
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

bool ShouldReflect(Manager& self, py::object execution_id, py::object reflection_type) {
  static PyObject* const kMax = qo::py::Name("max_reflections");
  static PyObject* const kRules = qo::py::Name("trigger_rules");
  static PyObject* const kEnabled = qo::py::Name("enabled");
  static PyObject* const kType = qo::py::Name("reflection_type");
  py::object policies = self.policies;
  py::int_ count(CountOf(self, execution_id));
  int at_cap = PyObject_RichCompareBool(count.ptr(), qo::py::Attr(policies, kMax).ptr(), Py_GE);
  if (at_cap < 0) throw py::error_already_set();
  if (at_cap == 1) return false;
  py::object rules = qo::py::Attr(policies, kRules);
  bool any = false;
  for (py::handle rule : py::iter(rules)) {
    any = true;
    if (qo::py::Truthy(qo::py::Attr(rule, kEnabled)) && qo::py::Equal(qo::py::Attr(rule, kType), reflection_type)) {
      return true;
    }
  }
  return !any;
}

}  // namespace qo::mod::runtime::reflection::policies::manager

namespace qo::mod::runtime::reflection::parts {
py::handle PolicyManagerClass() {
  if (policies::manager::g_class == nullptr) py::module_::import("quarlo.runtime.reflection.policies.manager");
  return policies::manager::g_class;
}
}  // namespace qo::mod::runtime::reflection::parts

namespace qo::modules {

void BindRuntimeReflectionPoliciesManager(py::module_& m) {
  namespace P = qo::mod::runtime::reflection::policies::manager;
  using M = P::Manager;
  m.doc() = "InMemoryReflectionPolicyManager: the reflection policies in force and the reflections per execution.";
  py::class_<M> cls(m, "InMemoryReflectionPolicyManager",
                    "Holds the ReflectionPolicies in force (the very record given, or one with every default) and\n"
                    "counts the reflections recorded per execution id. should_reflect refuses an execution whose\n"
                    "count reached max_reflections, then lets a type through when an enabled trigger rule names it\n"
                    "(or when there are no rules). Counts live in process memory until reset(); nothing is kept\n"
                    "per tenant.",
                    qo::py::GcMembers<M, &M::policies, &M::counts>());
  cls.def(py::init([](py::object default_policies) {
            py::object policies = default_policies.is_none()
                                      ? qo::py::Imported(qo::py::ImportName::kReflectionPolicies)()
                                      : default_policies;
            return M{policies, py::dict()};
          }),
          py::arg("default_policies") = py::none());
  qo::py::PythonInit(cls, "default_policies=None",
                     "A manager holding `default_policies` (a ReflectionPolicies), or a default record.");
  cls.def_property_readonly(
      "_policies", [](M& self) { return self.policies; }, "The policies in force.");
  cls.def_property_readonly(
      "_reflection_count", [](M& self) { return self.counts; }, "The map from execution id to its count.");
  cls.def(
      "get_policies", [](M& self) { return self.policies; }, "The policies in force (the record itself).");
  cls.def(
      "update_policies", [](M& self, py::object policies) { self.policies = std::move(policies); },
      py::arg("policies"), "Replaces the policies in force whole; the counts stay.");
  cls.def("should_reflect", &P::ShouldReflect, py::arg("execution_id"), py::arg("reflection_type"),
          "Whether a reflection of `reflection_type` may run for the execution. Counts nothing.");
  cls.def(
      "record_reflection",
      [](M& self, py::object execution_id) {
        py::int_ next(P::CountOf(self, execution_id) + 1);
        if (PyDict_SetItem(self.counts.ptr(), execution_id.ptr(), next.ptr()) < 0) throw py::error_already_set();
      },
      py::arg("execution_id"), "Adds one to the execution's count.");
  cls.def(
      "get_reflection_count", [](M& self, py::object execution_id) { return P::CountOf(self, execution_id); },
      py::arg("execution_id"), "The execution's count (0 when never recorded).");
  cls.def(
      "reset",
      [](M& self, py::object execution_id) {
        if (execution_id.is_none()) {
          PyDict_Clear(self.counts.ptr());
        } else {
          self.counts.attr("pop")(execution_id, py::none());
        }
      },
      py::arg("execution_id") = py::none(),
      "Forgets the count of `execution_id`, or every count when it is None. The policies stay.");
  P::g_class = py::object(cls).release().ptr();
  m.attr("__all__") = py::list(py::make_tuple("InMemoryReflectionPolicyManager"));
}

}  // namespace qo::modules
