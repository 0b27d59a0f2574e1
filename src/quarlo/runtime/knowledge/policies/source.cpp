// quarlo.runtime.knowledge.policies.source: SourceRule, SourceSelectionPolicy and
// SourceSelectionExecutor, which filters, weights and orders retrieval candidates source by source.
#include <algorithm>
#include <vector>

#include "bridge/numbers.hpp"
#include "bridge/bridge.hpp"
#include "quarlo/time_checks.hpp"

namespace qo::mod::runtime::knowledge::policies::source {

namespace py = pybind11;

namespace {

// The settings for one source. The executor finds a rule by its key in source_rules, not by the
// source_id stored here, so the two should be kept the same.
struct SourceRule {
  py::object source_id, priority, weight, enabled;
};
// The executor looks these up by attribute name on the Python object, so a renamed field has to be
// renamed in the methods below too. An empty or None filter list means no restriction.
struct SelectionPolicy {
  py::object max_per_source, min_score, allowed_sources, blocked_sources, allowed_providers, allowed_content_types,
      required_tags, source_rules, default_priority, default_weight, prefer_recent, max_age_days;
};
// Keeps a reference to the caller's policy and not a copy, so an edit to that policy takes effect
// at the next call.
struct Executor {
  py::object policy;
};

bool In(py::handle container, py::handle item) {
  // A result of -1 means that Python has raised, for instance for an unhashable item looked up in
  // a set. It must be rethrown here, or the pending error would surface later in some unrelated
  // call.
  int r = PySequence_Contains(container.ptr(), item.ptr());
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

bool Less(py::handle a, py::handle b) {
  // Uses Python's own ordering, so ints and floats mix freely, while None or text against a number
  // raises TypeError and ends the call.
  int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_LT);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// A missing, None or empty metadata attribute becomes a new dict, so Described can call get on the
// result without a test.
py::object Metadata(py::handle c) {
  py::object m = qo::py::AttrOr(c, "metadata", py::none());
  return qo::py::Truthy(m) ? m : py::object(py::dict());
}

// The candidate's attribute, or when it is empty the metadata entry of the same name.
py::object Described(py::handle c, const char* name, py::object fallback) {
  py::object v = qo::py::AttrOr(c, name, py::none());
  if (qo::py::Truthy(v)) return v;
  // The fallback applies just when the key is missing; an entry that is present as None comes back
  // as None, which callers have to allow for.
  return Metadata(c).attr("get")(name, fallback);
}

// A candidate without a source_id is looked up under None. The result is None when the source has
// no rule, and the callers then use the policy's defaults.
py::object RuleOf(py::handle policy, py::handle c) {
  py::object sid = qo::py::AttrOr(c, "source_id", py::none());
  return qo::py::Attr(policy, "source_rules").attr("get")(sid);
}

// Each candidate runs through the tests in turn and is dropped at the first one it fails. The
// policy's settings are read once before the loop, so they stay the same objects for the whole
// pass. Candidates are neither copied nor changed.
py::object FilterSources(py::object self, py::object candidates) {
  py::object policy = qo::py::Self<Executor>(self).policy;
  py::object allowed = qo::py::Attr(policy, "allowed_sources");
  py::object blocked = qo::py::Attr(policy, "blocked_sources");
  py::object providers = qo::py::Attr(policy, "allowed_providers");
  py::object types = qo::py::Attr(policy, "allowed_content_types");
  py::object tags = qo::py::Attr(policy, "required_tags");
  py::object min_score = qo::py::Attr(policy, "min_score");
  py::list out;
  for (py::handle c : py::iter(candidates)) {
    py::object sid = qo::py::AttrOr(c, "source_id", py::none());
    py::object rule = qo::py::Attr(policy, "source_rules").attr("get")(sid);
    // A source without a rule passes; just a rule with enabled off drops it.
    if (!rule.is_none() && !qo::py::Truthy(qo::py::Attr(rule, "enabled"))) continue;
    // Without a source_id the value is None, which a filled allow list rejects unless it contains
    // None. The block test follows separately, so a source on both lists is dropped.
    if (qo::py::Truthy(allowed) && !In(allowed, sid)) continue;
    if (qo::py::Truthy(blocked) && In(blocked, sid)) continue;
    // The limit itself passes: with min_score 0.3 a score of 0.3 stays. A missing score counts as
    // 0. When filtering comes first, the unweighted score is tested, so 0.25 is dropped even if
    // its source has weight 2.0.
    if (Less(qo::py::AttrOr(c, "score", py::int_(0)), min_score)) continue;
    if (qo::py::Truthy(providers)) {
      py::object p = Described(c, "provider", py::none());
      // A candidate whose provider is unknown is kept; just a known provider outside the list is
      // dropped. The content type below follows the same rule.
      if (qo::py::Truthy(p) && !In(providers, p)) continue;
    }
    if (qo::py::Truthy(types)) {
      py::object t = Described(c, "content_type", py::none());
      if (qo::py::Truthy(t) && !In(types, t)) continue;
    }
    if (qo::py::Truthy(tags)) {
      py::object have = Described(c, "tags", py::list());
      // Metadata can hold "tags" as None, which a set cannot be built from.
      if (have.is_none()) have = py::list();
      py::set set(have);
      bool ok = true;
      // All required tags must be there: for ["a", "b"] a candidate with just "a" is dropped.
      // Unlike provider and content type, missing tags count against the candidate.
      for (py::handle tag : py::iter(tags)) {
        if (!set.contains(tag)) {
          ok = false;
          break;
        }
      }
      if (!ok) continue;
    }
    out.append(c);
  }
  return out;
}

// Changes the candidates themselves, so it must run once per search: with weight 2.0 a score of
// 0.5 becomes 1.0, and a second call would make it 2.0.
py::object ApplyWeights(py::object self, py::object candidates) {
  py::object policy = qo::py::Self<Executor>(self).policy;
  for (py::handle c : py::iter(candidates)) {
    py::object rule = RuleOf(policy, c);
    py::object weight = rule.is_none() ? qo::py::Attr(policy, "default_weight") : qo::py::Attr(rule, "weight");
    // No fallback here, unlike in the filter and the sort: a candidate without a score raises, and
    // those before it have already been weighted.
    py::object score = qo::py::Attr(c, "score");
    py::setattr(c, "score", score * weight);
  }
  return candidates;
}

py::object SortByPriority(py::object self, py::object candidates) {
  py::object policy = qo::py::Self<Executor>(self).policy;
  // Both sort keys are turned into doubles before sorting, so the comparison runs no Python code
  // and a value that cannot be converted raises before any ordering starts.
  struct Keyed {
    double priority, score;
    py::object c;
  };
  std::vector<Keyed> items;
  for (py::handle c : py::iter(candidates)) {
    py::object rule = RuleOf(policy, c);
    py::object priority = rule.is_none() ? qo::py::Attr(policy, "default_priority") : qo::py::Attr(rule, "priority");
    // float() of each
    const double rank = *qo::py::ReadNumber(priority, "priority", qo::py::kAsFloat);
    const double score = *qo::py::ReadNumber(qo::py::AttrOr(c, "score", py::int_(0)), "score", qo::py::kAsFloat);
    items.push_back({rank, score, py::reinterpret_borrow<py::object>(c)});
  }
  // Priority always comes first and the score just breaks ties: priority 2 with score 0.1 goes
  // before priority 1 with score 0.9. The stable sort keeps the input order when both are equal.
  std::stable_sort(items.begin(), items.end(), [](const Keyed& a, const Keyed& b) {
    if (a.priority != b.priority) return a.priority > b.priority;
    return a.score > b.score;
  });
  py::list out;
  for (const Keyed& k : items) out.append(k.c);
  return out;
}

void Bind(py::module_& m) {
  m.doc() = "Source selection: SourceRule, SourceSelectionPolicy and SourceSelectionExecutor.";
  qo::py::Record<SourceRule>(m, "SourceRule", "Priority, score weight and on/off switch of one source.")
      .field("source_id", &SourceRule::source_id)
      .field("priority", &SourceRule::priority, py::object(py::float_(1.0)))
      .field("weight", &SourceRule::weight, py::object(py::float_(1.0)))
      .field("enabled", &SourceRule::enabled, py::object(py::bool_(true)));
  using P = SelectionPolicy;
  // The optional lists default to None, which switches their filters off, so a policy made without
  // arguments filters on min_score 0.3 alone.
  qo::py::Record<P>(m, "SourceSelectionPolicy", "Which candidates survive a search and in what order, source by source.")
      .field("max_per_source", &P::max_per_source, py::object(py::int_(5)))
      .field("min_score", &P::min_score, py::object(py::float_(0.3)))
      .field("allowed_sources", &P::allowed_sources, qo::py::kNone)
      .field("blocked_sources", &P::blocked_sources, qo::py::kNone)
      .field("allowed_providers", &P::allowed_providers, qo::py::kNone)
      .field("allowed_content_types", &P::allowed_content_types, qo::py::kNone)
      .field("required_tags", &P::required_tags, qo::py::kNone)
      .field("source_rules", &P::source_rules, qo::py::kNewDict)
      .field("default_priority", &P::default_priority, py::object(py::float_(1.0)))
      .field("default_weight", &P::default_weight, py::object(py::float_(1.0)))
      .field("prefer_recent", &P::prefer_recent, py::object(py::bool_(false)))
      .field("max_age_days", &P::max_age_days, qo::py::kNone);
  // Checks the age limit and the count on the finished record without storing the results, so both
  // fields keep the objects they were given.
  qo::mod::time_checks::CheckTimesAfterInit<P>(
      m, "SourceSelectionPolicy", [](const P& p) {
        qo::py::ReadTime(p.max_age_days, "SourceSelectionPolicy max_age_days", qo::py::kKeptAsGiven);
        qo::py::CheckCount(p.max_per_source, "SourceSelectionPolicy max_per_source", qo::py::kNoFloor, qo::py::kKeptAsGiven);
      });
  // The executor owns a Python reference inside a C++ object, so the policy member is declared to
  // the garbage collector; otherwise a cycle through the policy could not be found and freed.
  py::class_<Executor> cls(m, "SourceSelectionExecutor",
                           "Applies a SourceSelectionPolicy: filter_sources, then apply_weights, then sort_by_priority.\n"
                           "The policy is read afresh at every call.",
                           qo::py::GcMembers<Executor, &Executor::policy>());
  cls.def(py::init([](py::object policy) { return Executor{std::move(policy)}; }), py::arg("policy"));
  // Returns the same policy object the executor uses, so a change made through it shows in the
  // next call, while the property itself cannot be reassigned.
  cls.def_property_readonly("_policy", [](Executor& e) { return e.policy; });
  cls.def("filter_sources", &FilterSources, py::arg("candidates"),
          "A new list of the candidates that pass the rule switch, allow and block lists, minimum score and\n"
          "provider, content-type and tag filters, in input order.");
  cls.def("apply_weights", &ApplyWeights, py::arg("candidates"),
          "Multiplies each candidate's score by its source's weight in place; returns the same list.");
  cls.def("sort_by_priority", &SortByPriority, py::arg("candidates"),
          "A new list ordered by source priority, then score, highest first; ties keep their order.");
  m.attr("__all__") = py::list(py::make_tuple("SourceRule", "SourceSelectionPolicy", "SourceSelectionExecutor"));
}

}  // namespace

}  // namespace qo::mod::runtime::knowledge::policies::source

namespace qo::modules {
void BindRuntimeKnowledgePoliciesSource(pybind11::module_& m) { qo::mod::runtime::knowledge::policies::source::Bind(m); }
}  // namespace qo::modules
