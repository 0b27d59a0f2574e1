// quarlo.runtime.prediction.lesson: when settled predictions may write a lesson into long-term
// memory (the lesson gate: a quorum of independent supports, a contradiction check, a quarantined
// write through the application's sink) and when a quarantined lesson may be promoted (the
// quarantine exit). Independence is a maximum matching between independence groups and reference
// classes, counted by the lib/prediction kernel.
//
// Concurrency: the records and the exit are synchronous and pure. LessonGate.evaluate runs on the
// event loop and suspends only while it awaits the application's checker and sink (plain or async
// callables); the gate keeps no state between calls and takes no lock. A namespace may hold many
// views: every loop over them lets threads waiting for the GIL have it as it goes (GilTurns), at
// steps where it holds only this call's own copies, and the matching runs without the GIL.
#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "lib/base/stepped_map.hpp"
#include "bridge/gil.hpp"
#include "bridge/gil_turns.hpp"
#include "bridge/lazy_names.hpp"
#include "bridge/names.hpp"
#include "bridge/object_keys.hpp"
#include "bridge/surface.hpp"
#include "bridge/owned_items.hpp"
#include "lib/prediction/stats.hpp"
#include "quarlo/runtime/prediction/contracts.hpp"
#include "quarlo/runtime/prediction/reporting.hpp"
#include "quarlo/runtime/prediction/tenancy.hpp"

namespace qo::mod::runtime::prediction::lesson {

namespace py = pybind11;
namespace contracts = qo::mod::runtime::prediction::contracts;
using qo::py::Task;

constexpr const char* kLogger = "quarlo.runtime.prediction.lesson";
// Doubles as the gate's default quorum and as the threshold below which MakeGate logs a warning. A
// quorum of 1 is still accepted, so this is a recommended floor and not a hard minimum.
constexpr long kDefaultMinSupport = 2;
// The score a lesson is written with when the gate passes it. Evaluate uses it twice, in the sink
// call and in the result, so that the result reports exactly what the sink was given.
constexpr double kQuarantineReliability = 0.1;
// The score reported when the quarantine exit promotes. Nothing is written here:
// EvaluateQuarantineExit answers with the number, and applying it to the stored record is left to
// the caller.
constexpr double kPromotedReliability = 0.5;


using contracts::Member;
// Compares by identity with the enum member, looked up by name. A plain string that equals the
// member's value therefore gives false, which is why the record checks test the class of an enum
// field before this function is used on it.
bool Is(py::handle value, PyObject* cls, const char* name) { return value.ptr() == Member(cls, name).ptr(); }

[[noreturn]] void RefuseText(py::handle text) {
  contracts::Message m;
  m << text;
  contracts::Refuse(m);
}

py::str Repr(py::handle value) { return py::repr(value); }

// The membership test hashes the kind when the container is a set or frozenset, and an unhashable
// value raises TypeError. Such a value cannot be one of the unclassified kinds, so that error is
// cleared and the answer is false; other exceptions propagate. A false answer does not prove the
// value is a real kind, so callers that need that also test its class.
bool IsUnclassified(py::handle kind) {
  int in = PySequence_Contains(qo::py::Imported(qo::py::ImportName::kPredictionUnclassifiedKinds).ptr(), kind.ptr());
  if (in < 0) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();
    return false;
  }
  return in == 1;
}

// The bound is inclusive: a grade ranked exactly at the settling rank settles. Both the gate and
// the quarantine exit ask for this in addition to a SETTLED status, so the status by itself gives
// no support.
bool Settles(py::handle grade) { return contracts::Rank(grade) >= contracts::g_settling_rank; }

void RequireCount(py::handle name, py::handle value) {
  // bool is a subclass of int in Python, so True would pass PyLong_Check and be stored as a count
  // of 1. It has to be turned away first.
  if (PyBool_Check(value.ptr()) || !PyLong_Check(value.ptr())) {
    contracts::Message m;
    m << name << " is a " << contracts::TypeName(value) << " (" << contracts::Render(value) << "), not an int";
    contracts::Refuse(m);
  }
  py::object count = contracts::ExactNumber(value);
  if (contracts::Less(count, py::int_(0))) {
    contracts::Message m;
    m << name << " is " << contracts::Render(count) << ": a count cannot be negative";
    contracts::Refuse(m);
  }
}

void RequireProbability(py::handle name, py::handle value) {
  // None fails this test as well, so a promoted result cannot be built without a trust score. An
  // int such as 0 or 1 is accepted alongside floats; a bool is not.
  if (PyBool_Check(value.ptr()) || !(PyLong_Check(value.ptr()) || PyFloat_Check(value.ptr()))) {
    contracts::Message m;
    m << name << " is a " << contracts::TypeName(value) << " (" << contracts::Render(value) << "), not a number";
    contracts::Refuse(m);
  }
  py::object p = contracts::ExactNumber(value);
  // This test must come before the range test: nan is neither below 0.0 nor above 1.0, so it would
  // pass both comparisons below. Ints need no such test because they are finite.
  if (PyFloat_Check(p.ptr()) && !std::isfinite(PyFloat_AS_DOUBLE(p.ptr()))) {
    contracts::Message m;
    m << name << " " << contracts::Render(p)
      << " is not finite: it is what the memory trust gate scores the lesson on, and nan compares false against "
         "every threshold — so the lesson would be neither quarantined nor trusted, silently";
    contracts::Refuse(m);
  }
  // Both ends are allowed, so 0.0 and 1.0 pass while 1.5 and -0.1 are refused.
  if (contracts::Less(p, py::float_(0.0)) || contracts::Less(py::float_(1.0), p)) {
    contracts::Message m;
    m << name << " is " << contracts::Render(p) << ": outside [0.0, 1.0], so it is a trust claim no threshold can act on";
    contracts::Refuse(m);
  }
}

bool IsTuple(py::handle value) {
  return PyTuple_Check(value.ptr()) && !PyUnicode_Check(value.ptr()) && !PyBytes_Check(value.ptr());
}

// A record's tenant: None or a namespace name the ledger can file under.
void CheckTenant(py::handle tenant) {
  if (!tenant.is_none() && !PyUnicode_Check(tenant.ptr())) {
    contracts::Message m;
    m << "tenant is a " << contracts::TypeName(tenant) << " (" << Repr(tenant) << "), not a namespace name or None";
    contracts::Refuse(m);
  }
  // The resolved name is discarded; the call is made here for what it may raise, so that a bad
  // tenant fails when the record is built. The gate and the exit resolve the tenant again when
  // they need the name.
  tenancy::ResolveTenant(tenant);
}

// The checks the gate's and the promotion's results share. `promoted` is a bool.
void RequirePromotedFlag(py::handle promoted) {
  if (!PyBool_Check(promoted.ptr())) {
    contracts::Message m;
    m << "promoted is a " << contracts::TypeName(promoted) << " (" << Repr(promoted) << "), not a bool";
    contracts::Refuse(m);
  }
}

// The reason is PROMOTED (of `reason_cls`) exactly when the result promoted.
void RequireReasonMatches(bool promoted, py::handle reason, PyObject* reason_cls) {
  // The callers have already checked that the reason is an instance of the enum. That makes the
  // identity test meaningful and lets the message below read the reason's value attribute.
  const bool says_promoted = Is(reason, reason_cls, "PROMOTED");
  if (promoted && !says_promoted) {
    contracts::Message m;
    m << "promoted with reason " << Repr(reason.attr("value")) << ": a promotion has exactly one reason";
    contracts::Refuse(m);
  }
  if (!promoted && says_promoted) RefuseText(py::str("reason is 'promoted' on a result that did not promote"));
}

// A refusal wrote nothing, so it carries no trust score.
void RequireNoReliability(py::handle source_reliability) {
  if (!source_reliability.is_none()) {
    contracts::Message m;
    m << "source_reliability is " << Repr(source_reliability) << " on a refusal: nothing was written";
    contracts::Refuse(m);
  }
}

// ---- records ----

struct LessonCandidate {
  // CheckCandidate runs over these fields after construction and the record is bound as frozen, so
  // Evaluate can treat the combination of subject and error_kind as settled. They are plain Python
  // objects, with no C++ type to enforce that by itself.
  py::object lesson, tenant, subject, error_kind;
};

struct LessonGateResult {
  // The length of supporting_ids and independent_support measure different things. Three settled
  // predictions from one hypothesis set give three ids but an independent support of 1, because
  // they form a single group in the matching.
  py::object promoted, reason, supporting_ids, lesson_id, source_reliability, independent_support,
      foreign_tenant_views, unreadable_views, contradiction;
};

struct QuarantinedLesson {
  // The application fills this in from its own store. The founding ids play two parts in the exit:
  // they fix the error kind that later support must carry, and they name the independence groups
  // that may not vote.
  py::object id, tenant, written_at, founding_prediction_ids;
};

struct LessonPromotionResult {
  // On the exit's quorum answers the counts form a chain: matching predictions, less
  // predates_lesson, less shares_a_founding_group, leave the views supporting_ids is drawn from.
  // With 9 matching, 4 predating and 2 sharing a group, 3 views remain. The earlier refusals
  // report zero for the counts in this chain.
  py::object lesson_id, promoted, reason, error_kind, supporting_ids, independent_support, predates_lesson,
      shares_a_founding_group, foreign_tenant_views, unreadable_views, source_reliability;
};

bool NonEmptyText(py::handle value) {
  return PyUnicode_Check(value.ptr()) && PyUnicode_GET_LENGTH(value.ptr()) > 0;
}

// The checks run in dependency order: the subject's class is established before the identity tests
// on its members. The error_kind rule then depends on the subject, since ERROR requires a member
// of the kind enum and SUCCESS requires None.
void CheckCandidate(const LessonCandidate& k) {
  if (!NonEmptyText(k.lesson)) {
    contracts::Message m;
    m << "lesson is " << Repr(k.lesson)
      << ": a lesson with no text is a memory record with no content and a provenance trail pointing at nothing";
    contracts::Refuse(m);
  }
  CheckTenant(k.tenant);
  if (!contracts::IsInstance(k.subject, qo::py::Imported(qo::py::ImportName::kLessonSubject).ptr())) {
    contracts::Message m;
    m << "subject is a " << contracts::TypeName(k.subject) << " (" << Repr(k.subject)
      << "), not a LessonSubject: the gate dispatches on IDENTITY, and a StrEnum's value compares EQUAL to its "
         "member while being IDENTICAL to nothing — so a bare 'error' would reach neither arm";
    contracts::Refuse(m);
  }
  // An unclassified kind passes here because it is a genuine enum member. It is Evaluate that
  // turns it away, with the reason ERROR_KIND_UNCLASSIFIED, so the caller receives a result and
  // not an exception.
  if (Is(k.subject, qo::py::Imported(qo::py::ImportName::kLessonSubject).ptr(), "ERROR") &&
      !contracts::IsInstance(k.error_kind, contracts::ErrorKindClass())) {
    contracts::Message m;
    m << "error_kind is " << Repr(k.error_kind)
      << ": an ERROR lesson is matched against the kind its supporting predictions carry, so without a real "
         "PredictionErrorKind member layer 2 has no key to count on";
    contracts::Refuse(m);
  }
  if (Is(k.subject, qo::py::Imported(qo::py::ImportName::kLessonSubject).ptr(), "SUCCESS") && !k.error_kind.is_none()) {
    contracts::Message m;
    m << "error_kind is " << Repr(k.error_kind)
      << " on a SUCCESS lesson: the success arm counts CORRECT verdicts, so this value would be written by the "
         "caller and read by nothing";
    contracts::Refuse(m);
  }
}

// Keeps a promotion and a refusal from being mixed up. A promotion must have a record id, at least
// one supporting id and a score in range; a refusal must have neither id nor score, but may list
// the supports it found. The class and type checks come first because later ones read the reason's
// value and use the unchecked tuple size macro.
void CheckGateResult(const LessonGateResult& r) {
  if (!contracts::IsInstance(r.reason, qo::py::Imported(qo::py::ImportName::kLessonGateReason).ptr())) {
    contracts::Message m;
    m << "reason is a " << contracts::TypeName(r.reason) << " (" << Repr(r.reason)
      << "), not a LessonGateReason: a bare string mints a reason that READS valid and matches no branch";
    contracts::Refuse(m);
  }
  RequirePromotedFlag(r.promoted);
  if (!IsTuple(r.supporting_ids)) {
    contracts::Message m;
    m << "supporting_ids is " << Repr(r.supporting_ids)
      << ", not a tuple of prediction ids: a bare string iterates to single characters, each of which would be "
         "written into `derived_from` as a provenance id";
    contracts::Refuse(m);
  }
  bool promoted = r.promoted.ptr() == Py_True;
  RequireReasonMatches(promoted, r.reason, qo::py::Imported(qo::py::ImportName::kLessonGateReason).ptr());
  if (promoted) {
    // The id comes straight from the application's sink, so this is where a sink's answer is held
    // to being non-empty text. A sink that answers None or an empty string makes the construction
    // of the result raise.
    if (!NonEmptyText(r.lesson_id)) {
      contracts::Message m;
      m << "lesson_id is " << Repr(r.lesson_id)
        << " on a promoted result: the id is the only handle a caller has on the record the gate just wrote";
      contracts::Refuse(m);
    }
    if (PyTuple_GET_SIZE(r.supporting_ids.ptr()) == 0) {
      RefuseText(py::str("supporting_ids is empty on a promoted result: layer 5 makes provenance mandatory, so a "
                         "promotion with no supporting prediction is a lesson from nowhere"));
    }
    RequireProbability(py::str("source_reliability"), r.source_reliability);
  } else {
    if (!r.lesson_id.is_none()) {
      contracts::Message m;
      m << "lesson_id is " << Repr(r.lesson_id)
        << " on a refusal: nothing was written, so there is no record to name";
      contracts::Refuse(m);
    }
    RequireNoReliability(r.source_reliability);
  }
  RequireCount(py::str("independent_support"), r.independent_support);
  RequireCount(py::str("foreign_tenant_views"), r.foreign_tenant_views);
  RequireCount(py::str("unreadable_views"), r.unreadable_views);
  if (!r.contradiction.is_none() &&
      !contracts::IsInstance(r.contradiction, qo::py::Imported(qo::py::ImportName::kPredictionContradictionEvidence).ptr())) {
    contracts::Message m;
    m << "contradiction is a " << contracts::TypeName(r.contradiction) << " (" << Repr(r.contradiction)
      << "), not a ContradictionEvidence: a bare verdict here would name no source, and naming the source is what "
         "K13 is";
    contracts::Refuse(m);
  }
  if (Is(r.reason, qo::py::Imported(qo::py::ImportName::kLessonGateReason).ptr(), "CONTRADICTS_VALIDATED_LESSON")) {
    // An empty py::object marks the case of no evidence, which the test below treats like evidence
    // that is not STRONG. The pointer test on the object comes first, so a missing strength is not
    // compared and the message can say "no" evidence.
    py::object strength = r.contradiction.is_none() ? py::object() : py::object(r.contradiction.attr("strength"));
    if (!strength ||
        strength.ptr() !=
            Member(qo::py::Imported(qo::py::ImportName::kPredictionEvidenceStrength).ptr(), "STRONG").ptr()) {
      contracts::Message m;
      m << "refused as " << Repr(r.reason.attr("value")) << " on "
        << (strength ? py::str(strength.attr("value")) : py::str("no"))
        << " evidence: only a VALIDATED or CONFIRMED source may block a promotion (spec 8.3 K13). A quarantined "
           "claim that could veto would be one poisoned write blocking every correction to itself";
      contracts::Refuse(m);
    }
  }
}

void CheckQuarantined(const QuarantinedLesson& q) {
  if (!NonEmptyText(q.id)) {
    contracts::Message m;
    m << "lesson id is " << Repr(q.id)
      << ": the id is the only handle the caller has on the record it would be asked to promote";
    contracts::Refuse(m);
  }
  CheckTenant(q.tenant);
  contracts::RequireComparableDatetimes({{py::str("lesson.written_at"), q.written_at}});
  py::handle ids = q.founding_prediction_ids;
  // The tuple test further down would refuse these too. Testing text first gives the caller the
  // more specific message about what iterating a bare string would do.
  if (PyUnicode_Check(ids.ptr()) || PyBytes_Check(ids.ptr())) {
    contracts::Message m;
    m << "founding_prediction_ids is " << Repr(ids)
      << ", not a tuple of prediction ids: a bare string iterates to single characters, each of which would be read "
         "as a prediction this lesson came from — and every one of them would then be excluded from its own quorum";
    contracts::Refuse(m);
  }
  if (!PyTuple_Check(ids.ptr())) {
    contracts::Message m;
    m << "founding_prediction_ids is a " << contracts::TypeName(ids) << ", not a tuple";
    contracts::Refuse(m);
  }
  // An empty tuple passes, since the loop then has nothing to look at. The exit answers such a
  // lesson with NO_PROVENANCE, so missing provenance is reported as a refusal and not as a
  // malformed record.
  for (py::handle entry : ids) {
    if (!NonEmptyText(entry)) {
      contracts::Message m;
      m << "founding_prediction_ids contains " << Repr(entry) << ": a provenance entry that names nothing excludes nothing";
      contracts::Refuse(m);
    }
  }
}

// Follows the same promotion and refusal split as the gate's result, with one extra demand: a
// promotion must name a classified error kind. A refusal may carry a kind or None, because the
// exit can refuse either before or after it has resolved one.
void CheckPromotionResult(const LessonPromotionResult& r) {
  if (!NonEmptyText(r.lesson_id)) {
    contracts::Message m;
    m << "lesson_id is " << Repr(r.lesson_id) << ": a result about no record";
    contracts::Refuse(m);
  }
  if (!contracts::IsInstance(r.reason, qo::py::Imported(qo::py::ImportName::kLessonPromotionReason).ptr())) {
    contracts::Message m;
    m << "reason is a " << contracts::TypeName(r.reason) << " (" << Repr(r.reason)
      << "), not a LessonPromotionReason: a bare string mints a reason that READS valid and matches no branch";
    contracts::Refuse(m);
  }
  RequirePromotedFlag(r.promoted);
  if (!IsTuple(r.supporting_ids)) {
    contracts::Message m;
    m << "supporting_ids is " << Repr(r.supporting_ids) << ", not a tuple of prediction ids";
    contracts::Refuse(m);
  }
  if (!r.error_kind.is_none() && !contracts::IsInstance(r.error_kind, contracts::ErrorKindClass())) {
    contracts::Message m;
    m << "error_kind is " << Repr(r.error_kind)
      << ", not a PredictionErrorKind member: a StrEnum's value compares EQUAL to its member while being IDENTICAL "
         "to nothing, and every rule in this package matches on identity";
    contracts::Refuse(m);
  }
  const bool promoted = r.promoted.ptr() == Py_True;
  RequireReasonMatches(promoted, r.reason, qo::py::Imported(qo::py::ImportName::kLessonPromotionReason).ptr());
  if (promoted) {
    if (PyTuple_GET_SIZE(r.supporting_ids.ptr()) == 0) {
      RefuseText(py::str("supporting_ids is empty on a promotion: the whole exit is a quorum, so a promotion nothing "
                         "supports is the human door wearing the quorum's name"));
    }
    // None is tested first, which covers the refusals issued before a kind was resolved being
    // turned into promotions by mistake. Together with the class check above, this leaves a
    // promotion with a real, classified member.
    if (r.error_kind.is_none() || IsUnclassified(r.error_kind)) {
      contracts::Message m;
      m << "promoted on error_kind " << Repr(r.error_kind)
        << ": a catch-all that is also the matching key is not a catch-all (spec 8.3 layer 2), so it can never carry "
           "a quorum";
      contracts::Refuse(m);
    }
    RequireProbability(py::str("source_reliability"), r.source_reliability);
  } else {
    RequireNoReliability(r.source_reliability);
  }
  RequireCount(py::str("independent_support"), r.independent_support);
  RequireCount(py::str("predates_lesson"), r.predates_lesson);
  RequireCount(py::str("shares_a_founding_group"), r.shares_a_founding_group);
  RequireCount(py::str("foreign_tenant_views"), r.foreign_tenant_views);
  RequireCount(py::str("unreadable_views"), r.unreadable_views);
}

// ---- independence ----

py::tuple IndependenceGroup(py::handle view) {
  py::object prediction = view.attr("prediction");
  py::object label = prediction.attr("hypothesis_set");
  if (!label.is_none()) return py::make_tuple(false, label);
  return py::make_tuple(true, prediction.attr("id"));
}

// The prediction labels of a view, borrowed: straight from the records when the view and its
// prediction are the contracts' own classes, else read as attributes (kept alive in `keep`).
struct Labels {
  PyObject* id;
  PyObject* hypothesis_set;
  PyObject* reference_class;
};

// The first path returns pointers owned by the prediction record, so they are good only while the
// view and its prediction live. The second path reads attributes, which may be computed on each
// access, and so it must hold the results itself.
Labels LabelsOf(py::handle view, std::vector<py::object>& keep) {
  if (const auto* v = contracts::RecordOf<contracts::PredictionView>(view, contracts::ViewClass())) {
    if (const auto* p = contracts::RecordOf<contracts::Prediction>(v->prediction, contracts::PredictionClass())) {
      return {p->id.ptr(), p->hypothesis_set.ptr(), p->reference_class.ptr()};
    }
  }
  py::object prediction = view.attr("prediction");
  // The three pushes and the offsets below belong together: id, set and class are read back from
  // the last three slots. The returned pointers are to the Python objects and not to the vector's
  // slots, so they stay valid when keep grows and moves its elements.
  keep.push_back(prediction.attr("id"));
  keep.push_back(prediction.attr("hypothesis_set"));
  keep.push_back(prediction.attr("reference_class"));
  size_t n = keep.size();
  return {keep[n - 3].ptr(), keep[n - 2].ptr(), keep[n - 1].ptr()};
}

using Index = qo::SteppedMap<PyObject*, int32_t, qo::py::ObjectHash, qo::py::ObjectEqual>;

// The independence group of a view: (False, hypothesis_set) and (True, id) live in two spaces.
bool SameGroup(const Labels& a, const Labels& b) {
  qo::py::ObjectEqual equal;
  // A view with a set and a view without one are in different groups even if the set's name equals
  // the other's id. When both have a set their ids are ignored, so two predictions of one set
  // count as the same group.
  bool a_set = a.hypothesis_set != Py_None, b_set = b.hypothesis_set != Py_None;
  if (a_set != b_set) return false;
  return a_set ? equal(a.hypothesis_set, b.hypothesis_set) : equal(a.id, b.id);
}

py::list InNamespace(py::handle views, py::handle ns) {
  py::list out;
  qo::py::GilTurns turns;
  for (py::handle view : views) {
    turns.Step();
    // The temporary py::object holds the tenant for the whole expression, as an attribute read may
    // yield the only reference to it. A negative result means the comparison itself raised, and
    // that must be passed on before the value is used as a truth value.
    int equal = PyObject_RichCompareBool(py::object(view.attr("prediction").attr("tenant")).ptr(), ns.ptr(), Py_EQ);
    if (equal < 0) throw py::error_already_set();
    if (equal == 1) out.append(view);
  }
  return out;
}

constexpr size_t kMatchedHere = 1024;

// Lets go of a call's own objects (many) a few at a time, threads waiting for the GIL let in between.
template <class Items>
void DropStepping(Items& items, qo::py::GilTurns& turns) {
  while (!items.empty()) {
    turns.Step();
    items.pop_back();
  }
}  // groups matched in less time than letting the GIL go costs

// Builds a two-sided graph, with independence groups on one side and reference classes on the
// other, and an edge for each pair some view shows. Take views (set s, class x), (set s, class y)
// and (id 3, class x): s links to x and y, 3 links to x, and the matching pairs s with y and 3
// with x, giving 2. If only the first and third existed, both groups would compete for x and the
// answer would be 1. No views give 0.
int64_t IndependentSupport(py::handle views) {
  Index sets, lone, classes;
  // All views without a reference class share one node, numbered when the first is met. Two
  // otherwise unrelated predictions with no class therefore support a lesson once and not twice,
  // so leaving the class out cannot raise the count.
  int32_t none_class = -1, next_class = 0;
  std::vector<std::vector<int32_t>> adjacency;
  std::vector<py::object> keep;
  qo::py::GilTurns turns;
  for (py::handle view : views) {
    turns.Step();
    Labels l = LabelsOf(view, keep);
    // Sets and lone ids have separate maps but draw their numbers from the same sequence, the
    // current size of adjacency. A new key gets the next row and the row is added straight
    // afterwards, so each stored number stays a valid index.
    Index& space = l.hypothesis_set != Py_None ? sets : lone;
    auto [g, new_group] = space.try_emplace(l.hypothesis_set != Py_None ? l.hypothesis_set : l.id,
                                            static_cast<int32_t>(adjacency.size()));
    if (new_group) adjacency.emplace_back();
    int32_t k;
    if (l.reference_class == Py_None) {
      if (none_class < 0) none_class = next_class++;
      k = none_class;
    } else {
      // The number offered is used only if the class is new, and next_class advances only then.
      // Class numbers thus run from 0 without gaps, and next_class ends up as the size of the
      // right-hand side passed to the matching.
      auto [it, added] = classes.try_emplace(l.reference_class, next_class);
      if (added) ++next_class;
      k = it->second;
    }
    auto& edges = adjacency[static_cast<size_t>(g->second)];
    // Repeated predictions with the same group and class add no second edge. The search is linear
    // in the classes already linked to that one group.
    if (std::find(edges.begin(), edges.end(), k) == edges.end()) edges.push_back(k);
  }
  // The graph and its indexes are plain C++ data (the indexes' keys are borrowed): many are matched
  // and let go without the GIL.
  auto match = [&] {
    int64_t size = qo::prediction::MaximumMatching(adjacency, next_class);
    Index().swap(sets);
    Index().swap(lone);
    Index().swap(classes);
    std::vector<std::vector<int32_t>>().swap(adjacency);
    return size;
  };
  int64_t size = 0;
  // With 1023 groups the matching runs with the GIL held, and from 1024 on it is released for the
  // duration. The test counts groups and not views, so many views of a few sets still take the
  // first branch.
  if (adjacency.size() < kMatchedHere) {
    size = match();
  } else {
    qo::py::ReleasedGil released;
    size = match();
  }
  // This has to wait until the GIL is held again, because popping releases Python references. By
  // now the indexes that borrowed keys from these objects have been emptied.
  DropStepping(keep, turns);
  return size;
}

// The distinct ids of the views' predictions in ascending order (compared with `<`, stably, as
// sorted() does).
py::tuple SortedIds(py::handle views) {
  std::vector<py::object> ids;
  py::set seen;
  qo::py::GilTurns turns;
  for (py::handle view : views) {
    turns.Step();
    py::object id = view.attr("prediction").attr("id");
    // The set decides whether an id is new and the vector keeps the first object seen for it. The
    // id is added to the set before it is moved from, since the move leaves it empty.
    if (!seen.contains(id)) {
      qo::py::SetAdd(seen, id);
      ids.push_back(std::move(id));
    }
  }
  std::stable_sort(ids.begin(), ids.end(), [&](const py::object& a, const py::object& b) {
    turns.Step();
    // If two ids cannot be ordered, Python reports an error here and the exception leaves through
    // the sort. No tuple has been built at that point, and the ids are still owned by the vector.
    int less = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_LT);
    if (less < 0) throw py::error_already_set();
    return less == 1;
  });
  py::tuple out(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    turns.Step();
    // PyTuple_SET_ITEM takes over a reference without adding one, so release() hands over the one
    // the vector held. The slots of the new tuple are empty, so nothing is overwritten.
    PyTuple_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), ids[i].release().ptr());
  }
  return out;
}

std::pair<py::list, py::list> Partition(py::handle views) { return reporting::Partition(views); }

// ---- quarantine exit ----

py::object EvaluateQuarantineExit(py::handle lesson, py::handle views, py::handle min_support) {
  auto [readable, unreadable] = Partition(views);
  py::object ns = tenancy::ResolveTenant(lesson.attr("tenant"));
  py::list mine = InNamespace(readable, ns);
  // Whatever was readable but not in the lesson's namespace is foreign: 10 readable views with 7
  // in the namespace give 3. This and the unreadable count are captured by the result lambda, so
  // each answer reports them, early refusals included.
  int64_t foreign = static_cast<int64_t>(readable.size() - mine.size());
  int64_t unreadable_n = static_cast<int64_t>(unreadable.size());
  py::object lesson_id = lesson.attr("id");
  auto result = [&](const char* reason, bool promoted, py::handle kind, py::handle supporting, int64_t independent,
                    int64_t predates, int64_t shared) {
    return qo::py::Imported(qo::py::ImportName::kLessonPromotionResult)(
        py::arg("lesson_id") = lesson_id, py::arg("promoted") = promoted,
        py::arg("reason") = Member(qo::py::Imported(qo::py::ImportName::kLessonPromotionReason).ptr(), reason),
        py::arg("error_kind") = kind, py::arg("supporting_ids") = supporting,
        py::arg("independent_support") = independent, py::arg("predates_lesson") = predates,
        py::arg("shares_a_founding_group") = shared, py::arg("foreign_tenant_views") = foreign,
        py::arg("unreadable_views") = unreadable_n,
        py::arg("source_reliability") =
            promoted ? py::object(py::float_(kPromotedReliability)) : py::object(py::none()));
  };
  auto refuse = [&](const char* reason) { return result(reason, false, py::none(), py::tuple(), 0, 0, 0); };
  // Turning the ids into a set drops repeats, so listing the same prediction twice counts once.
  // The completeness test below compares against this number of distinct ids.
  py::set founding_ids(lesson.attr("founding_prediction_ids"));
  if (founding_ids.empty()) return refuse("NO_PROVENANCE");
  qo::py::GilTurns turns;
  // Built from this namespace's readable views alone, so a founding id that belongs to another
  // tenant, or whose row was unreadable, is not found. If two views carry the same prediction id,
  // the later one replaces the earlier.
  py::dict by_id;
  for (py::handle view : qo::py::ItemsCopy(mine)) {
    turns.Step();
    by_id[view.attr("prediction").attr("id")] = view;
  }
  py::list founding;
  for (py::handle id : qo::py::ItemsCopy(py::list(founding_ids))) {
    turns.Step();
    if (by_id.contains(id)) founding.append(by_id[id]);
  }
  // One absent founder is enough to refuse: with 3 ids listed and 2 found, the missing one could
  // have carried a different kind, or belong to a group that must be kept out of the quorum.
  if (founding.size() < founding_ids.size()) return refuse("FOUNDING_KIND_UNRESOLVED");
  py::set kinds;
  for (py::handle view : qo::py::ItemsCopy(founding)) {
    turns.Step();
    qo::py::SetAdd(kinds, view.attr("error_kind"));
  }
  // Founders that disagree leave no single kind to match on. If none of them has a kind, the set
  // holds just None and passes this size test, and the class test further down refuses it with the
  // same reason.
  if (kinds.size() != 1) return refuse("FOUNDING_KIND_UNRESOLVED");
  py::object kind = py::reinterpret_borrow<py::object>(*kinds.begin());
  if (!contracts::IsInstance(kind, contracts::ErrorKindClass()) || IsUnclassified(kind)) return refuse("FOUNDING_KIND_UNRESOLVED");
  std::vector<py::object> labels_held;
  std::vector<Labels> founding_groups;
  for (py::handle view : qo::py::ItemsCopy(founding)) {
    turns.Step();
    founding_groups.push_back(LabelsOf(view, labels_held));
  }
  auto in_founding_group = [&](py::handle view) {
    Labels l = LabelsOf(view, labels_held);
    // The new view's labels are compared with each founder in turn, so the cost grows with the
    // number of founders as well as views. Labels read through attributes are added to labels_held
    // and stay there until the filtering is done.
    for (const Labels& f : founding_groups) {
      turns.Step();
      if (SameGroup(l, f)) return true;
    }
    return false;
  };
  py::object settled_status = Member(contracts::StatusClass(), "SETTLED");
  py::list matching;
  for (py::handle view : qo::py::ItemsCopy(mine)) {
    turns.Step();
    // The kind is compared by identity, as are the status values. Founding predictions are not
    // excluded at this point, so a settled founder can be in this list and is removed later,
    // either by its settling time or by its group.
    if (py::object(view.attr("error_kind")).ptr() != kind.ptr()) continue;
    if (py::object(view.attr("status")).ptr() != settled_status.ptr()) continue;
    if (!Settles(view.attr("highest_grade"))) continue;
    matching.append(view);
  }
  py::object written_at = lesson.attr("written_at");
  contracts::Stamps stamps{{py::str("lesson.written_at"), written_at}};
  std::vector<py::object> keep;  // the stamps' values live until the check is done
  for (py::handle view : qo::py::ItemsCopy(matching)) {
    turns.Step();
    py::object settled_at = view.attr("settled_at");
    // A prediction without a settling time has nothing to compare and is left out of the check.
    // The later filter drops it, and it is then counted in predates_lesson.
    if (settled_at.is_none()) continue;
    py::str name = py::str(view.attr("prediction").attr("id")) + py::str(".settled_at");
    keep.push_back(settled_at);
    stamps.emplace_back(name, keep.back());
  }
  // All times are checked together before the first comparison is made. Python raises TypeError
  // when a naive datetime is ordered against an aware one, which would otherwise surface halfway
  // through the filter.
  contracts::RequireComparableDatetimes(stamps);
  py::list subsequent;
  for (py::handle view : qo::py::ItemsCopy(matching)) {
    turns.Step();
    py::object settled_at = view.attr("settled_at");
    // The comparison is strict: a prediction settled at the very moment the lesson was written
    // does not count as later evidence.
    if (!settled_at.is_none() && contracts::Less(written_at, settled_at)) subsequent.append(view);
  }
  // With 5 matching views of which 2 settled later, this is 3. It includes those settled at the
  // same instant and those with no settling time, so it is the number not shown to be later.
  int64_t predates = static_cast<int64_t>(matching.size() - subsequent.size());
  py::list fresh;
  for (py::handle view : qo::py::ItemsCopy(subsequent)) {
    turns.Step();
    if (!in_founding_group(view)) fresh.append(view);
  }
  int64_t shared = static_cast<int64_t>(subsequent.size() - fresh.size());
  founding_groups.clear();  // it borrows from labels_held
  // The stamps refer to values that keep owns, so they are dropped before it. The labels can
  // follow because the founding groups that pointed into them are already cleared.
  DropStepping(stamps, turns);
  DropStepping(keep, turns);
  DropStepping(labels_held, turns);
  py::tuple supporting = SortedIds(fresh);
  int64_t independent = IndependentSupport(fresh);
  // Compared as Python objects because min_support arrives as one. Reaching the number exactly is
  // enough: with a minimum of 2, an independent support of 2 promotes and 1 refuses. The refusal
  // carries the full tallies, so the caller can see which filter removed the support.
  if (contracts::Less(py::int_(independent), min_support)) {
    return result("TOO_FEW_SUBSEQUENT_SUPPORTS", false, kind, supporting, independent, predates, shared);
  }
  return result("PROMOTED", true, kind, supporting, independent, predates, shared);
}

// ---- the gate ----

struct Gate {
  // Both are application objects and are fixed when the gate is made. Evaluate copies what it
  // needs from here and writes nothing back, so one gate can serve overlapping evaluations.
  py::object sink, checker;
  long min_support = kDefaultMinSupport;
};

// A quorum below 1 is refused, 1 is accepted with a warning, and 2 or more is accepted silently.
// The bool test comes first because True is an int in Python and would otherwise be taken as a
// quorum of 1.
Gate MakeGate(py::object sink, py::object checker, py::object min_support) {
  if (PyBool_Check(min_support.ptr()) || !PyLong_Check(min_support.ptr())) {
    contracts::Message m;
    m << "min_support is a " << contracts::TypeName(min_support) << " (" << contracts::Render(min_support) << "), not an int";
    contracts::Refuse(m);
  }
  py::object quorum = contracts::ExactNumber(min_support);
  if (contracts::Less(quorum, py::int_(1))) {
    contracts::Message m;
    m << "min_support is " << contracts::Render(quorum) << ": a quorum of fewer than one prediction promotes a lesson nothing "
                                                    "supports";
    contracts::Refuse(m);
  }
  int overflow = 0;
  long long value = PyLong_AsLongLongAndOverflow(quorum.ptr(), &overflow);  // own number: an int checked above
  // For an int such as 2**70 the conversion returns -1 and sets overflow without raising. Left as
  // it is, that -1 would look like a tiny quorum; replaced by the maximum it stays one that cannot
  // be met in practice. Overflow downwards cannot happen here, since values below 1 were refused
  // above.
  if (overflow != 0) value = LLONG_MAX;
  if (value < kDefaultMinSupport) {
    qo::py::LogWarning(kLogger,
                       "LessonGate built with min_support=%d (spec 8.3 layer 2 says %d): the anti-poisoning quorum is "
                       "disabled — a single settled prediction can now promote a lesson",
                       quorum, py::int_(kDefaultMinSupport));
  }
  // long is 32 bits wide on some platforms, Windows among them, so the value is capped before the
  // cast. Without the cap a large quorum could turn into a small or negative one.
  return Gate{sink, checker, static_cast<long>(std::min<long long>(value, LONG_MAX))};
}

// Works from the cheapest refusal to the costliest step: settled support, error kind, quorum, then
// the checker, and the sink last. All counting is finished before the first suspension, so views
// are not read again after the checker is awaited. As the sink is called after every refusal has
// been ruled out, a refused lesson is not recorded.
Task<py::object> Evaluate(py::object self, py::object candidate, py::object views) {
  Gate& gate = qo::py::Self<Gate>(self);
  // Owned copies are taken at the start and used across the awaits. Together with the by-value
  // parameters, they live in the coroutine's frame for as long as it is suspended.
  py::object sink = gate.sink, checker = gate.checker;
  long quorum = gate.min_support;
  auto [readable, unreadable] = Partition(views);
  py::object ns = tenancy::ResolveTenant(candidate.attr("tenant"));
  py::list mine = InNamespace(readable, ns);
  int64_t foreign = static_cast<int64_t>(readable.size() - mine.size());
  int64_t unreadable_n = static_cast<int64_t>(unreadable.size());
  // Leaves out lesson_id and source_reliability, which then default to None as the result's check
  // demands of a refusal. The supports and the evidence are passed in, so a late refusal still
  // shows the caller how far the lesson got.
  auto refuse = [&](const char* reason, py::handle supporting, int64_t independent, py::handle contradiction) {
    return qo::py::Imported(qo::py::ImportName::kLessonGateResult)(
        py::arg("promoted") = false,
        py::arg("reason") = Member(qo::py::Imported(qo::py::ImportName::kLessonGateReason).ptr(), reason),
        py::arg("supporting_ids") = supporting, py::arg("independent_support") = independent,
        py::arg("foreign_tenant_views") = foreign, py::arg("unreadable_views") = unreadable_n,
        py::arg("contradiction") = contradiction);
  };
  py::object settled_status = Member(contracts::StatusClass(), "SETTLED");
  py::list settled;
  qo::py::GilTurns turns;
  for (py::handle view : qo::py::ItemsCopy(mine)) {
    turns.Step();
    // Both conditions are needed: the status must be the SETTLED member itself, and the best grade
    // must reach the settling rank. A view that is settled on a lower grade is dropped without
    // being tallied.
    if (py::object(view.attr("status")).ptr() == settled_status.ptr() && Settles(view.attr("highest_grade"))) {
      settled.append(view);
    }
  }
  if (settled.empty()) co_return refuse("NO_SETTLED_SUPPORT", py::tuple(), 0, py::none());
  py::object subject = candidate.attr("subject");
  py::list matching;
  py::object category;
  if (Is(subject, qo::py::Imported(qo::py::ImportName::kLessonSubject).ptr(), "ERROR")) {
    py::object kind = candidate.attr("error_kind");
    // Refused before any matching, because predictions that share a catch-all kind need not have
    // anything in common. The result therefore reports no supports, even if settled predictions of
    // that kind exist.
    if (IsUnclassified(kind)) co_return refuse("ERROR_KIND_UNCLASSIFIED", py::tuple(), 0, py::none());
    for (py::handle view : qo::py::ItemsCopy(settled)) {
      turns.Step();
      if (py::object(view.attr("error_kind")).ptr() == kind.ptr()) matching.append(view);
    }
    category = Member(qo::py::Imported(qo::py::ImportName::kLessonCategory).ptr(), "PLANNING_ERROR");
  } else if (Is(subject, qo::py::Imported(qo::py::ImportName::kLessonSubject).ptr(), "SUCCESS")) {
    py::object correct = Member(qo::py::Imported(qo::py::ImportName::kPredictionVerdict).ptr(), "CORRECT");
    py::object wrong_reason = Member(contracts::ErrorKindClass(), "RIGHT_FOR_WRONG_REASON");
    for (py::handle view : qo::py::ItemsCopy(settled)) {
      turns.Step();
      // A correct verdict is not enough for a success lesson: a prediction marked
      // RIGHT_FOR_WRONG_REASON came true without its reasoning holding, so it is not counted.
      // Views with no error kind pass this test.
      if (py::object(view.attr("verdict")).ptr() == correct.ptr() &&
          py::object(view.attr("error_kind")).ptr() != wrong_reason.ptr()) {
        matching.append(view);
      }
    }
    category = Member(qo::py::Imported(qo::py::ImportName::kLessonCategory).ptr(), "SUCCESS");
  } else {
    // Reached when the subject is neither of the two members by identity, as with a member added
    // to the enum without an arm here. It raises and does not return a refusal, because none of
    // the gate's reasons describes this case.
    contracts::Message m;
    m << "subject " << Repr(subject)
      << " is a LessonSubject this gate has no arm for: layer 2 counts something different for each arm, so there "
         "is no safe default";
    contracts::Refuse(m);
  }
  py::tuple supporting = SortedIds(matching);
  int64_t independent = IndependentSupport(matching);
  // The matching size is tested, not the number of ids. Five predictions that share one hypothesis
  // set give five supporting ids and an independent support of 1, which falls short of the default
  // quorum of 2.
  if (independent < quorum) co_return refuse("TOO_FEW_INDEPENDENT_SUPPORTS", supporting, independent, py::none());
  py::object text = candidate.attr("lesson");
  // The calls are made in statements of their own: temporaries of a co_await operand live across the
  // suspension, where g++ 12 may relocate them bitwise.
  py::object checking = checker.attr("check")(text, py::arg("tenant") = ns);
  py::object evidence = co_await qo::py::MaybeAwait(std::move(checking));
  if (!contracts::IsInstance(evidence, qo::py::Imported(qo::py::ImportName::kPredictionContradictionEvidence).ptr())) {
    contracts::Message m;
    m << "the contradiction checker returned a " << contracts::TypeName(evidence) << " (" << Repr(evidence)
      << "), not a ContradictionEvidence: since spec 8.3 K13 layer 3 reports WHICH lesson opposed and what standing "
         "it has, because a bare verdict cannot tell weak evidence from strong";
    contracts::Refuse(m);
  }
  py::object verdict = evidence.attr("verdict");
  // Opposition stops the lesson in two cases: the evidence is STRONG, or some of it was left
  // unevaluated. If neither holds, control falls through to the write below, so fully evaluated
  // opposition of lesser strength does not block, though the evidence is still attached to the
  // result.
  if (Is(verdict, qo::py::Imported(qo::py::ImportName::kPredictionContradictionVerdict).ptr(), "OPPOSED")) {
    if (Is(evidence.attr("strength"), qo::py::Imported(qo::py::ImportName::kPredictionEvidenceStrength).ptr(),
           "STRONG")) {
      co_return refuse("CONTRADICTS_VALIDATED_LESSON", supporting, independent, evidence);
    }
    // The unevaluated part might have held a strong objection, so the weaker opposition found so
    // far does not settle the matter. The reason is the same as for a check that was not carried
    // out.
    if (py::len(evidence.attr("unevaluated")) != 0) {
      co_return refuse("CONTRADICTION_NOT_EVALUATED", supporting, independent, evidence);
    }
  } else if (Is(verdict, qo::py::Imported(qo::py::ImportName::kPredictionContradictionVerdict).ptr(),
                "NOT_EVALUATED")) {
    co_return refuse("CONTRADICTION_NOT_EVALUATED", supporting, independent, evidence);
  } else if (!Is(verdict, qo::py::Imported(qo::py::ImportName::kPredictionContradictionVerdict).ptr(), "PASSED")) {
    co_return refuse("CONTRADICTION_VERDICT_UNRECOGNISED", supporting, independent, evidence);
  }
  // The sink receives the resolved namespace and not the candidate's tenant, which may be None.
  // The ids are copied into a new list, so a sink that changes its argument leaves the tuple
  // reported in the result as it was.
  py::object recording = sink.attr("record")(text, category, ns, py::arg("derived_from") = py::list(supporting),
                                             py::arg("source_reliability") = kQuarantineReliability);
  py::object lesson_id = co_await qo::py::MaybeAwait(std::move(recording));
  // Building the result runs CheckGateResult, which requires the sink's answer to be non-empty
  // text. The evidence is included on a promotion too, so the caller can see any opposition that
  // was not strong enough to block.
  co_return qo::py::Imported(qo::py::ImportName::kLessonGateResult)(
      py::arg("promoted") = true,
      py::arg("reason") = Member(qo::py::Imported(qo::py::ImportName::kLessonGateReason).ptr(), "PROMOTED"),
      py::arg("supporting_ids") = supporting, py::arg("lesson_id") = lesson_id,
      py::arg("source_reliability") = kQuarantineReliability, py::arg("independent_support") = independent,
      py::arg("foreign_tenant_views") = foreign, py::arg("unreadable_views") = unreadable_n,
      py::arg("contradiction") = evidence);
}

}  // namespace qo::mod::runtime::prediction::lesson

namespace qo::mod::runtime::prediction::lesson {

// The lesson gate's vocabulary: its enumerations, the sink and checker an application supplies,
// the argument checks, and the candidate and result records.
void BindGateRecords(py::module_& m) {
  using qo::py::EnumKind;
  using qo::py::MakeEnumClass;
  // The members are found by name elsewhere in this code, through Is and Member, while the strings
  // are their values. Renaming a member means changing those lookups as well, and a new subject
  // needs its own arm in Evaluate.
  MakeEnumClass(m, "LessonSubject", {{"ERROR", "error"}, {"SUCCESS", "success"}}, EnumKind::kStr,
                "What a candidate lesson is drawn from.");
  MakeEnumClass(m, "LessonCategory", {{"PLANNING_ERROR", "planning_error"}, {"SUCCESS", "success"}},
                EnumKind::kStr, "The category a lesson is recorded under.");
  // Apart from PROMOTED, the order follows the stages of Evaluate, so the reason tells how far a
  // candidate got. Only CONTRADICTS_VALIDATED_LESSON carries an extra rule in CheckGateResult,
  // which demands strong evidence with it.
  MakeEnumClass(m, "LessonGateReason",
                {{"PROMOTED", "promoted"},
                 {"NO_SETTLED_SUPPORT", "no_settled_support"},
                 {"ERROR_KIND_UNCLASSIFIED", "error_kind_unclassified"},
                 {"TOO_FEW_INDEPENDENT_SUPPORTS", "too_few_independent_supports"},
                 {"CONTRADICTS_VALIDATED_LESSON", "contradicts_validated_lesson"},
                 {"CONTRADICTION_NOT_EVALUATED", "contradiction_not_evaluated"},
                 {"CONTRADICTION_VERDICT_UNRECOGNISED", "contradiction_verdict_unrecognised"}},
                EnumKind::kStr, "Why the lesson gate promoted or refused.");

  py::object sink = qo::py::MakeClass(m, "LessonSink",
                                      "Writes a lesson to long-term memory; the application supplies one. record() "
                                      "answers the id of the record written.");
  // The lambda takes one parameter for each name in the signature text, six with self. A change to
  // the sink's protocol has to be made in both places, and in the call Evaluate makes.
  qo::py::DefAsyncImmediate(
      sink, "record", qo::py::MakeFast("record", [](py::object, py::object, py::object, py::object, py::object,
                                                    py::object) { return py::none(); }),
      "self, lesson: str, category: str, tenant: str, *, derived_from: list[str] | None = None, "
      "source_reliability: float | None = None",
      "Writes the lesson and answers its record id (this declaration does nothing and answers None).");
  py::object checker = qo::py::MakeClass(m, "ContradictionChecker",
                                         "Tests a lesson text against the lessons already held; the application "
                                         "supplies one.");
  qo::py::DefAsyncImmediate(
      checker, "check",
      qo::py::MakeFast("check", [](py::object, py::object, py::object) { return py::none(); }),
      "self, candidate: str, *, tenant: str | None = None",
      "Answers a ContradictionEvidence (this declaration does nothing and answers None).");
  // These two checks are also made callable from Python, under the same rules the result records
  // apply to their own fields.
  qo::py::DefFunction(
      m, "_require_count", [](py::object name, py::object value) { lesson::RequireCount(name, value); }, "name, value",
      "Refuses a count that is a bool, not an int, or negative.");
  qo::py::DefFunction(
      m, "_require_probability", [](py::object name, py::object value) { lesson::RequireProbability(name, value); },
      "name, value", "Refuses a probability that is a bool, not a number, not finite or outside [0.0, 1.0].");

  qo::py::Record<lesson::LessonCandidate> candidate(m, "LessonCandidate", "A lesson an application proposes to the gate.");
  candidate.field("lesson", &lesson::LessonCandidate::lesson,
                  "The lesson text: checked for contradictions and, on a promotion, written by the sink.")
      .field("tenant", &lesson::LessonCandidate::tenant,
             "The tenant whose predictions may support the lesson; None stands for the default tenant.")
      .field("subject", &lesson::LessonCandidate::subject,
             "What the lesson is drawn from, a LessonSubject (ERROR or SUCCESS); it picks the gate's arm.")
      .field("error_kind", &lesson::LessonCandidate::error_kind, qo::py::kNone,
             "For an ERROR lesson, the PredictionErrorKind its supporting predictions must carry; None for SUCCESS.")
      .frozen();
  // The number equals the count of fields declared without a default, here lesson, tenant and
  // subject. It has to follow the field list, as does the text signature below, which spells out
  // the same defaults.
  qo::py::SetRecordSignature(candidate.cls(), 3);
  qo::py::CheckAfterInit(candidate.cls(), "LessonCandidate", [](const lesson::LessonCandidate& k) { lesson::CheckCandidate(k); });
  qo::py::SetTextSignature(candidate.cls().attr("__init__"), "self, lesson, tenant, subject, error_kind=None");

  qo::py::Record<lesson::LessonGateResult> gate_result(m, "LessonGateResult", "The answer of one lesson-gate evaluation.");
  gate_result.field("promoted", &lesson::LessonGateResult::promoted,
                    "True when the gate wrote the lesson.")
      .field("reason", &lesson::LessonGateResult::reason,
             "PROMOTED on a promotion, otherwise the LessonGateReason for the refusal.")
      .field("supporting_ids", &lesson::LessonGateResult::supporting_ids, py::tuple(),
             "Ids of the settled predictions that support the lesson; on a promotion, its recorded provenance.")
      .field("lesson_id", &lesson::LessonGateResult::lesson_id, qo::py::kNone,
             "The id the lesson sink returned for the record it wrote; None unless promoted.")
      .field("source_reliability", &lesson::LessonGateResult::source_reliability, qo::py::kNone,
             "The trust score the lesson was written with (QUARANTINE_RELIABILITY); None unless promoted.")
      .field("independent_support", &lesson::LessonGateResult::independent_support, py::int_(0),
             "How many independent supports the gate counted.")
      .field("foreign_tenant_views", &lesson::LessonGateResult::foreign_tenant_views, py::int_(0),
             "Prediction views of other tenants that were left out.")
      .field("unreadable_views", &lesson::LessonGateResult::unreadable_views, py::int_(0),
             "Unreadable prediction rows that were left out.")
      .field("contradiction", &lesson::LessonGateResult::contradiction, qo::py::kNone,
             "The contradiction checker's ContradictionEvidence, when the gate consulted it; else None.")
      .frozen();
  qo::py::SetRecordSignature(gate_result.cls(), 2);
  // The check covers the whole record after its fields are set, which the rules need because they
  // relate fields to each other, such as promoted to lesson_id. Results built by the gate itself
  // pass through it too.
  qo::py::CheckAfterInit(gate_result.cls(), "LessonGateResult",
                         [](const lesson::LessonGateResult& r) { lesson::CheckGateResult(r); });
  qo::py::SetTextSignature(gate_result.cls().attr("__init__"),
                           "self, promoted, reason, supporting_ids=(), lesson_id=None, source_reliability=None, "
                           "independent_support=0, foreign_tenant_views=0, unreadable_views=0, contradiction=None");
}

// The quarantine exit: its reasons, the records it reads and answers, and the evaluation.
void BindQuarantineExit(py::module_& m) {
  using qo::py::EnumKind;
  using qo::py::MakeEnumClass;
  MakeEnumClass(m, "LessonPromotionReason",
                {{"PROMOTED", "promoted"},
                 {"NO_PROVENANCE", "no_provenance"},
                 {"FOUNDING_KIND_UNRESOLVED", "founding_kind_unresolved"},
                 {"TOO_FEW_SUBSEQUENT_SUPPORTS", "too_few_subsequent_supports"},
                 {"PROMOTION_NOT_APPLIED", "promotion_not_applied"}},
                EnumKind::kStr, "Why the quarantine exit promoted or refused.");
  qo::py::Record<lesson::QuarantinedLesson> quarantined(m, "QuarantinedLesson",
                                                        "An application's description of a lesson the gate wrote.");
  quarantined.field("id", &lesson::QuarantinedLesson::id,
                    "The id of the lesson record in memory: the handle the caller promotes.")
      .field("tenant", &lesson::QuarantinedLesson::tenant,
             "The tenant namespace the lesson belongs to; None stands for the default namespace.")
      .field("written_at", &lesson::QuarantinedLesson::written_at,
             "When the lesson was written; predictions made before it do not count towards its exit.")
      .field("founding_prediction_ids", &lesson::QuarantinedLesson::founding_prediction_ids,
             "Ids of the predictions the lesson was founded on, kept out of its own quorum.")
      .frozen();
  qo::py::SetRecordSignature(quarantined.cls(), 4);
  qo::py::CheckAfterInit(quarantined.cls(), "QuarantinedLesson",
                         [](const lesson::QuarantinedLesson& q) { lesson::CheckQuarantined(q); });
  qo::py::SetTextSignature(quarantined.cls().attr("__init__"), "self, id, tenant, written_at, founding_prediction_ids");
  qo::py::Record<lesson::LessonPromotionResult> promotion(m, "LessonPromotionResult",
                                                          "The quarantine exit's answer about one lesson.");
  promotion.field("lesson_id", &lesson::LessonPromotionResult::lesson_id,
                  "The id of the quarantined lesson the result is about.")
      .field("promoted", &lesson::LessonPromotionResult::promoted,
             "True when the lesson is to leave quarantine.")
      .field("reason", &lesson::LessonPromotionResult::reason,
             "PROMOTED on a promotion, otherwise the LessonPromotionReason for the refusal.")
      .field("error_kind", &lesson::LessonPromotionResult::error_kind, qo::py::kNone,
             "The PredictionErrorKind the supporting predictions were matched on, once resolved; else None.")
      .field("supporting_ids", &lesson::LessonPromotionResult::supporting_ids, py::tuple(),
             "Ids of the settled predictions that support the lesson.")
      .field("independent_support", &lesson::LessonPromotionResult::independent_support, py::int_(0),
             "How many independent supports were counted.")
      .field("predates_lesson", &lesson::LessonPromotionResult::predates_lesson, py::int_(0),
             "Matching predictions left out because they predate the lesson.")
      .field("shares_a_founding_group", &lesson::LessonPromotionResult::shares_a_founding_group, py::int_(0),
             "Matching predictions left out because they share an independence group with a founding prediction.")
      .field("foreign_tenant_views", &lesson::LessonPromotionResult::foreign_tenant_views, py::int_(0),
             "Prediction views of other tenants that were left out.")
      .field("unreadable_views", &lesson::LessonPromotionResult::unreadable_views, py::int_(0),
             "Unreadable prediction rows that were left out.")
      .field("source_reliability", &lesson::LessonPromotionResult::source_reliability, qo::py::kNone,
             "On a promotion, the trust score the lesson is to carry (PROMOTED_RELIABILITY); None on a refusal.")
      .frozen();
  qo::py::SetRecordSignature(promotion.cls(), 3);
  qo::py::CheckAfterInit(promotion.cls(), "LessonPromotionResult",
                         [](const lesson::LessonPromotionResult& r) { lesson::CheckPromotionResult(r); });
  qo::py::SetTextSignature(promotion.cls().attr("__init__"),
                           "self, lesson_id, promoted, reason, error_kind=None, supporting_ids=(), independent_support=0, "
                           "predates_lesson=0, shares_a_founding_group=0, foreign_tenant_views=0, unreadable_views=0, "
                           "source_reliability=None");
  // The default of 2 is spelled out in the signature text and not taken from kDefaultMinSupport,
  // unlike the gate's own default. If the constant changes, this text has to change with it.
  qo::py::DefFunction(
      m, "evaluate_quarantine_exit",
      [](py::object lesson, py::object views, py::object min_support) {
        return lesson::EvaluateQuarantineExit(lesson, views, min_support);
      },
      "lesson, views, *, min_support=2",
      "Whether a quarantined lesson has earned promotion: a quorum of independent predictions of its founding\n"
      "error kind, settled after it was written, sharing no independence group with a founding prediction.");
}

}  // namespace qo::mod::runtime::prediction::lesson

namespace qo::modules {

void BindRuntimePredictionLesson(py::module_& m) {
  namespace lesson = qo::mod::runtime::prediction::lesson;
  using qo::py::EnumKind;
  using qo::py::MakeEnumClass;
  m.doc() = "The lesson gate and the quarantine exit: lessons written from settled predictions only on a quorum of\n"
            "independent support and a contradiction check.";
  // The imports come before the classes and functions below are bound, since the gate and the exit
  // depend on both modules for the views, grades and partitioning they work with.
  qo::py::ImportModule("quarlo.runtime.prediction.contracts");
  qo::py::ImportModule("quarlo.runtime.prediction.reporting");  // its bind sets what Partition reads

  qo::py::BindLoggerOnFirstLookup(m, lesson::kLogger);
  m.attr("DEFAULT_LESSON_MIN_SUPPORT") = py::int_(lesson::kDefaultMinSupport);
  m.attr("QUARANTINE_RELIABILITY") = py::float_(lesson::kQuarantineReliability);
  m.attr("PROMOTED_RELIABILITY") = py::float_(lesson::kPromotedReliability);
  lesson::BindGateRecords(m);

  // Evaluates to tuple[bool, str], the shape IndependenceGroup returns, and the next one to
  // Optional[str] for a reference class that may be missing. They are type aliases for Python
  // annotations and take no part in the counting.
  m.attr("_Group") = qo::py::Imported(qo::py::ImportName::kBuiltinsTuple)[py::make_tuple(
      qo::py::Imported(qo::py::ImportName::kBuiltinsBool), qo::py::Imported(qo::py::ImportName::kBuiltinsStr))];
  m.attr("_Class") =
      qo::py::Imported(qo::py::ImportName::kTypingOptional)[qo::py::Imported(qo::py::ImportName::kBuiltinsStr)];
  qo::py::DefFunction(m, "_independence_group", [](py::object view) { return lesson::IndependenceGroup(view); }, "view",
                      "(False, hypothesis_set) for a prediction of a declared set, else (True, its id).");
  qo::py::DefFunction(
      m, "_in_namespace", [](py::object views, py::object ns) { return lesson::InNamespace(views, ns); },
      "views, namespace", "The views whose prediction's tenant equals the namespace, in input order.");
  qo::py::DefFunction(m, "_independent_support", [](py::object views) { return lesson::IndependentSupport(views); },
                      "views",
                      "The size of a maximum matching between the views' independence groups and reference classes.");

  lesson::BindQuarantineExit(m);

  // A sink or checker may itself refer back to the gate, which makes a reference cycle. Naming
  // both members here lets Python's cycle collector see them; an object member added to Gate needs
  // to be listed as well.
  py::class_<lesson::Gate> gate(m, "LessonGate",
                                "Writes a lesson through the sink only on a quorum of independent settled support in the\n"
                                "candidate's namespace and a contradiction check; keeps no state between evaluations.",
                                qo::py::GcMembers<lesson::Gate, &lesson::Gate::sink, &lesson::Gate::checker>());
  // Construction goes through MakeGate, so a bad quorum raises before a gate exists. min_support
  // is keyword-only and is taken as a Python object, which lets MakeGate tell a bool from an int
  // and cope with very large values.
  gate.def(py::init([](py::object sink_obj, py::object checker_obj, py::object min_support) {
             return lesson::MakeGate(sink_obj, checker_obj, min_support);
           }),
           py::arg("sink"), py::arg("checker"), py::kw_only(), py::arg("min_support") = lesson::kDefaultMinSupport);
  gate.def_property_readonly("_sink", [](lesson::Gate& g) { return g.sink; });
  gate.def_property_readonly("_checker", [](lesson::Gate& g) { return g.checker; });
  // Gives the stored number, so a quorum too large for a C++ long reads back as the capped value
  // and not as the one passed in.
  gate.def_property_readonly("_min_support", [](lesson::Gate& g) { return g.min_support; });
  qo::py::DefAsync(gate, "evaluate", qo::py::MakeFast("evaluate", &lesson::Evaluate), "self, candidate, views",
                   "The gate's decision over the rows: a LessonGateResult, promoted (the lesson written through the\n"
                   "sink at QUARANTINE_RELIABILITY) or refused with its reason.");
}

}  // namespace qo::modules
