// quarlo.memory.scoring: the signals by which memory retrieval ranks candidates for a search plan:
// the scoring policy (six weights), the entry time rule `_timestamp`, and the keyword, entity,
// concept, recency and composite scorers. Tokenising, IDF statistics and the per-candidate
// arithmetic run in src/lib/memory; this module reads the entries and builds the breakdowns.
//
// Concurrency: event loop thread, GIL held. A scorer serves one caller at a time (fit, then score
// the same candidates); separate instances share nothing. fit tokenises with the GIL released; a
// large index a scorer lets go of is freed on a helper of the process-wide pool
// (qo::memory::DiscardIndex).
#include "bridge/held_untracked.hpp"
#include "bridge/numbers.hpp"
#include "bridge/owned_items.hpp"
#include "bridge/datetime_api.hpp"

#include <climits>
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/gil.hpp"
#include "bridge/gil_turns.hpp"
#include "bridge/iso_time.hpp"
#include "bridge/names.hpp"
#include "bridge/reexport.hpp"
#include "quarlo/memory/scoring.hpp"

#include "lib/memory/scoring.hpp"
#include "lib/memory/text.hpp"
#include "lib/text/unicode.hpp"
#include <pybind11/eval.h>

#include "bridge/bridge.hpp"
#include "quarlo/memory/pipeline/steps.hpp"
#include "quarlo/memory/retrieval.hpp"
#include "quarlo/memory/values.hpp"
#include "bridge/overrides.hpp"

namespace qo::mod::memory::scoring {

namespace py = pybind11;

struct ScoringPolicy {
  py::object entity_weight, concept_weight, keyword_weight, recency_weight, embedding_weight, importance_weight;
};

struct KeywordScorer {
  KeywordScorer() = default;
  KeywordScorer(KeywordScorer&&) = default;
  KeywordScorer& operator=(KeywordScorer&&) = default;
  // A large index is freed off this thread: this may run on the event loop, inside a garbage
  // collection or in the middle of pybind11 tearing the instance down, so it must run no Python code
  // (which would let the interpreter start a collection right there) and must not block.
  ~KeywordScorer() { qo::memory::DiscardIndex(std::move(index)); }

  bool bm25 = false;
  double k1 = 1.5;
  double b = 0.75;
  py::object k1_obj, b_obj;  // as given
  qo::memory::KeywordIndex index;
  py::object query_text;  // _UNSET until the first query
  std::vector<std::string> query_tokens;
  py::object weights_query;  // query text of the cached weights; null when none
  qo::memory::QueryWeights weights;
};

// Stateless: they hold no Python object, so their classes take no part in GC.
struct EntityScorer {};
struct ConceptScorer {};
struct RecencyScorer {
  py::object max_age;
};
struct CompositeScorer {
  py::object policy, keyword, entity, concept_, recency;
};

namespace {

// datetime.datetime.min, looked up once.
PyObject* MinDatetime() {
  PyObject* min = qo::py::Once([&] {
    return py::object(qo::py::Imported(qo::py::ImportName::kDatetimeDatetime).attr("min"));
  }).ptr();
  return min;
}

const char* const kPolicyFields[] = {"entity_weight",    "concept_weight",   "keyword_weight",
                                     "recency_weight",   "embedding_weight", "importance_weight"};
const double kPolicyDefaults[] = {0.3, 0.4, 0.2, 0.1, 0.0, 0.2};

using qo::py::Attr;

// The cache key of an entry's id: its text, or a tagged repr for another non-None value.
std::optional<std::string> KeyOf(py::handle entry) {
  py::object id = qo::py::AttrOr(entry, "id", Py_None);
  if (id.is_none()) return std::nullopt;
  if (PyUnicode_Check(id.ptr())) return values::Text(id, "id");
  return std::string("\x01") + qo::py::TypeName(id) + ":" + qo::py::Repr(id);
}

std::string ContentOf(py::handle entry) { return values::Text(Attr(entry, "content"), "content"); }

// --- _timestamp ---------------------------------------------------------------------------------

py::object Timestamp(py::handle entry) {
  py::object value = qo::py::AttrOr(entry, "created_at", Py_None);
  if (!qo::py::Truthy(value)) value = qo::py::AttrOr(entry, "timestamp", Py_None);
  // The datetime C API on the first entry scored, not at import (datetime loads then).
  UseDateTimeApi();
  if (PyDateTime_Check(value.ptr())) return value;
  if (PyUnicode_Check(value.ptr())) {
    try {
      return qo::py::FromIsoformat(value);
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_ValueError)) throw;
    }
  }
  return py::reinterpret_borrow<py::object>(MinDatetime());
}

// Seconds of a naive date-time on the proleptic Gregorian time line (day 0 = 0001-01-01).
double WallSeconds(py::handle dt) {
  PyObject* o = dt.ptr();
  int64_t days = qo::memory::DaysFromCivil(PyDateTime_GET_YEAR(o), static_cast<unsigned>(PyDateTime_GET_MONTH(o)),
                                           static_cast<unsigned>(PyDateTime_GET_DAY(o)));
  return static_cast<double>(days) * 86400.0 + PyDateTime_DATE_GET_HOUR(o) * 3600.0 +
         PyDateTime_DATE_GET_MINUTE(o) * 60.0 + PyDateTime_DATE_GET_SECOND(o) +
         PyDateTime_DATE_GET_MICROSECOND(o) / 1e6;
}

// The offset from UTC of a zoned date-time in microseconds; empty for a zone-less one.
std::optional<int64_t> OffsetMicros(py::handle dt) {
  PyObject* tz = PyDateTime_DATE_GET_TZINFO(dt.ptr());
  if (tz == Py_None) return std::nullopt;
  py::object off = py::reinterpret_borrow<py::object>(dt).attr("utcoffset")();
  if (off.is_none()) return std::nullopt;
  if (!PyDelta_Check(off.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "utcoffset() of " + qo::py::Repr(dt) + " must be a timedelta, got " +
                                              qo::py::Repr(off));
  }
  PyObject* d = off.ptr();
  return (int64_t{PyDateTime_DELTA_GET_DAYS(d)} * 86400 + PyDateTime_DELTA_GET_SECONDS(d)) * 1000000 +
         PyDateTime_DELTA_GET_MICROSECONDS(d);
}

// The recency score of `entry` with time constant `h` (a number, or anything else) at `now`, the
// zone-less local clock. A zoned time is read in the host's local time first (as astimezone() gives
// it), so one instant has one age whether it was stored with its zone or as local time.
double Recency(py::handle entry, py::handle h_obj, py::handle now) {
  py::object t = Timestamp(entry);
  PyObject* o = t.ptr();
  std::optional<double> wall;
  if (std::optional<int64_t> offset = OffsetMicros(t)) {
    const int64_t naive_us =
        qo::memory::DaysFromCivil(PyDateTime_GET_YEAR(o), static_cast<unsigned>(PyDateTime_GET_MONTH(o)),
                                  static_cast<unsigned>(PyDateTime_GET_DAY(o))) * int64_t{86400000000} +
        (int64_t{PyDateTime_DATE_GET_HOUR(o)} * 3600 + PyDateTime_DATE_GET_MINUTE(o) * 60 + PyDateTime_DATE_GET_SECOND(o)) *
            1000000 +
        PyDateTime_DATE_GET_MICROSECOND(o);
    std::optional<qo::memory::LocalWall> local = qo::memory::LocalWallOf(naive_us, *offset);
    if (!local) return 0.5;  // outside the host's calendar: no usable time
    wall = local->seconds;
  } else if (t.ptr() == MinDatetime() ||
      (PyDateTime_GET_YEAR(o) == 1 && PyDateTime_GET_MONTH(o) == 1 && PyDateTime_GET_DAY(o) == 1 &&
       PyDateTime_DATE_GET_HOUR(o) == 0 && PyDateTime_DATE_GET_MINUTE(o) == 0 && PyDateTime_DATE_GET_SECOND(o) == 0 &&
       PyDateTime_DATE_GET_MICROSECOND(o) == 0)) {
    return 0.5;
  }
  // own number: a TypeProfile's half_life_days, checked when the profile was made; any other value scores 0.5
  double h = PyFloat_AsDouble(h_obj.ptr());
  if (h == -1.0 && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError) && !PyErr_ExceptionMatches(PyExc_ValueError)) {
      throw py::error_already_set();
    }
    PyErr_Clear();
    return 0.5;
  }
  if (!(h > 0.0) || std::isinf(h)) {
    qo::py::RaiseBuiltin(PyExc_ValueError, "the recency time constant must be a positive number of days, got " +
                                               qo::py::Repr(h_obj));
  }
  double age_days = (WallSeconds(now) - (wall ? *wall : WallSeconds(t))) / 86400.0;
  return qo::memory::RecencyDecay(age_days, h);
}

// --- ScoringPolicy ------------------------------------------------------------------------------

py::object FromConfig(py::object cls, py::object config) {
  if (config.is_none() || !qo::py::Truthy(config)) return cls.attr("default")();
  py::list args;
  for (int i = 0; i < 6; ++i) {
    py::str key(kPolicyFields[i]);
    int has = PySequence_Contains(config.ptr(), key.ptr());
    if (has < 0) throw py::error_already_set();
    args.append(has == 1 ? py::object(config[key]) : py::object(py::float_(kPolicyDefaults[i])));
  }
  return cls(*args);
}

struct Weights {
  qo::memory::CompositeWeights w;
  double values[6];
};

Weights ReadPolicy(py::handle policy) {
  Weights out;
  for (int i = 0; i < 6; ++i) out.values[i] = 0.0;
  double v[6];
  const int used[] = {0, 1, 2, 3, 5};
  for (int i : used) v[i] = *qo::py::ReadNumber(py::object(policy.attr(kPolicyFields[i])), "scoring policy weight", qo::py::kAsReal);
  out.w = {v[0], v[1], v[2], v[3], v[5]};
  for (int i : used) out.values[i] = v[i];
  return out;
}

// --- KeywordScorer ------------------------------------------------------------------------------

void Fit(py::object self, py::object entries) {
  KeywordScorer& s = qo::py::Self<KeywordScorer>(self);
  std::vector<std::string> contents;
  std::vector<std::optional<std::string>> keys;
  qo::py::GilTurns turns;  // a long candidate list: threads waiting for the GIL are let in
  for (py::handle entry : entries) {
    turns.Step();
    contents.push_back(ContentOf(entry));
    keys.push_back(KeyOf(entry));
  }
  qo::memory::KeywordIndex fresh;
  bool lists = s.bm25;
  {
    qo::py::ReleasedGil unlocked;
    fresh.Fit(std::move(contents), keys, lists, 4);
  }
  qo::memory::ReplaceIndex(s.index, std::move(fresh));
  s.weights_query = py::object();
}

const std::vector<std::string>& PlanQueryTokens(KeywordScorer& s, py::handle plan) {
  py::object query = Attr(plan, "query");
  if (!qo::py::Equal(query, s.query_text)) {
    std::vector<std::string> tokens = qo::memory::DistinctInOrder(qo::memory::Tokenize(values::Text(query, "query")));
    s.query_text = query;
    s.query_tokens = std::move(tokens);
  }
  return s.query_tokens;
}

const qo::memory::QueryWeights& WeightsFor(KeywordScorer& s, py::handle plan) {
  py::object query = Attr(plan, "query");
  if (!s.weights_query || !qo::py::Equal(s.weights_query, query)) {
    s.weights = qo::memory::WeighQuery(s.index, s.query_tokens);
    s.weights_query = query;
  }
  return s.weights;
}

// The text of one entry being scored: its content (a view of the entry's own text object, which
// `content` keeps alive) and its fitted analysis when the cache holds the same content.
struct EntryText {
  py::object content;
  std::string_view view;
  const qo::memory::IndexedDoc* doc = nullptr;
  std::optional<std::string> lowered;  // computed on demand when not cached
};

EntryText TextOf(KeywordScorer& s, py::handle entry) {
  EntryText t;
  t.content = Attr(entry, "content");
  t.view = values::TextView(t.content, "content");
  if (!s.index.fitted() || s.index.keys().empty()) return t;
  py::object id = qo::py::AttrOr(entry, "id", Py_None);
  if (id.is_none()) return t;
  if (PyUnicode_Check(id.ptr())) {
    t.doc = s.index.Cached(values::TextView(id, "id"), t.view);
  } else {
    std::optional<std::string> key = KeyOf(entry);
    if (key) t.doc = s.index.Cached(*key, t.view);
  }
  return t;
}

std::string_view LoweredOf(EntryText& t) {
  if (t.doc != nullptr) return t.doc->lowered;
  if (!t.lowered) t.lowered = qo::text::Lower(t.view);
  return *t.lowered;
}

// The keyword score of one entry for distinct query tokens `q` (non-empty) and, once fitted, their
// weights `w`.
double KeywordScoreWith(KeywordScorer& s, const std::vector<std::string>& q, const qo::memory::QueryWeights* w,
                        EntryText& t) {
  if (w == nullptr) {
    qo::memory::QueryWeights plain;
    plain.tokens = q;
    return qo::memory::PresentShare(qo::memory::TermCounts(plain, qo::memory::Tokenize(t.view)));
  }
  if (w->denom <= 0.0) return 0.0;
  std::vector<int> tf;
  std::size_t dl = 0;
  if (t.doc != nullptr) {
    tf = qo::memory::TermCounts(*w, *t.doc, s.bm25);
    dl = t.doc->length;
  } else {
    std::vector<std::string> tokens = qo::memory::Tokenize(t.view);
    tf = qo::memory::TermCounts(*w, tokens);
    dl = tokens.size();
  }
  if (s.bm25) return qo::memory::Bm25Score(*w, tf, dl, s.k1, s.b, s.index.avgdl());
  return qo::memory::OverlapScore(*w, tf);
}

double KeywordScoreOf(KeywordScorer& s, py::handle plan, EntryText& t) {
  const std::vector<std::string>& q = PlanQueryTokens(s, plan);
  if (q.empty()) return 0.0;
  const qo::memory::QueryWeights* w = s.index.fitted() ? &WeightsFor(s, plan) : nullptr;
  return KeywordScoreWith(s, q, w, t);
}

double KeywordScore(KeywordScorer& s, py::handle plan, py::handle entry) {
  if (PlanQueryTokens(s, plan).empty()) return 0.0;
  EntryText t = TextOf(s, entry);
  return KeywordScoreOf(s, plan, t);
}

py::list StrList(const std::vector<std::string>& items) {
  py::list out;
  for (const auto& t : items) out.append(py::str(t));
  return out;
}

// --- entity and concept -------------------------------------------------------------------------

std::optional<std::vector<std::string>> LoweredItems(py::handle plan, const char* field) {
  py::object items = qo::py::AttrOr(plan, field, Py_None);
  if (items.is_none() || !qo::py::Truthy(items)) return std::nullopt;
  std::vector<std::string> out;
  for (py::handle item : items) out.push_back(qo::text::Lower(values::Text(item, field)));
  return out;
}

double ShareIn(const std::optional<std::vector<std::string>>& items, py::handle entry) {
  if (!items) return 0.0;
  return qo::memory::SubstringShare(qo::text::Lower(ContentOf(entry)), *items);
}

double ShareOf(const std::optional<std::vector<std::string>>& items, EntryText& t) {
  if (!items) return 0.0;
  return qo::memory::SubstringShare(LoweredOf(t), *items);
}

// --- composite ----------------------------------------------------------------------------------

py::object ProfileOf(py::handle entry) {
  py::object type = qo::py::AttrOr(entry, "memory_type", Py_None);
  if (type.is_none()) return py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kDEFAULTPROFILE));
  PyObject* found = PyDict_GetItemWithError(qo::py::Imported(qo::py::ImportName::kTYPEPROFILES).ptr(), type.ptr());
  if (found != nullptr) return py::reinterpret_borrow<py::object>(found);
  if (PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();
  }
  return py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kDEFAULTPROFILE));
}

struct PlanView {
  std::optional<std::vector<std::string>> entities, concepts;
  Weights weights;
  py::object now;
  const std::vector<std::string>* query = nullptr;  // the keyword scorer's distinct query tokens
  const qo::memory::QueryWeights* query_weights = nullptr;  // their weights once fitted
  // Profiles met so far: the profile object, its half-life object and its boost.
  struct Profile {
    py::object profile, half_life;
    double boost = 1.0;
  };
  std::vector<Profile> profiles;
};

const PlanView::Profile& ProfileFor(PlanView& view, py::handle entry) {
  py::object profile = ProfileOf(entry);
  for (const PlanView::Profile& p : view.profiles) {
    if (p.profile.ptr() == profile.ptr()) return p;
  }
  PlanView::Profile p;
  p.half_life = Attr(profile, "half_life_days");
  p.boost = *qo::py::ReadNumber(Attr(profile, "retrieval_boost"), "retrieval_boost", qo::py::kAsReal);
  p.profile = std::move(profile);
  view.profiles.push_back(std::move(p));
  return view.profiles.back();
}

EntryScore ScoreValues(CompositeScorer& c, PlanView& view, py::handle entry) {
  const PlanView::Profile& profile = ProfileFor(view, entry);
  py::object half_life = profile.half_life;
  EntryScore v;
  v.boost = profile.boost;
  KeywordScorer& ks = qo::py::Self<KeywordScorer>(c.keyword);
  bool has_query = !view.query->empty();
  if (has_query || view.entities || view.concepts) {
    EntryText t = TextOf(ks, entry);
    if (has_query) v.keyword = KeywordScoreWith(ks, *view.query, view.query_weights, t);
    v.entity = ShareOf(view.entities, t);
    v.concept_ = ShareOf(view.concepts, t);
  }
  v.recency = Recency(entry, half_life, view.now);
  py::object imp_obj = qo::py::AttrOr(entry, "importance_score", Py_None);
  double importance = (imp_obj.is_none() || !qo::py::Truthy(imp_obj)) ? 0.0 : *qo::py::ReadNumber(imp_obj, "importance_score", qo::py::kAsReal);
  v.total = qo::memory::CompositeTotal(view.weights.w, v.entity, v.concept_, v.keyword, v.recency, importance, v.boost);
  return v;
}

// The pair (total, breakdown) for `v`. The breakdown holds its weights unmade (texts and floats): it
// stays out of the collector until they are read, one tracked object a pair (the tuple) in place of
// three.
py::tuple MakePair(const double (&weight_values)[6], const EntryScore& v, FloatReuse& floats) {
  qo::py::Imported(qo::py::ImportName::kScoreBreakdown);  // the class bound
  using F = FloatReuse;
  PyObject* const weights[] = {qo::py::Name("entity"), floats.Of(F::kWeightEntity, weight_values[0]),
                               qo::py::Name("concept"), floats.Of(F::kWeightConcept, weight_values[1]),
                               qo::py::Name("keyword"), floats.Of(F::kWeightKeyword, weight_values[2]),
                               qo::py::Name("recency"), floats.Of(F::kWeightRecency, weight_values[3]),
                               qo::py::Name("importance"), floats.Of(F::kWeightImportance, weight_values[5]),
                               qo::py::Name("retrieval_boost"), floats.Of(F::kBoost, v.boost)};
  PyObject* const zero = floats.Of(F::kZero, 0.0);
  PyObject* const total = floats.Of(F::kTotal, v.total);
  const std::array<PyObject*, 7> signals = {floats.Of(F::kEntity, v.entity), floats.Of(F::kConcept, v.concept_),
                                            floats.Of(F::kKeyword, v.keyword), floats.Of(F::kRecency, v.recency),
                                            zero, zero, total};
  return py::make_tuple(py::handle(total), retrieval::NewScoreBreakdownOf(signals, weights));
}

py::tuple ScoreOne(CompositeScorer& c, PlanView& view, py::handle entry, FloatReuse& floats) {
  return MakePair(view.weights.values, ScoreValues(c, view, entry), floats);
}

PlanView ViewOf(CompositeScorer& c, py::handle plan) {
  PlanView v;
  v.entities = LoweredItems(plan, "entities");
  v.concepts = LoweredItems(plan, "concepts");
  v.weights = ReadPolicy(c.policy);
  v.now = values::LocalNow();
  KeywordScorer& ks = qo::py::Self<KeywordScorer>(c.keyword);
  v.query = &PlanQueryTokens(ks, plan);
  if (!v.query->empty() && ks.index.fitted()) v.query_weights = &WeightsFor(ks, plan);
  return v;
}

// Points the view at the keyword scorer's current query tokens and weights again.
void Reaim(CompositeScorer& c, PlanView& v, py::handle plan) {
  KeywordScorer& ks = qo::py::Self<KeywordScorer>(c.keyword);
  v.query = &PlanQueryTokens(ks, plan);
  v.query_weights = !v.query->empty() && ks.index.fitted() ? &WeightsFor(ks, plan) : nullptr;
}

void Bind(py::module_& m) {
  m.doc() = "Memory scoring: the scoring policy, the entry time rule and the keyword, entity, concept, recency "
            "and composite scorers.";
  py::object unset = qo::py::Imported(qo::py::ImportName::kBuiltinsObject)();
  m.attr("_UNSET") = unset;
  qo::py::ImportNames(m, "quarlo.memory.retrieval", {"ScoreBreakdown"});
  qo::py::ImportNames(m, "quarlo.memory.profiles", {"profile_for"});

  // Scorable: the structural contract of a scorable entry (five read-only members).
  qo::py::MakeProtocol(m, "Scorable",
                       "What a scorer reads of an entry: id, content, memory_type, created_at and importance_score.",
                       {{"id", nullptr, false, "The entry's id (text): the keyword scorer's key for its per-entry caches."},
                        {"content", nullptr, false, "The entry's text, which the keyword, entity and concept scorers read."},
                        {"memory_type", nullptr, false, "The entry's MemoryType; the composite scorer picks its type profile by it."},
                        {"created_at", nullptr, false, "When the entry was made (a datetime); the recency scorer reads it."},
                        {"importance_score", nullptr, false, "The entry's importance (a number), blended by the composite scorer."}});

  qo::py::DefEagerFunction(m, "_timestamp", py::cpp_function([](py::object entry) { return Timestamp(entry); }),
                       "entry",
                       "The time of `entry`: its created_at (or, when that is missing or empty, its timestamp) as a "
                       "datetime, an ISO 8601 text parsed, and datetime.min for anything else.");

  // ScoringPolicy.
  auto num = [](double v) { return qo::py::Factory([v] { return py::float_(v); }); };
  qo::py::Record<ScoringPolicy> policy(m, "ScoringPolicy",
                                       "The weights of the composite memory score. Values are stored as given: "
                                       "never normalised or range-checked; only the composite total is clamped.");
  policy.field("entity_weight", &ScoringPolicy::entity_weight, num(0.3))
      .field("concept_weight", &ScoringPolicy::concept_weight, num(0.4))
      .field("keyword_weight", &ScoringPolicy::keyword_weight, num(0.2))
      .field("recency_weight", &ScoringPolicy::recency_weight, num(0.1))
      .field("embedding_weight", &ScoringPolicy::embedding_weight, num(0.0))
      .field("importance_weight", &ScoringPolicy::importance_weight, num(0.2));
  py::object policy_cls = policy.cls();
  qo::py::DefEagerClassMethod(policy_cls, "default", py::cpp_function([](py::object cls) { return cls(); }), "cls",
                          "A policy with the six default weights (0.3, 0.4, 0.2, 0.1, 0.0, 0.2).");
  qo::py::DefEagerClassMethod(policy_cls, "from_config", py::cpp_function(&FromConfig), "cls, config=None",
                          "A policy from a dict of weights by field name: missing keys take their default, other "
                          "keys are ignored, values are used unchanged. None or {} gives default().");
  qo::py::SetRecordSignature(policy_cls, 0);

  // KeywordScorer.
  py::class_<KeywordScorer> ks(m, "KeywordScorer",
                               "The keyword signal: IDF-weighted share of the query's distinct words found in an "
                               "entry (or BM25), with statistics fitted once per candidate list. k1 and b are numbers kept as given "
                               "(unchecked: any number, NaN too).",
                               qo::py::GcMembers<KeywordScorer, &KeywordScorer::k1_obj, &KeywordScorer::b_obj,
                                                 &KeywordScorer::query_text, &KeywordScorer::weights_query>());
  ks.def(py::init([unset](py::object bm25, py::object k1, py::object b) {
    KeywordScorer s;
    s.bm25 = qo::py::Truthy(bm25);
    // Numbers kept unchecked (NaN too); text, a bool or None is no number, refused naming the parameter.
    s.k1 = qo::py::ReadNumber(k1, "k1");
    s.b = qo::py::ReadNumber(b, "b");
    s.k1_obj = k1;
    s.b_obj = b;
    s.query_text = unset;
    return s;
  }));
  ::qo::mod::memory::pipeline::steps::WrapInit(ks, "self, bm25=False, k1=1.5, b=0.75");
  qo::py::DefEagerFunction(ks, "fit", py::cpp_function(&Fit), "self, entries",
                       "Fits the IDF statistics on `entries` (each content tokenised once); replaces any earlier fit "
                       "and its caches whole. A long list lets other threads run every few entries, as a Python loop "
                       "would: "
                       "the statistics are made from the entries as iterating `entries` reads them.");
  qo::py::DefEagerFunction(ks, "score", py::cpp_function([](py::object self, py::object plan, py::object entry) {
                         return KeywordScore(qo::py::Self<KeywordScorer>(self), plan, entry);
                       }),
                       "self, plan, entry",
                       "The keyword score of `entry` for plan.query: weighted overlap (or BM25) under the last fit, "
                       "the plain share of query words present before any fit; 0.0 for a query without words.");
  qo::py::DefEagerFunction(ks, "_plan_query_tokens", py::cpp_function([](py::object self, py::object plan) {
                         return StrList(PlanQueryTokens(qo::py::Self<KeywordScorer>(self), plan));
                       }),
                       "self, plan", "The distinct query tokens in first-occurrence order.");
  auto entry_tokens = [](py::object self, py::object entry, bool as_set) -> py::object {
    (void)qo::py::Self<KeywordScorer>(self);
    std::vector<std::string> tokens = qo::memory::Tokenize(ContentOf(entry));
    if (as_set) {
      py::set out;
      for (const auto& t : tokens) qo::py::SetAdd(out, py::str(t));
      return out;
    }
    return StrList(tokens);
  };
  qo::py::DefEagerFunction(ks, "_token_set_of",
                       py::cpp_function([entry_tokens](py::object self, py::object e) { return entry_tokens(self, e, true); }),
                       "self, entry", "The entry's distinct tokens.");
  qo::py::DefEagerFunction(ks, "_tokens_of",
                       py::cpp_function([entry_tokens](py::object self, py::object e) { return entry_tokens(self, e, false); }),
                       "self, entry", "The entry's tokens, repeats kept.");
  ks.def_property_readonly("_idf", [](py::object self) -> py::object {
    KeywordScorer& s = qo::py::Self<KeywordScorer>(self);
    if (!s.index.fitted()) return py::none();
    py::dict out;
    for (const auto& [t, w] : s.index.Idf()) out[py::str(t)] = w;
    return out;
  });
  ks.def_property_readonly("_max_idf", [](py::object self) { return qo::py::Self<KeywordScorer>(self).index.max_idf(); });
  ks.def_property_readonly("_avgdl", [](py::object self) { return qo::py::Self<KeywordScorer>(self).index.avgdl(); });
  ks.def_property_readonly("_bm25", [](py::object self) { return qo::py::Self<KeywordScorer>(self).bm25; });
  ks.def_property_readonly("_k1", [](py::object self) { return qo::py::Self<KeywordScorer>(self).k1_obj; });
  ks.def_property_readonly("_b", [](py::object self) { return qo::py::Self<KeywordScorer>(self).b_obj; });
  ks.def_property_readonly("_query_text", [](py::object self) { return qo::py::Self<KeywordScorer>(self).query_text; });
  ks.def_property_readonly("_query_tokens", [](py::object self) { return StrList(qo::py::Self<KeywordScorer>(self).query_tokens); });
  ks.def_property_readonly("_weights_cache", [](py::object self) -> py::object {
    KeywordScorer& s = qo::py::Self<KeywordScorer>(self);
    if (!s.weights_query) return py::none();
    py::dict weights;
    for (std::size_t i = 0; i < s.weights.tokens.size(); ++i) weights[py::str(s.weights.tokens[i])] = s.weights.weights[i];
    return py::make_tuple(s.weights_query, weights, s.weights.denom);
  });
  ks.def_property_readonly("_cached_ids", [](py::object self) {
    py::list out;
    for (const auto& [k, pos] : qo::py::Self<KeywordScorer>(self).index.keys()) {
      (void)pos;
      out.append(py::str(k));
    }
    return out;
  });

  // EntityScorer and ConceptScorer.
  py::class_<EntityScorer> es(m, "EntityScorer",
                              "Share of the plan's entities found (case-insensitively, as substrings) in an entry.");
  es.def(py::init([] { return EntityScorer{}; }));
  ::qo::mod::memory::pipeline::steps::WrapInit(es, "self");
  qo::py::DefEagerFunction(es, "score", py::cpp_function([](py::object, py::object plan, py::object entry) {
                         return ShareIn(LoweredItems(plan, "entities"), entry);
                       }),
                       "self, plan, entry", "Matched entities over all entities (duplicates counted); 0.0 for none.");
  py::class_<ConceptScorer> cs(m, "ConceptScorer",
                               "Share of the plan's concepts found (case-insensitively, as substrings) in an entry.");
  cs.def(py::init([] { return ConceptScorer{}; }));
  ::qo::mod::memory::pipeline::steps::WrapInit(cs, "self");
  qo::py::DefEagerFunction(cs, "score", py::cpp_function([](py::object, py::object plan, py::object entry) {
                         return ShareIn(LoweredItems(plan, "concepts"), entry);
                       }),
                       "self, plan, entry", "Matched concepts over all concepts (duplicates counted); 0.0 for none.");

  // RecencyScorer.
  py::class_<RecencyScorer> rs(m, "RecencyScorer",
                               "exp(-age / h) of an entry's age in days, h the half-life given or max_age; 0.5 for an "
                               "entry without a usable time. A zoned time is read in the host's local time, so an "
                               "instant has the same age stored with its zone or as local time.",
                               qo::py::GcMembers<RecencyScorer, &RecencyScorer::max_age>());
  rs.def(py::init([](py::object max_age) {
    // A whole, positive number of days.
    if (qo::py::ReadCount(max_age, "max_age", LLONG_MIN) < 1) {
      qo::py::RaiseBuiltin(PyExc_ValueError, "max_age must be a positive number of days, got " + qo::py::Repr(max_age));
    }
    return RecencyScorer{max_age};
  }));
  ::qo::mod::memory::pipeline::steps::WrapInit(rs, "self, max_age=365");
  rs.def_property_readonly("_max_age", [](const RecencyScorer& r) { return r.max_age; });
  qo::py::DefEagerFunction(rs, "score", py::cpp_function([](py::object self, py::object, py::object entry, py::object h) {
                         RecencyScorer* r = &qo::py::Self<RecencyScorer>(self);
                         // Whatever its value (a non-number scores as an entry without a usable time); NaN,
                         // which no age orders against, is refused.
                         qo::py::ReadTime(h, "half_life_days", qo::py::kKeptAsGiven);
                         return Recency(entry, h.is_none() ? r->max_age : h, values::LocalNow());
                       }),
                       "self, plan, entry, half_life_days=None",
                       "The recency score in [0, 1]; a time in the future scores 1.0. half_life_days is taken "
                       "whatever its value (one that is no number scores 0.5); NaN, or a time constant that is not "
                       "positive, raises ValueError.");

  // CompositeScorer.
  py::class_<CompositeScorer> comp(
      m, "CompositeScorer",
      "The composite memory score: the policy's weighted keyword, entity, concept and "
      "recency signals blended with importance, times the type's retrieval boost, "
      "clamped to [0, 1].",
      qo::py::GcMembers<CompositeScorer, &CompositeScorer::policy, &CompositeScorer::keyword, &CompositeScorer::entity,
                        &CompositeScorer::concept_, &CompositeScorer::recency>());
  py::object entity_cls = es, concept_cls = cs, recency_cls = rs;
  py::object keyword_cls = ks;
  comp.def(py::init([policy_cls, keyword_cls, entity_cls, concept_cls, recency_cls](py::object policy) {
    CompositeScorer c;
    c.policy = policy.is_none() ? policy_cls() : policy;
    c.keyword = keyword_cls();
    c.entity = entity_cls();
    c.concept_ = concept_cls();
    c.recency = recency_cls();
    return c;
  }));
  ::qo::mod::memory::pipeline::steps::WrapInit(comp, "self, policy=None");
  comp.def_property_readonly("_policy", [](const CompositeScorer& c) { return c.policy; });
  comp.def_property_readonly("_keyword_scorer", [](const CompositeScorer& c) { return c.keyword; });
  comp.def_property_readonly("_entity_scorer", [](const CompositeScorer& c) { return c.entity; });
  comp.def_property_readonly("_concept_scorer", [](const CompositeScorer& c) { return c.concept_; });
  comp.def_property_readonly("_recency_scorer", [](const CompositeScorer& c) { return c.recency; });
  qo::py::DefEagerFunction(comp, "fit", py::cpp_function([](py::object self, py::object, py::object entries) {
                         Fit(qo::py::Self<CompositeScorer>(self).keyword, entries);
                       }),
                       "self, plan, entries",
                       "Fits the keyword statistics on the candidate list (plan unused). A long list lets other "
                       "threads run every few entries, as a Python loop would: the statistics are made from the "
                       "entries as iterating `entries` reads them.");
  qo::py::DefEagerFunction(comp, "score", py::cpp_function([](py::object self, py::object plan, py::object entry) {
                         CompositeScorer& c = qo::py::Self<CompositeScorer>(self);
                         PlanView view = ViewOf(c, plan);
                         FloatReuse floats;
                         return ScoreOne(c, view, entry, floats);
                       }),
                       "self, plan, entry", "The pair (total, ScoreBreakdown) of `entry` for `plan`.");
  qo::py::DefEagerFunction(comp, "score_many", py::cpp_function([](py::object self, py::object plan, py::object entries) {
                         CompositeScorer& c = qo::py::Self<CompositeScorer>(self);
                         PlanView view = ViewOf(c, plan);
                         py::list out;
                         // The list and its pairs are this call's alone until it returns: out of the
                         // collector meanwhile, so that a long list's pairs do not move to the old
                         // generation (and bring on a full collection) while it is made.
                         qo::py::HeldUntracked held;
                         held.Hold(out);
                         FloatReuse floats;
                         qo::py::GilTurns turns;  // a long candidate list: threads waiting for the GIL are let in
                         for (py::handle entry : entries) {
                           // Another thread may have fitted or scored with this scorer meanwhile: the
                           // view's query statistics are read again (its clock reading stays).
                           if (turns.Step()) Reaim(c, view, plan);
                           py::tuple pair = ScoreOne(c, view, entry, floats);
                           held.Hold(pair);
                           out.append(std::move(pair));
                         }
                         held.TrackAll();
                         return out;
                       }),
                       "self, plan, entries",
                       "score() of every entry, as a list of pairs in entry order, with the plan read once and one "
                       "clock reading for the whole list. Strategies use it in place of score only where the class "
                       "gives it at least as deep as score. A long list lets other threads run every few entries, as "
                       "a Python loop over score() would: an entry is scored under the keyword statistics in place "
                       "when its turn comes, so a fit on another thread meanwhile gives the entries after it scores "
                       "under the new fit, and the entries are read as iterating `entries` reads them (an item "
                       "another thread appends to a list meanwhile is scored, a dict changed in size raises "
                       "RuntimeError).");
  m.attr("__all__") = py::list(py::make_tuple("ScoringPolicy", "KeywordScorer", "EntityScorer", "ConceptScorer",
                                     "RecencyScorer", "CompositeScorer"));
}

}  // namespace

bool IsBuiltinComposite(py::handle scorer) {
  py::handle cls = qo::py::Imported(qo::py::ImportName::kCompositeScorer);
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  return Py_TYPE(scorer.ptr()) == type && qo::py::HoldsOwnNamespace(type);
}

namespace {

// Texts kept one after another in a few large blocks. A block is filled and never grows, so adding
// a text never moves those before it: one string doubling at a few megabytes would copy them all and
// fault in the new pages within a single loop step.
class TextRun {
 public:
  void Reserve(std::size_t texts) { ends_.reserve(texts); }
  void Append(std::string_view text) {
    if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < text.size()) {
      blocks_.emplace_back();
      blocks_.back().reserve(std::max(kBlockBytes, text.size()));
    }
    blocks_.back().append(text);
    ends_.push_back(End{blocks_.size() - 1, blocks_.back().size()});
  }
  std::size_t size() const { return ends_.size(); }
  // Text i as a string of its own. REQUIRES: i < size().
  std::string Take(std::size_t i) const {
    const End& e = ends_[i];
    const std::size_t begin = i > 0 && ends_[i - 1].block == e.block ? ends_[i - 1].end : 0;
    return std::string(blocks_[e.block], begin, e.end - begin);
  }
  void Clear() {
    std::vector<std::string>().swap(blocks_);
    std::vector<End>().swap(ends_);
  }

 private:
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 18;
  struct End {
    std::size_t block, end;  // the block holding the text, and where the text ends in it
  };
  std::vector<std::string> blocks_;
  std::vector<End> ends_;
};

// What fitting reads of the entries, moved to the worker thread that fits: the texts one after
// another in a few blocks, which the worker cuts into the strings the index keeps. Strings made
// here, one per entry, would be blocks of the loop thread's heap that a worker frees when the index
// goes: hundreds of thousands of them, which the allocator would then sort out on the loop thread.
struct FitInput {
  TextRun contents;          // every entry's content, in entry order
  TextRun keys;              // the cache key of every entry that has one, in entry order
  std::vector<bool> keyed;   // whether entry i has a key (nullopt otherwise)
  bool lists = false;
};

}  // namespace

qo::py::Task<ScoredList> FitAndScoreSliced(py::object scorer, py::object plan, py::list entries) {
  py::handle composite_cls = qo::py::Imported(qo::py::ImportName::kCompositeScorer);
  CompositeScorer& shared = qo::py::Self<CompositeScorer>(scorer);
  // A private scorer with the same policy: other calls may fit the shared one between slices.
  py::object own = composite_cls(shared.policy);
  CompositeScorer& c = qo::py::Self<CompositeScorer>(own);
  KeywordScorer& ks = qo::py::Self<KeywordScorer>(c.keyword);
  auto input = std::make_shared<FitInput>();
  input->lists = ks.bm25;
  const std::size_t count = py::len(entries);
  input->contents.Reserve(count);
  input->keys.Reserve(count);
  input->keyed.reserve(count);
  qo::py::LoopSlicer slicer;
  for (py::handle entry : entries) {
    input->contents.Append(ContentOf(entry));
    std::optional<std::string> key = KeyOf(entry);
    if (key) input->keys.Append(*key);
    input->keyed.push_back(key.has_value());
    co_await slicer.Pass();
  }
  auto fit = [input]() {
    const std::size_t n = input->contents.size();
    std::vector<std::string> contents;
    std::vector<std::optional<std::string>> keys;
    contents.reserve(n);
    keys.reserve(n);
    for (std::size_t i = 0, key_at = 0; i < n; ++i) {
      contents.push_back(input->contents.Take(i));
      if (input->keyed[i]) {
        keys.emplace_back(input->keys.Take(key_at++));
      } else {
        keys.emplace_back(std::nullopt);
      }
    }
    input->contents.Clear();
    input->keys.Clear();
    qo::memory::KeywordIndex fresh;
    fresh.Fit(std::move(contents), keys, input->lists, 4);
    return fresh;
  };
  qo::memory::KeywordIndex fitted = co_await qo::py::ToThread(fit);
  qo::memory::ReplaceIndex(ks.index, std::move(fitted));
  ks.weights_query = py::object();
  ScoredList out;
  PlanView view = ViewOf(c, plan);
  for (int i = 0; i < 6; ++i) out.weight_values[i] = view.weights.values[i];
  out.scores.reserve(py::len(entries));
  for (py::handle entry : entries) {
    out.scores.push_back(ScoreValues(c, view, entry));
    co_await slicer.Pass();
  }
  // The shared scorer ends fitted on these entries, as fit leaves it; the statistics it held (a
  // whole candidate list's worth of small blocks) are freed on a pooled helper thread.
  KeywordScorer& shared_ks = qo::py::Self<KeywordScorer>(shared.keyword);
  qo::memory::ReplaceIndex(shared_ks.index, std::move(ks.index));
  shared_ks.weights_query = py::object();
  co_return out;
}

py::tuple PairOf(const ScoredList& list, std::size_t i, FloatReuse& floats) {
  return MakePair(list.weight_values, list.scores[i], floats);
}

}  // namespace qo::mod::memory::scoring

namespace qo::modules {
void BindMemoryScoring(pybind11::module_& m) { qo::mod::memory::scoring::Bind(m); }
}  // namespace qo::modules
