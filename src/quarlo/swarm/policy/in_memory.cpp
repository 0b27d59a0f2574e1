// quarlo.swarm.policy.in_memory: InMemoryPolicyManager, the swarm's policy rules per tenant namespace
// and the allow/deny decision over them. Conditions are parsed once per distinct text and kept
// (bounded), so a decision runs the parsed predicates; a condition that does not parse is refused on
// every evaluation exactly as a fresh parse would refuse it. The enabled rules of a type are kept
// sorted per bucket, and an evaluation reuses that order after checking that no record of the
// bucket has been replaced and none has had its type, enabled flag or priority changed.
#include "quarlo/swarm/policy/in_memory.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bridge/names.hpp"
#include "quarlo/organization/policy/conditions.hpp"
#include "quarlo/core/tenancy.hpp"
#include "quarlo/swarm/buckets.hpp"
#include "quarlo/swarm/types/models.hpp"
#include "bridge/overrides.hpp"

namespace qo::mod::swarm::policy {

using qo::mod::organization::Condition;
using qo::mod::swarm::models::PolicyRule;

// The enabled rules of one type in one bucket, in evaluation order, with what every rule of the
// bucket held when the list was made. An evaluation first checks, rule by rule, that the bucket
// still holds the same records in the same order and that none of them has had its type, its
// enabled flag or its priority replaced; any change and the list is made again. Conditions and
// actions are read afresh at every evaluation.
struct CandidateList {
  PyObject* bucket = nullptr;     // borrowed: `refs` holds it
  PyObject* rule_type = nullptr;  // the rule type asked (exact str), borrowed likewise
  struct Rule {
    PyObject* object;  // the rule record
    const PolicyRule* fields;
    PyObject* rule_type;
    PyObject* enabled;
    PyObject* priority;
  };
  std::vector<Rule> rules;  // the bucket's values in bucket order
  struct Candidate {
    const PolicyRule* fields;
    PyObject* condition;  // the condition the record held when the list was made (held by `refs`)
    // Its parsed form, once an evaluation has parsed it: conditions are parsed as they are reached,
    // so one that no longer parses fails only where a fresh parse would.
    mutable std::shared_ptr<const Condition> parsed;
  };
  std::vector<Candidate> candidates;  // in evaluation order
  py::object refs;  // a tuple holding the bucket, the rule type, every rule and the field objects named here
};

struct PolicyStore {
  py::dict rules;         // namespace -> {rule_id -> the caller's rule}, both in insertion order
  py::dict parsed_index;  // condition text -> index into `parsed`
  std::vector<std::shared_ptr<const Condition>> parsed;
  std::vector<std::shared_ptr<const CandidateList>> lists;  // a few (bucket, rule type) pairs, newest last
  py::list list_refs;  // every list's `refs`, so that the collector sees them
  int evaluating = 0;  // evaluations under way (a condition may call back into this manager)
};

namespace {

constexpr std::size_t kMaxParsed = 4096;  // distinct condition texts kept parsed at once
constexpr std::size_t kMaxLists = 16;     // (bucket, rule type) pairs whose candidates are kept

py::object Bucket(PolicyStore& s, py::handle tenant) {
  py::object ns = qo::mod::core::tenancy::ResolveTenant(tenant);
  return qo::py::DictItemOrAdd(s.rules, ns, [] { return py::dict(); });
}

py::object Read(PolicyStore& s, py::handle tenant) {
  return qo::mod::swarm::ReadDictBucket(s.rules, tenant);
}

// A parsed condition whose field names and text literals are interned: equal to what the parser
// gives, and looked up in a context keyed by interned names without comparing text.
std::shared_ptr<const Condition> Parse(py::handle text) {
  std::string spill;
  auto condition = std::make_shared<Condition>(qo::mod::organization::ParseCondition(qo::py::Utf8View(text, spill)));
  auto intern = [](py::object& value) {
    if (!value || !PyUnicode_CheckExact(value.ptr())) return;
    PyObject* p = value.release().ptr();
    PyUnicode_InternInPlace(&p);
    value = py::reinterpret_steal<py::object>(p);
  };
  for (py::object& key : condition->path) intern(key);
  intern(condition->literal);
  for (py::object& option : condition->options) intern(option);
  return condition;
}

// The parsed form of an exact-str condition text, from the cache or parsed now (PolicyError
// propagates and nothing is kept for a text that does not parse). The cache is emptied when full;
// evaluations under way and the candidate lists keep the conditions they hold.
std::shared_ptr<const Condition> Parsed(PolicyStore& s, py::handle text) {
  PyObject* index = PyDict_GetItemWithError(s.parsed_index.ptr(), text.ptr());
  if (index != nullptr) return s.parsed[PyLong_AsSize_t(index)];  // own number: a position in the cache
  if (PyErr_Occurred()) throw py::error_already_set();
  std::shared_ptr<const Condition> condition = Parse(text);
  if (s.parsed.size() >= kMaxParsed) {
    PyDict_Clear(s.parsed_index.ptr());
    s.parsed.clear();
  }
  py::int_ at(s.parsed.size());
  if (PyDict_SetItem(s.parsed_index.ptr(), text.ptr(), at.ptr()) < 0) throw py::error_already_set();
  s.parsed.push_back(condition);
  return condition;
}

// Whether rule `rule_id`'s condition holds for `context` (the id names the rule in an error).
bool ConditionHolds(PolicyStore& s, py::handle condition, py::handle context, py::handle rule_id) {
  if (PyUnicode_CheckExact(condition.ptr())) {
    std::shared_ptr<const Condition> parsed = Parsed(s, condition);
    return qo::mod::organization::Holds(*parsed, context, rule_id);
  }
  return qo::mod::organization::EvaluateCondition(qo::py::Utf8(condition, "condition"), context, rule_id);
}

// Validates a condition the way add_rule must: parsed now (and kept when it parses).
void Validate(PolicyStore& s, py::handle condition) {
  if (PyUnicode_CheckExact(condition.ptr())) {
    (void)Parsed(s, condition);
  } else {
    (void)qo::mod::organization::ParseCondition(qo::py::Utf8(condition, "condition"));
  }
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
  qo::py::DictDiscard(bucket, rule_id);
}

py::list GetPolicies(PolicyStore& s, py::object tenant) {
  return py::reinterpret_borrow<py::list>(qo::py::Steal(PyDict_Values(Read(s, tenant).ptr())));
}

py::list Namespaces(PolicyStore& s) {
  py::list out;
  for (auto [ns, bucket] : s.rules) {
    if (qo::py::Truthy(bucket)) out.append(ns);
  }
  return out;
}

}  // namespace

PolicyStore* AsExactPolicyManager(py::handle obj) {
  return const_cast<PolicyStore*>(qo::py::AsUnpatched<PolicyStore>(obj));
}

namespace {

// Whether a record can take part in a candidate list: an exact PolicyRule whose type is an exact
// str, whose enabled flag is a bool and whose priority an int that fits a machine word (so that
// reading them again compares pointers and runs no Python code).
const PolicyRule* Listable(PyObject* rule) {
  const PolicyRule* r = qo::py::AsExactly<PolicyRule>(rule);
  if (r == nullptr || !PyUnicode_CheckExact(r->rule_type.ptr()) || !PyBool_Check(r->enabled.ptr()) ||
      !PyLong_CheckExact(r->priority.ptr())) {
    return nullptr;
  }
  int overflow = 0;
  (void)PyLong_AsLongLongAndOverflow(r->priority.ptr(), &overflow);  // own number: an exact int, sized only
  return overflow == 0 ? r : nullptr;
}

// Whether `list` still describes `bucket`: the same records in the same order, none of them with a
// replaced type, enabled flag or priority.
bool StillHolds(const CandidateList& list, PyObject* bucket) {
  if (list.bucket != bucket || static_cast<std::size_t>(PyDict_GET_SIZE(bucket)) != list.rules.size()) return false;
  Py_ssize_t pos = 0;
  PyObject* key;
  PyObject* value;
  std::size_t i = 0;
  while (PyDict_Next(bucket, &pos, &key, &value)) {
    const CandidateList::Rule& r = list.rules[i++];
    if (value != r.object || r.fields->rule_type.ptr() != r.rule_type || r.fields->enabled.ptr() != r.enabled ||
        r.fields->priority.ptr() != r.priority) {
      return false;
    }
  }
  return true;
}

// The candidate list of (bucket, rule_type), made now; null when some record cannot be listed.
std::shared_ptr<const CandidateList> MakeList(PyObject* bucket, py::handle rule_type) {
  auto list = std::make_shared<CandidateList>();
  list->bucket = bucket;
  list->rule_type = rule_type.ptr();
  py::list refs;
  refs.append(py::handle(bucket));
  refs.append(rule_type);
  struct Ranked {
    long long priority;
    std::size_t index;
    const PolicyRule* fields;
  };
  std::vector<Ranked> ranked;
  Py_ssize_t pos = 0;
  PyObject* key;
  PyObject* value;
  // Exact records of exact str, bool and int fields only: no Python code runs in this walk.
  while (PyDict_Next(bucket, &pos, &key, &value)) {
    const PolicyRule* r = Listable(value);
    if (r == nullptr) return nullptr;
    list->rules.push_back({value, r, r->rule_type.ptr(), r->enabled.ptr(), r->priority.ptr()});
    // Held, as is every field object compared later, so that no address compared can be reused by
    // another object while the list is kept.
    for (PyObject* o : {value, r->rule_type.ptr(), r->enabled.ptr(), r->priority.ptr(), r->condition.ptr()}) {
      if (PyList_Append(refs.ptr(), o) < 0) throw py::error_already_set();
    }
    if (r->enabled.ptr() != Py_True) continue;
    if (r->rule_type.ptr() != rule_type.ptr() && PyUnicode_Compare(r->rule_type.ptr(), rule_type.ptr()) != 0) continue;
    ranked.push_back({PyLong_AsLongLong(r->priority.ptr()), ranked.size(), r});  // own number: an exact int within 64 bits, checked when listed
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const Ranked& a, const Ranked& b) { return a.priority < b.priority; });
  for (const Ranked& c : ranked) list->candidates.push_back({c.fields, c.fields->condition.ptr(), nullptr});
  list->refs = py::tuple(refs);
  return list;
}

// The kept candidate list for (bucket, rule_type) when it still holds, else one made now (and
// kept); null when the bucket holds a record that cannot be listed.
std::shared_ptr<const CandidateList> Candidates(PolicyStore& s, PyObject* bucket, py::handle rule_type) {
  for (std::size_t i = s.lists.size(); i-- > 0;) {
    const CandidateList& list = *s.lists[i];
    if (list.bucket != bucket || (list.rule_type != rule_type.ptr() &&
                                  PyUnicode_Compare(list.rule_type, rule_type.ptr()) != 0)) {
      continue;
    }
    if (StillHolds(list, bucket)) return s.lists[i];
    s.lists.erase(s.lists.begin() + static_cast<std::ptrdiff_t>(i));
    if (PySequence_DelItem(s.list_refs.ptr(), static_cast<Py_ssize_t>(i)) < 0) throw py::error_already_set();
    break;
  }
  std::shared_ptr<const CandidateList> made = MakeList(bucket, rule_type);
  if (!made) return made;
  if (s.lists.size() >= kMaxLists) {
    s.lists.erase(s.lists.begin());
    if (PySequence_DelItem(s.list_refs.ptr(), 0) < 0) throw py::error_already_set();
  }
  s.lists.push_back(made);
  s.list_refs.append(made->refs);
  return made;
}

// The decision from a candidate list: the condition and the action of each candidate are read as
// they are now.
bool DecideListed(PolicyStore& s, const CandidateList& list, py::handle ctx) {
  static PyObject* deny = qo::py::Name("deny");
  for (const CandidateList::Candidate& c : list.candidates) {
    bool holds;
    py::handle rule_id = c.fields->rule_id;
    if (c.fields->condition.ptr() == c.condition && c.parsed) {
      // The condition is the one parsed before: its text need not be touched.
      holds = qo::mod::organization::Holds(*c.parsed, ctx, rule_id);
    } else {
      py::object condition = c.fields->condition;
      if (condition.ptr() == c.condition && PyUnicode_CheckExact(condition.ptr())) {
        c.parsed = Parsed(s, condition);
        holds = qo::mod::organization::Holds(*c.parsed, ctx, rule_id);
      } else {
        holds = ConditionHolds(s, condition, ctx, rule_id);
      }
    }
    if (!holds) continue;
    py::object action = c.fields->action;
    return !qo::py::TextEqual(action.ptr(), deny);
  }
  return true;
}

// The decision without a list: every record read as Python reads it.
bool DecideWalking(PolicyStore& s, py::handle bucket, py::handle rule_type, py::handle ctx) {
  // The rules are held by this list for the whole evaluation, whatever a condition's code does to
  // the bucket meanwhile; candidates refer to them by position.
  py::list held = py::reinterpret_borrow<py::list>(qo::py::Steal(PyDict_Values(bucket.ptr())));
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
      if (!qo::py::TextEqual(r->rule_type.ptr(), rule_type.ptr()) || !qo::py::Truthy(r->enabled.ptr())) continue;
      priority = r->priority;
    } else {
      py::object type = qo::py::Attr(rule, "rule_type");
      if (!qo::py::TextEqual(type.ptr(), rule_type.ptr())) continue;
      py::object enabled = qo::py::Attr(rule, "enabled");
      if (!qo::py::Truthy(enabled.ptr())) continue;
      priority = qo::py::Attr(rule, "priority");
    }
    Candidate c{0, i};
    int overflow = 0;
    if (PyLong_CheckExact(priority.ptr())) {
      c.priority = PyLong_AsLongLongAndOverflow(priority.ptr(), &overflow);  // own number: an exact int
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
    py::object key_fn = qo::py::Imported(qo::py::ImportName::kOperatorAttrgetter)("priority");
    py::list sorted = py::reinterpret_borrow<py::list>(
        qo::py::Steal(PyObject_Call(qo::py::Imported(qo::py::ImportName::kBuiltinsSorted).ptr(),
                                    py::make_tuple(rules).ptr(), py::dict(py::arg("key") = key_fn).ptr())));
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
  static PyObject* deny = qo::py::Name("deny");
  for (const Candidate& c : candidates) {
    py::handle rule(PyList_GET_ITEM(held.ptr(), c.index));
    const PolicyRule* r = qo::py::AsExactly<PolicyRule>(rule);
    py::object condition = r != nullptr ? r->condition : qo::py::Attr(rule, "condition");
    py::object rule_id = r != nullptr ? r->rule_id : qo::py::AttrOr(rule, "rule_id", py::none());
    if (!ConditionHolds(s, condition, ctx, rule_id)) continue;
    py::object action = r != nullptr ? r->action : qo::py::Attr(rule, "action");
    return !qo::py::TextEqual(action.ptr(), deny);
  }
  return true;
}

}  // namespace

bool EvaluatePolicy(PolicyStore& s, py::handle rule_type, py::handle context, py::handle tenant) {
  struct Busy {
    int& depth;
    explicit Busy(int& d) : depth(d) { ++depth; }
    ~Busy() { --depth; }
  } busy(s.evaluating);
  py::object bucket = Read(s, tenant);
  if (PyDict_GET_SIZE(bucket.ptr()) == 0) return true;
  // The predicates never change the context; one that is not a dict is read through a dict copy.
  py::object ctx = PyDict_Check(context.ptr()) ? py::reinterpret_borrow<py::object>(context)
                                               : py::object(qo::py::DictCopy(context));
  // A list is kept only for a bucket of the store (a fresh empty bucket has returned above) and an
  // exact-str rule type, and is not made or replaced while another evaluation of this store runs.
  if (PyUnicode_CheckExact(rule_type.ptr()) && s.evaluating == 1) {
    if (std::shared_ptr<const CandidateList> list = Candidates(s, bucket.ptr(), rule_type)) {
      py::object keep = list->refs;  // the records stay alive whatever a condition's code does
      return DecideListed(s, *list, ctx);
    }
  }
  return DecideWalking(s, bucket, rule_type, ctx);
}

}  // namespace qo::mod::swarm::policy

namespace qo::modules {

void BindSwarmPolicyInMemory(py::module_& m) {
  namespace swarm_policy = qo::mod::swarm::policy;
  using swarm_policy::PolicyStore;
  using qo::py::DefAsyncImmediate;
  using qo::py::MakeFast;
  m.doc() = "InMemoryPolicyManager: the swarm's policy rules per tenant namespace, in process memory.";
  qo::py::ImportModule("quarlo.swarm.types.models");
  py::class_<PolicyStore> cls(
      m, "InMemoryPolicyManager",
      "The swarm's policy rules, the callers' own PolicyRule records filed per tenant namespace under their rule_id "
      "in insertion order. evaluate consults the enabled rules of one type, lowest priority number first (ties in "
      "insertion order): the first whose condition holds decides, \"deny\" refusing and any other action allowing; "
      "when none holds the answer is allow. No operation suspends.",
      qo::py::GcMembers<PolicyStore, &PolicyStore::rules, &PolicyStore::parsed_index, &PolicyStore::list_refs>());
  cls.def(py::init([] { return PolicyStore(); }));
  DefAsyncImmediate(cls, "get_policies",
                    MakeFast("get_policies", [](PolicyStore& s, py::object tenant) { return swarm_policy::GetPolicies(s, tenant); }),
                    "self, *, tenant=None", "A new list of the namespace's rules in insertion order.");
  DefAsyncImmediate(cls, "evaluate",
                    MakeFast("evaluate", [](PolicyStore& s, py::object rule_type, py::object context, py::object tenant) {
                      return swarm_policy::EvaluatePolicy(s, rule_type, context, tenant);
                    }),
                    "self, rule_type, context, *, tenant=None",
                    "True when the namespace's enabled rules of rule_type allow what context describes, False when "
                    "the deciding rule's action is \"deny\". The context is not changed. Conditions compare typed "
                    "values with == and != (42 is not \"42\") and floats with the ordering operators, so whole "
                    "numbers past 2**53 compare approximately, and one beyond a float's range raises PolicyError naming "
                    "the rule and the field (see PolicyRule).");
  DefAsyncImmediate(cls, "add_rule", MakeFast("add_rule", [](PolicyStore& s, py::object rule, py::object tenant) {
                      swarm_policy::AddRule(s, rule, tenant);
                    }),
                    "self, rule, *, tenant=None",
                    "Checks the rule's condition (PolicyError when it does not parse), then files the rule itself "
                    "under its rule_id, replacing one filed there in its place. The condition is one field path, "
                    "one operator, the rest as the right-hand side: `a == 1 and b == 2` parses (as a compared with "
                    "the text \"1 and b == 2\") and never holds, and only the action \"deny\", exactly, refuses "
                    "(\"Deny\" allows).");
  DefAsyncImmediate(cls, "remove_rule",
                    MakeFast("remove_rule", [](PolicyStore& s, py::object id, py::object tenant) {
                      swarm_policy::RemoveRule(s, id, tenant);
                    }),
                    "self, rule_id, *, tenant=None", "Removes the rule filed under rule_id; an unknown id does nothing.");
  qo::py::DefFunction(cls, "namespaces", MakeFast("namespaces", &swarm_policy::Namespaces), "self",
                      "The namespaces that hold at least one rule, in the order they were first written.");
  qo::py::DefFunction(cls, "_bucket", MakeFast("_bucket", [](PolicyStore& s, py::object t) { return swarm_policy::Bucket(s, t); }),
                      "self, tenant", "The namespace's rule map itself, created when missing.");
  qo::py::DefFunction(cls, "_read", MakeFast("_read", [](PolicyStore& s, py::object t) { return swarm_policy::Read(s, t); }),
                      "self, tenant", "The namespace's rule map itself, or a new empty map that is not filed.");
  qo::py::DefPlainProperty(
      cls, "_rules", [](py::object self) { return py::object(qo::py::Self<PolicyStore>(self).rules); },
      "Namespace -> {rule id -> rule}.");
  qo::py::RegisterImplementation(qo::py::Imported(qo::py::ImportName::kSwarmPolicyManagerInterface), cls);
  m.attr("__all__") = py::list(py::make_tuple("InMemoryPolicyManager"));
}

}  // namespace qo::modules
