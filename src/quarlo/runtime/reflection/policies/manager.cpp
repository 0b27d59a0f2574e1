// quarlo.runtime.reflection.policies.manager: InMemoryReflectionPolicyManager, the reflection
// policies in force and the number of reflections recorded per execution.
#include "quarlo/runtime/assessment/policy_counts.hpp"
#include "bridge/bridge.hpp"

namespace qo::mod::runtime::reflection::policies::manager {
namespace py = pybind11;


// Refuses an execution whose count reached max_reflections, then lets a type through when an
// enabled trigger rule names it (or when there are no rules).
bool ShouldReflect(const assessment::PolicyCounts& self, py::handle execution_id, py::handle reflection_type) {
  // Function-local statics: the attribute names are built on the first call and reused by the
  // later ones.
  static PyObject* const kMax = qo::py::Name("max_reflections");
  static PyObject* const kRules = qo::py::Name("trigger_rules");
  static PyObject* const kEnabled = qo::py::Name("enabled");
  static PyObject* const kType = qo::py::Name("reflection_type");
  // Own reference to the record: the attribute reads and comparisons below can run Python code,
  // and the cap and the rules must come from one record even if the manager's is replaced
  // meanwhile.
  py::object policies = self.policies;
  py::int_ count(assessment::CountOf(self, execution_id));
  // Reaching the cap already refuses: with max_reflections 3, counts 0, 1 and 2 pass and count 3
  // does not; a cap of 0 refuses the first reflection.
  int at_cap = PyObject_RichCompareBool(count.ptr(), qo::py::Attr(policies, kMax).ptr(), Py_GE);
  // A negative value means the comparison itself raised, for example on a max_reflections that
  // cannot be ordered against an int; that error goes to the caller instead of counting as an
  // answer.
  if (at_cap < 0) throw py::error_already_set();
  if (at_cap == 1) return false;
  py::object rules = qo::py::Attr(policies, kRules);
  // Set by any rule, disabled ones included, so a list holding just disabled rules refuses every
  // type instead of counting as empty.
  bool any = false;
  for (py::handle rule : py::iter(rules)) {
    any = true;
    // The enabled flag is tested first, so the type of a disabled rule is not even read.
    if (qo::py::Truthy(qo::py::Attr(rule, kEnabled)) && qo::py::Equal(qo::py::Attr(rule, kType), reflection_type)) {
      return true;
    }
  }
  // Reached when no rule matched: an empty list gives true, while a single enabled rule for
  // another type gives false.
  return !any;
}

}  // namespace qo::mod::runtime::reflection::policies::manager


namespace qo::modules {

void BindRuntimeReflectionPoliciesManager(py::module_& m) {
  using qo::mod::runtime::assessment::PolicyManager;
  constexpr qo::py::ImportName kPolicies = qo::py::ImportName::kReflectionPolicies;
  auto cls = qo::mod::runtime::assessment::BindPolicyManager<kPolicies>(
      m, {
             .module_doc =
                 "InMemoryReflectionPolicyManager: the reflection policies in force and the reflections per execution.",
             .class_name = "InMemoryReflectionPolicyManager",
             .class_doc =
                 "Holds the ReflectionPolicies in force (the very record given, or one with every default) and\n"
                 "counts the reflections recorded per execution id. should_reflect refuses an execution whose\n"
                 "count reached max_reflections, then lets a type through when an enabled trigger rule names it\n"
                 "(or when there are no rules). Counts live in process memory until reset(); nothing is kept\n"
                 "per tenant.",
             .init_doc = "A manager holding `default_policies` (a ReflectionPolicies), or a default record.",
             .counts_view = "_reflection_count",
             .record = "record_reflection",
             .get_count = "get_reflection_count",
         });
  // Added on top of what BindPolicyManager defines, as the admission test is specific to
  // reflection; it reads the count and leaves it unchanged.
  cls.def(
      "should_reflect",
      [](PolicyManager<kPolicies>& self, py::object execution_id, py::object reflection_type) {
        return qo::mod::runtime::reflection::policies::manager::ShouldReflect(self, execution_id, reflection_type);
      },
      py::arg("execution_id"), py::arg("reflection_type"),
      "Whether a reflection of `reflection_type` may run for the execution. Counts nothing.");
}

}  // namespace qo::modules
