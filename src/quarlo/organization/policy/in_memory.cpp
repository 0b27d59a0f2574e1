// quarlo.organization.policy.in_memory: InMemoryOrganizationPolicyManager, the organization's policy
// manager: a held policies record and an index of added rules evaluated by type and priority.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "quarlo/organization/policy/conditions.hpp"
#include "quarlo/organization/types/models.hpp"
#include "bridge/names.hpp"
#include "bridge/numbers.hpp"
#include "bridge/owned_items.hpp"

namespace qo::mod::organization::policy {
namespace {

namespace py = pybind11;
using qo::mod::organization::PolicyRule;

// Answers whether a context is allowed for a rule type, from an index of rules kept in insertion
// order. Adding a rule parses its condition before filing it; evaluating gathers the enabled rules
// of the asked type, sorts them by priority and tests their conditions until one holds, whose
// action gives the answer. The policies record is separate state that is only held and handed
// back, so replacing it changes no answer. Rules are filed by reference, so an edit to a filed
// rule shows at the next evaluation.
struct Manager {
  py::object policies;  // the held OrganizationPolicies record, shared with the caller
  // The key is the id read when the rule was added; changing the record's rule_id later does not
  // move the entry.
  py::dict all_rules;   // rule id -> the caller's rule record, in insertion order
};

// The fields of a rule that evaluation reads: from the record's C++ value when it is the built-in
// record, else by attribute.
struct RuleView {
  // An owned reference, so the rule stays alive if code run by a condition removes it from the
  // index.
  py::object rule;
  // Passed on to EvaluateCondition so that an error can name the rule.
  py::object id;  // the id the rule is indexed under
  std::int64_t priority = 10;
};

// The built-in record's C++ value, or null for any other object (a subclass or a look-alike).
const PolicyRule* Record(py::handle rule) {
  // Filled on the first successful lookup and reused; the GIL guards it.
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    const auto* info = py::detail::get_type_info(typeid(PolicyRule));
    // The cache stays empty here, so a call made before the type is registered does not block a
    // later one from finding it.
    if (info == nullptr) return nullptr;
    type = info->type;
  }
  // An exact type test: a subclass may override attributes in Python, which reading the C++ fields
  // directly would bypass.
  if (Py_TYPE(rule.ptr()) != type) return nullptr;
  return qo::py::ValueOrNull<PolicyRule>(rule.ptr());
}

std::string TextAttr(py::handle rule, const char* name) { return qo::py::Utf8(rule.attr(name), name); }

// Reads the text afresh on each call, so a condition edited after add_rule is the one that
// Evaluate parses.
std::string Condition(py::handle rule) {
  if (const PolicyRule* r = Record(rule)) return qo::py::Utf8(r->condition, "condition");
  return TextAttr(rule, "condition");
}

// Parsing comes first and its result is dropped: a malformed condition throws before the index is
// touched, so a rule already stored under that id stays.
void AddRule(Manager& self, py::object rule) {
  (void)qo::mod::organization::ParseCondition(Condition(rule));
  // The built-in record's id goes through py::str, while another object's rule_id is used as it
  // comes and must be hashable.
  py::object id = Record(rule) != nullptr ? py::object(py::str(Record(rule)->rule_id)) : rule.attr("rule_id");
  // Assigning to an existing key keeps its place in the dict, so a replaced rule keeps its rank
  // among rules of equal priority.
  self.all_rules[id] = rule;
}

// Removing a rule and adding it again puts it behind the others of equal priority, unlike
// replacing it through AddRule.
void RemoveRule(Manager& self, py::object rule_id) {
  qo::py::DictDiscard(self.all_rules, rule_id);
}

py::dict CopyContext(py::handle context) {
  // The copy is shallow: top-level keys are separate, nested values are shared with the caller. A
  // dict or dict subclass is copied directly; anything else goes through dict(context), which
  // raises if it cannot be read as a mapping or as pairs.
  return qo::py::Steal<py::dict>(PyDict_Check(context.ptr()) ? PyDict_Copy(context.ptr())
                                               : PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyDict_Type),
                                                                     context.ptr()));
}

// The first rule that holds ends the walk, whether it allows or refuses. With A (priority 10,
// allow), B (10, deny) and C (5, deny) added in that order, C is tested first; if its condition
// fails and A's holds, the answer is true and B is never tested.
bool Evaluate(Manager& self, py::object rule_type, py::object context) {
  std::string type = qo::py::Utf8(rule_type, "rule_type");
  std::vector<RuleView> selected;
  // Selection and sort finish before any condition runs; the records are held meanwhile.
  selected.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(self.all_rules.ptr())));
  // Owned pairs: a rule's own attributes may run code that changes the rules.
  for (const auto& [id, rule_obj] : qo::py::DictPairs(self.all_rules)) {
    py::handle rule(rule_obj);
    RuleView view{rule_obj, id};
    if (const PolicyRule* r = Record(rule)) {
      // Type and enabled flag are checked before the priority is read, so an unreadable priority
      // on a disabled rule or one of another type does not fail this call.
      if (qo::py::Utf8(r->rule_type, "rule_type") != type || !qo::py::Truthy(r->enabled)) continue;
      view.priority = qo::py::ReadCount(r->priority, "PolicyRule priority", qo::py::kNoFloor);
    } else {
      if (TextAttr(rule, "rule_type") != type || !qo::py::Truthy(rule.attr("enabled"))) continue;
      view.priority = qo::py::ReadCount(rule.attr("priority"), "PolicyRule priority", qo::py::kNoFloor);
    }
    selected.push_back(std::move(view));
  }
  // The sort must be stable: rules of equal priority keep their insertion order, which decides
  // which of them is tested first.
  std::stable_sort(selected.begin(), selected.end(),
                   [](const RuleView& a, const RuleView& b) { return a.priority < b.priority; });
  for (const RuleView& view : selected) {
    // Each rule gets its own copy, so a top-level change made to it while a condition runs reaches
    // neither the caller's context nor the next rule. When no rule was selected, the context is
    // not read at all.
    py::dict copy = CopyContext(context);
    // The condition is parsed again here, and an error from parsing or testing leaves Evaluate
    // without an answer instead of moving on to the next rule.
    if (!qo::mod::organization::EvaluateCondition(Condition(view.rule), copy, view.id)) continue;
    // Looked up after the condition has run, so the action is read as it stands at that moment.
    const PolicyRule* r = Record(view.rule);
    std::string action = r != nullptr ? qo::py::Utf8(r->action, "action") : TextAttr(view.rule, "action");
    return action != "deny";
  }
  return true;
}

}  // namespace
}  // namespace qo::mod::organization::policy

namespace qo::modules {

void BindOrganizationPolicyInMemory(py::module_& m) {
  namespace organization_policy = qo::mod::organization::policy;
  using organization_policy::Manager;
  m.doc() = "InMemoryOrganizationPolicyManager: the organization's in-process policy manager.";
  // Done before the class is bound because the constructor makes an organization policies record
  // and Record looks PolicyRule up among the registered types.
  qo::py::ImportModule("quarlo.organization.types.models");
  // Both members hold Python objects that may refer back to the manager, so they are named to the
  // garbage collector through GcMembers.
  py::class_<Manager> cls(
      m, "InMemoryOrganizationPolicyManager",
      "Holds the organization's policies record and an index of added rules; evaluate consults the enabled rules "
      "of one type, lowest priority first: the first whose condition holds decides (only the exact \"deny\" "
      "refuses; any other action allows), and when none holds the answer is allow. Only rules given to add_rule "
      "are evaluated: the rules listed in default_policies or in update_policies' record are held and handed "
      "out by get_policies, never evaluated. The organization manager holds one and hands it out, but no "
      "manager operation (delegate, route) consults it: evaluate answers when the application asks.",
      qo::py::GcMembers<Manager, &Manager::policies, &Manager::all_rules>());
  // Each manager built without an argument makes its own record; a record passed in is kept by
  // reference.
  cls.def(py::init([](py::object default_policies) {
            return Manager{default_policies.is_none() ? qo::mod::organization::NewOrganizationPolicies() : default_policies,
                           py::dict()};
          }),
          py::arg("default_policies") = py::none());
  qo::py::DefAsyncImmediate(
      cls, "get_policies", qo::py::MakeFast("get_policies", [](Manager& self) { return self.policies; }), "self",
      "The held policies record itself.");
  // Only the reference is swapped: a record obtained earlier from get_policies is left as it was.
  qo::py::DefAsyncImmediate(
      cls, "update_policies",
      qo::py::MakeFast("update_policies", [](Manager& self, py::object policies) { self.policies = policies; }),
      "self, policies",
      "Holds `policies` from now on and hands it out through get_policies; the rule index is unchanged, and the "
      "record's rules are never evaluated (add them with add_rule).");
  qo::py::DefAsyncImmediate(cls, "add_rule", qo::py::MakeFast("add_rule", &organization_policy::AddRule), "self, rule",
                            "Checks the rule's condition (PolicyError when it does not parse) and indexes the rule "
                            "under its rule_id, replacing one stored there in its place; evaluate consults it from "
                            "then on. The condition is one field path, one operator, the rest as the right-hand side: "
                            "`a == 1 and b == 2` parses (as a compared with the text \"1 and b == 2\") and never "
                            "holds, and only the action \"deny\", exactly, refuses (\"Deny\" allows).");
  qo::py::DefAsyncImmediate(cls, "remove_rule", qo::py::MakeFast("remove_rule", &organization_policy::RemoveRule), "self, rule_id",
                            "Removes the rule indexed under rule_id; an unknown id is ignored.");
  qo::py::DefAsyncImmediate(cls, "evaluate", qo::py::MakeFast("evaluate", &organization_policy::Evaluate), "self, rule_type, context",
                            "True when the enabled rules of rule_type allow what context describes. Conditions "
                            "compare typed values with == and != (42 is not \"42\") and floats with the ordering "
                            "operators, so whole numbers past 2**53 compare approximately, and one beyond a float's range raises "
                            "PolicyError naming the rule and the field (see PolicyRule).");
  qo::py::DefPlainProperty(
      cls, "_policies", [](py::object self) { return qo::py::Self<Manager>(self).policies; },
      "The held policies record.");
  // This is the live dict, not a copy: a rule written into it directly skips the parse in
  // add_rule, so a malformed condition surfaces only when evaluate reaches it.
  qo::py::DefPlainProperty(
      cls, "_all_rules", [](py::object self) { return py::object(qo::py::Self<Manager>(self).all_rules); },
      "The rule index: rule id to rule, in insertion order.");
  // Registering makes isinstance and issubclass checks against the interface succeed without
  // inheriting from it; it needs the finished class, so it comes last.
  py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kOrganizationPolicyManager)).attr("register")(cls);
}

}  // namespace qo::modules
