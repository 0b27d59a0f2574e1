// quarlo.memory.plan: how one memory search is carried out: the retrieval strategy and intent
// enumerations, time bounds, and the memory plan with its effective candidate count.
#include "bridge/bridge.hpp"
#include "quarlo/time_checks.hpp"
#include "quarlo/memory/types.hpp"

namespace qo::mod::memory::plan {

namespace py = pybind11;

// Defines the Python types that describe one memory search: two string enumerations and two
// records whose fields are kept as Python objects. Bind makes the enumerations and
// TemporalConstraint first, since MemoryPlan takes defaults from them. Checks run after a record
// is constructed and reject bad numbers without converting the good ones. The effective candidate
// count is not a field: a getter works it out at each read.
struct TemporalConstraint {
  // None means that a bound is not set.
  py::object after, before, within_days, exact_date;
};

// The field order here has no effect on Python callers; the order of the field calls in Bind sets
// what they see.
struct MemoryPlan {
  py::object strategy, query, entities, concepts, intent, temporal, filters, types, top_k, rerank, budget, min_score,
      fetch_k, graph_depth, metadata;
};

namespace {

// Works at the level of the C API: a null return tells Python that an error is set, so a wrong
// `self` ends there.
PyObject* EffectiveK(PyObject* self, void*) {
  MemoryPlan* p = qo::py::SelfPtr<MemoryPlan>(self);
  if (p == nullptr) return nullptr;
  // The test is for None, not for zero: top_k 10 with fetch_k 40 gives 40, with fetch_k None gives
  // 10, and with fetch_k 0 gives 0.
  const py::object& k = p->fetch_k.is_none() ? p->top_k : p->fetch_k;
  // A getter must return a reference the caller owns, hence the new one. A member that holds no
  // object at all reads as None.
  return Py_NewRef(k ? k.ptr() : Py_None);
}

// Python's descriptor points at this entry instead of copying it, so it must live as long as the
// type, which static storage ensures. The null setter makes the attribute read-only.
PyGetSetDef kEffectiveK = {"effective_k", &EffectiveK, nullptr,
                           "The number of candidates to fetch: fetch_k when it is not None, else top_k.", nullptr};

void Bind(py::module_& m) {
  m.doc() = "Memory search plans: strategy, query, entities, time bounds, counts and budget.";
  py::object strategy = qo::py::MakeEnumClass(
      m, "StrategyType",
      {{"KEYWORD", "keyword"}, {"SEMANTIC", "semantic"}, {"HYBRID", "hybrid"}, {"RECENT", "recent"},
       {"SUMMARY", "summary"}, {"RRF", "rrf"}},
      qo::py::EnumKind::kStrQualified, "The retrieval strategy of a plan. Members equal their value text; str() is StrategyType.NAME.");
  py::object intent = qo::py::MakeEnumClass(
      m, "IntentType",
      {{"SEARCH", "search"}, {"RETRIEVE", "retrieve"}, {"SUMMARIZE", "summarize"}, {"COMPARE", "compare"},
       {"TRACK", "track"}},
      qo::py::EnumKind::kStrQualified, "What a memory question asks for. Members equal their value text; str() is IntentType.NAME.");

  qo::py::Record<TemporalConstraint> temporal(m, "TemporalConstraint",
                                              "Bounds on a memory's creation time; every field optional.");
  temporal.field("after", &TemporalConstraint::after, qo::py::kNone)
      .field("before", &TemporalConstraint::before, qo::py::kNone)
      .field("within_days", &TemporalConstraint::within_days, qo::py::kNone)
      .field("exact_date", &TemporalConstraint::exact_date, qo::py::kNone);
  // The value read is thrown away: the call is there for the error it raises, and the field keeps
  // what the caller passed.
  qo::mod::time_checks::CheckTimesAfterInit<TemporalConstraint>(m, "TemporalConstraint", [](const TemporalConstraint& t) {
    qo::py::ReadTime(t.within_days, "TemporalConstraint within_days", qo::py::kKeptAsGiven);
  });
  // These references are released and never given back, because the default factories below hold
  // plain pointers and may run at any later time. Without this the objects could be freed while a
  // factory still points at them.
  PyObject* temporal_cls = py::object(temporal.cls()).release().ptr();
  PyObject* search = py::object(intent.attr("SEARCH")).release().ptr();
  PyObject* memory_type = types::MemoryTypeClass().ptr();

  qo::py::Record<MemoryPlan> rec(m, "MemoryPlan",
                                 "How one memory search runs. Nothing is validated or converted at construction, but a NaN top_k or "
                                 "budget is refused (ValueError).");
  // Strategy and query have no default and must be given. Lists, dicts and the temporal bounds are
  // made anew for each plan, so changing one plan's filters does not reach another. The default
  // for types is a list of the members of MemoryType, and the default intent is the shared SEARCH
  // member.
  rec.field("strategy", &MemoryPlan::strategy)
      .field("query", &MemoryPlan::query)
      .field("entities", &MemoryPlan::entities, qo::py::kNewList)
      .field("concepts", &MemoryPlan::concepts, qo::py::kNewList)
      .field("intent", &MemoryPlan::intent, qo::py::Factory([search] { return py::reinterpret_borrow<py::object>(search); }))
      .field("temporal", &MemoryPlan::temporal,
             qo::py::Factory([temporal_cls] { return py::handle(temporal_cls)(); }))
      .field("filters", &MemoryPlan::filters, qo::py::kNewDict)
      .field("types", &MemoryPlan::types,
             qo::py::Factory([memory_type] { return py::object(qo::py::Steal(PySequence_List(memory_type))); }))
      .field("top_k", &MemoryPlan::top_k, qo::py::Factory([] { return py::int_(10); }))
      .field("rerank", &MemoryPlan::rerank, qo::py::Factory([] { return py::bool_(true); }))
      .field("budget", &MemoryPlan::budget, qo::py::Factory([] { return py::int_(2000); }))
      .field("min_score", &MemoryPlan::min_score, qo::py::kNone)
      .field("fetch_k", &MemoryPlan::fetch_k, qo::py::kNone)
      .field("graph_depth", &MemoryPlan::graph_depth, qo::py::Factory([] { return py::int_(1); }))
      .field("metadata", &MemoryPlan::metadata, qo::py::kNewDict);
  qo::py::AddGetSet(rec.cls(), &kEffectiveK);
  // Only top_k and budget are checked, and without a lower limit, so 0 is accepted.
  qo::mod::time_checks::CheckTimesAfterInit<MemoryPlan>(m, "MemoryPlan", [](const MemoryPlan& p) {
    qo::py::CheckCount(p.top_k, "MemoryPlan top_k", qo::py::kNoFloor, qo::py::kKeptAsGiven);
    qo::py::CheckCount(p.budget, "MemoryPlan budget", qo::py::kNoFloor, qo::py::kKeptAsGiven);
  });
  // Reachable as an attribute of this module, but left out of `__all__`, so a star import does not
  // bring it in.
  m.attr("MemoryType") = types::MemoryTypeClass();
  qo::py::SetRecordSignature(m.attr("TemporalConstraint"), 0);
  // The number matches the count of leading fields without a default: two here, none for
  // TemporalConstraint.
  qo::py::SetRecordSignature(m.attr("MemoryPlan"), 2);
  m.attr("__all__") = py::list(py::make_tuple("StrategyType", "IntentType", "TemporalConstraint", "MemoryPlan"));
}

}  // namespace

}  // namespace qo::mod::memory::plan

namespace qo::modules {
void BindMemoryPlan(pybind11::module_& m) { qo::mod::memory::plan::Bind(m); }
}  // namespace qo::modules
