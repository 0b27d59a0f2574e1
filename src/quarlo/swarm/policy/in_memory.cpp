// quarlo.swarm.policy.in_memory: InMemoryPolicyManager, the swarm's policy rules per tenant namespace
// and the allow/deny decision over them. Conditions are parsed once per distinct text and kept
// (bounded), so a decision runs the parsed predicates; a condition that does not parse is refused on
// every evaluation exactly as a fresh parse would refuse it.
#include "quarlo/swarm/policy/in_memory.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "bridge/names.hpp"
#include "quarlo/organization/policy/conditions.hpp"
#include "quarlo/runtime/knowledge/tenancy.hpp"
#include "quarlo/swarm/buckets.hpp"
#include "quarlo/swarm/types/models.hpp"

namespace qo::mod::swarm::policy {

using qo::mod::organization::Condition;
using qo::mod::swarm::models::PolicyRule;

struct PolicyStore {
  py::dict rules;         // namespace -> {rule_id -> the caller's rule}, both in insertion order
  py::dict parsed_index;  // condition text -> index into `parsed`
  std::vector<std::unique_ptr<const Condition>> parsed;
  int evaluating = 0;  // evaluations under way (a condition may call back into this manager)
};

namespace {

constexpr std::size_t kMaxParsed = 4096;  // distinct condition texts kept parsed at once

py::object Steal(PyObject* p) {
  if (p == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(p);
}

py::object Bucket(PolicyStore& s, py::handle tenant) {
  py::object ns = qo::knowledge::ResolveTenant(tenant);
  PyObject* found = PyDict_GetItemWithError(s.rules.ptr(), ns.ptr());
  if (found != nullptr) return py::reinterpret_borrow<py::object>(found);
  if (PyErr_Occurred()) throw py::error_already_set();
  py::dict bucket;
  if (PyDict_SetItem(s.rules.ptr(), ns.ptr(), bucket.ptr()) < 0) throw py::error_already_set();
  return bucket;
}

py::object Read(PolicyStore& s, py::handle tenant) {
  py::dict empty;
  return qo::mod::swarm::ReadBucket(s.rules, tenant, empty);
}

// The parsed form of a condition text, from the cache or parsed now (PolicyError propagates and
// nothing is kept for a text that does not parse). The cache is emptied when full, but never while
// an evaluation may still hold one of its conditions: then the new one lives in `scratch`.
const Condition* Parsed(PolicyStore& s, py::handle text, std::unique_ptr<const Condition>& scratch) {
  PyObject* index = PyDict_GetItemWithError(s.parsed_index.ptr(), text.ptr());
  if (index != nullptr) return s.parsed[PyLong_AsSize_t(index)].get();
  if (PyErr_Occurred()) throw py::error_already_set();
  std::string spill;
  auto condition = std::make_unique<const Condition>(
      qo::mod::organization::ParseCondition(qo::py::Utf8View(text, spill)));
  if (s.parsed.size() >= kMaxParsed) {
    if (s.evaluating > 0) {
      scratch = std::move(condition);
      return scratch.get();
    }
    PyDict_Clear(s.parsed_index.ptr());
    s.parsed.clear();
  }
  py::int_ at(s.parsed.size());
  if (PyDict_SetItem(s.parsed_index.ptr(), text.ptr(), at.ptr()) < 0) throw py::error_already_set();
  s.parsed.push_back(std::move(condition));
  return s.parsed.back().get();
}

bool ConditionHolds(PolicyStore& s, py::handle condition, py::handle context) {
  if (PyUnicode_CheckExact(condition.ptr())) {
    std::unique_ptr<const Condition> scratch;
    return qo::mod::organization::Holds(*Parsed(s, condition, scratch), context);
  }
  return qo::mod::organization::EvaluateCondition(qo::py::Utf8(condition, "condition"), context);
}

// Validates a condition the way add_rule must: parsed now (and kept when it parses).
void Validate(PolicyStore& s, py::handle condition) {
  if (PyUnicode_CheckExact(condition.ptr())) {
    std::unique_ptr<const Condition> scratch;
    (void)Parsed(s, condition, scratch);
  } else {
    (void)qo::mod::organization::ParseCondition(qo::py::Utf8(condition, "condition"));
  }
}

bool SameText(PyObject* a, PyObject* b) {
  if (a == b) return true;
  if (PyUnicode_CheckExact(a) && PyUnicode_CheckExact(b)) return PyUnicode_Compare(a, b) == 0;
  int eq = PyObject_RichCompareBool(a, b, Py_EQ);
  if (eq < 0) throw py::error_already_set();
  return eq == 1;
}

bool IsTrue(PyObject* v) {
  if (v == Py_True) return true;
  if (v == Py_False) return false;
  return qo::py::Truthy(v);
}


void AddRule(PolicyStore& s, py::object rule, py::object tenant) {
  const PolicyRule* r = qo::py::AsExactly<PolicyRule>(rule);
  Validate(s, r != nullptr ? py::handle(r->condition) : py::handle(qo::py::Attr(rule, "condition")));
  py::object bucket = Bucket(s, tenant);
  py::object id = r != nullptr ? r->rule_id : qo::py::Attr(rule, "rule_id");
  if (PyObject_SetItem(bucket.ptr(), id.ptr(), rule.ptr()) < 0) throw py::error_already_set();
}

void RemoveRule(PolicyStore& s, py::object rule_id, py::object tenant) {
  py::object bucket = Read(s, tenant);
  if (PyDict_DelItem(bucket.ptr(), rule_id.ptr()) < 0) {
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
    PyErr_Clear();
  }
}

py::list GetPolicies(PolicyStore& s, py::object tenant) {
  return py::reinterpret_borrow<py::list>(Steal(PyDict_Values(Read(s, tenant).ptr())));
}

py::list Namespaces(PolicyStore& s) {
  py::list out;
  for (auto [ns, bucket] : s.rules) {
    if (PyObject_IsTrue(bucket.ptr()) == 1) out.append(ns);
  }
  return out;
}

}  // namespace

PolicyStore* AsExactPolicyManager(py::handle obj) {
  return const_cast<PolicyStore*>(qo::py::AsExactly<PolicyStore>(obj));
}

bool EvaluatePolicy(PolicyStore& s, py::handle rule_type, py::handle context, py::handle tenant) {
  struct Busy {
    int& depth;
    explicit Busy(int& d) : depth(d) { ++depth; }
    ~Busy() { --depth; }
  } busy(s.evaluating);
  py::object bucket = Read(s, tenant);
  if (PyDict_GET_SIZE(bucket.ptr()) == 0) return true;
  // The rules are held by this list for the whole evaluation, whatever a condition's code does to
  // the bucket meanwhile; candidates refer to them by position.
  py::list held = py::reinterpret_borrow<py::list>(Steal(PyDict_Values(bucket.ptr())));
  struct Candidate {
    std::int64_t priority;
    Py_ssize_t index;
  };
  std::vector<Candidate> candidates;
  candidates.reserve(static_cast<std::size_t>(PyList_GET_SIZE(held.ptr())));
  bool plain_priorities = true;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(held.ptr()); ++i) {
    py::handle rule(PyList_GET_ITEM(held.ptr(), i));
    py::object priority;
    if (const PolicyRule* r = qo::py::AsExactly<PolicyRule>(rule)) {
      if (!SameText(r->rule_type.ptr(), rule_type.ptr()) || !IsTrue(r->enabled.ptr())) continue;
      priority = r->priority;
    } else {
      py::object type = qo::py::Attr(rule, "rule_type");
      if (!SameText(type.ptr(), rule_type.ptr())) continue;
      py::object enabled = qo::py::Attr(rule, "enabled");
      if (!IsTrue(enabled.ptr())) continue;
      priority = qo::py::Attr(rule, "priority");
    }
    Candidate c{0, i};
    int overflow = 0;
    if (PyLong_CheckExact(priority.ptr())) {
      c.priority = PyLong_AsLongLongAndOverflow(priority.ptr(), &overflow);
      if (overflow != 0) plain_priorities = false;
    } else {
      plain_priorities = false;
    }
    candidates.push_back(c);
  }
  if (candidates.empty()) return true;
  if (plain_priorities) {
    auto by_priority = [](const Candidate& a, const Candidate& b) {
      return a.priority < b.priority || (a.priority == b.priority && a.index < b.index);
    };
    if (!std::is_sorted(candidates.begin(), candidates.end(), by_priority)) {
      std::sort(candidates.begin(), candidates.end(), by_priority);
    }
  } else {
    // Priorities that are not machine integers: Python's own stable sort by the priority value.
    py::list rules;
    for (const Candidate& c : candidates) rules.append(PyList_GET_ITEM(held.ptr(), c.index));
    py::object key_fn = qo::py::ImportAttr("operator", "attrgetter")("priority");
    py::list sorted = py::reinterpret_borrow<py::list>(
        Steal(PyObject_Call(qo::py::ImportAttr("builtins", "sorted").ptr(), py::make_tuple(rules).ptr(),
                            py::dict(py::arg("key") = key_fn).ptr())));
    std::vector<Candidate> reordered;
    std::vector<bool> taken(candidates.size(), false);
    for (py::handle rule : sorted) {
      for (std::size_t k = 0; k < candidates.size(); ++k) {
        if (!taken[k] && PyList_GET_ITEM(held.ptr(), candidates[k].index) == rule.ptr()) {
          taken[k] = true;
          reordered.push_back(candidates[k]);
          break;
        }
      }
    }
    candidates = std::move(reordered);
  }
  // The predicates never change the context; one that is not a dict is read through a dict copy.
  py::object ctx = PyDict_Check(context.ptr()) ? py::reinterpret_borrow<py::object>(context)
                                               : py::object(qo::py::DictCopy(context));
  static PyObject* deny = qo::py::Name("deny");
  for (const Candidate& c : candidates) {
    py::handle rule(PyList_GET_ITEM(held.ptr(), c.index));
    const PolicyRule* r = qo::py::AsExactly<PolicyRule>(rule);
    py::object condition = r != nullptr ? r->condition : qo::py::Attr(rule, "condition");
    if (!ConditionHolds(s, condition, ctx)) continue;
    py::object action = r != nullptr ? r->action : qo::py::Attr(rule, "action");
    return !SameText(action.ptr(), deny);
  }
  return true;
}

}  // namespace qo::mod::swarm::policy

namespace qo::modules {

void BindSwarmPolicyInMemory(py::module_& m) {
  namespace p = qo::mod::swarm::policy;
  using p::PolicyStore;
  using qo::py::DefAsyncImmediate;
  using qo::py::MakeFast;
  m.doc() = "InMemoryPolicyManager: the swarm's policy rules per tenant namespace, in process memory.";
  py::module_::import("quarlo.swarm.types.models");
  py::class_<PolicyStore> cls(
      m, "InMemoryPolicyManager",
      "The swarm's policy rules, the callers' own PolicyRule records filed per tenant namespace under their rule_id "
      "in insertion order. evaluate consults the enabled rules of one type, lowest priority number first (ties in "
      "insertion order): the first whose condition holds decides, \"deny\" refusing and any other action allowing; "
      "when none holds the answer is allow. No operation suspends.",
      qo::py::GcMembers<PolicyStore, &PolicyStore::rules, &PolicyStore::parsed_index>());
  cls.def(py::init([] { return PolicyStore{}; }));
  DefAsyncImmediate(cls, "get_policies",
                    MakeFast("get_policies", [](PolicyStore& s, py::object tenant) { return p::GetPolicies(s, tenant); }),
                    "self, *, tenant=None", "A new list of the namespace's rules in insertion order.");
  DefAsyncImmediate(cls, "evaluate",
                    MakeFast("evaluate", [](PolicyStore& s, py::object rule_type, py::object context, py::object tenant) {
                      return p::EvaluatePolicy(s, rule_type, context, tenant);
                    }),
                    "self, rule_type, context, *, tenant=None",
                    "True when the namespace's enabled rules of rule_type allow what context describes, False when "
                    "the deciding rule's action is \"deny\". The context is not changed.");
  DefAsyncImmediate(cls, "add_rule", MakeFast("add_rule", [](PolicyStore& s, py::object rule, py::object tenant) {
                      p::AddRule(s, rule, tenant);
                    }),
                    "self, rule, *, tenant=None",
                    "Checks the rule's condition (PolicyError when it does not parse), then files the rule itself "
                    "under its rule_id, replacing one filed there in its place.");
  DefAsyncImmediate(cls, "remove_rule",
                    MakeFast("remove_rule", [](PolicyStore& s, py::object id, py::object tenant) {
                      p::RemoveRule(s, id, tenant);
                    }),
                    "self, rule_id, *, tenant=None", "Removes the rule filed under rule_id; an unknown id does nothing.");
  qo::py::DefFunction(cls, "namespaces", MakeFast("namespaces", &p::Namespaces), "self",
                      "The namespaces that hold at least one rule, in the order they were first written.");
  qo::py::DefFunction(cls, "_bucket", MakeFast("_bucket", [](PolicyStore& s, py::object t) { return p::Bucket(s, t); }),
                      "self, tenant", "The namespace's rule map itself, created when missing.");
  qo::py::DefFunction(cls, "_read", MakeFast("_read", [](PolicyStore& s, py::object t) { return p::Read(s, t); }),
                      "self, tenant", "The namespace's rule map itself, or a new empty map that is not filed.");
  qo::py::DefPlainProperty(
      cls, "_rules", [](py::object self) { return py::object(qo::py::Self<PolicyStore>(self).rules); },
      "Namespace -> {rule id -> rule}.");
  qo::py::RegisterImplementation(qo::py::Imported(qo::py::ImportName::kSwarmPolicyManagerInterface), cls);
  m.attr("__all__") = py::list(py::make_tuple("InMemoryPolicyManager"));
}

}  // namespace qo::modules
