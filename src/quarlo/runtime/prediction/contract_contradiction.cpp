// The contradiction evidence of quarlo.runtime.prediction.contracts: the lesson-strength rule and
// the records a contradiction checker reports with, which accept only true members.
//
// Concurrency: needs the GIL.
#include "quarlo/runtime/prediction/contract_contradiction.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/surface.hpp"
#include "quarlo/runtime/prediction/contracts.hpp"

namespace qo::mod::runtime::prediction::contracts {
namespace py = pybind11;

// Contradiction evidence. These records accept only true members: decisions dispatch on identity,
// and a text equal to a member's value is none of them.

struct ContradictionSource {
  py::object lesson_id;
  // Strength is worked out from this on each read and not stored, so the two cannot disagree.
  py::object status;
  py::object method;
  py::object reason;
  // Checked to be a tuple, but its items are not inspected.
  py::object derived_from;
};

// Kept apart from ContradictionSource because an unread lesson is no opposition: it limits which
// verdict a report may carry but adds nothing to the report's strength.
struct UnevaluatedLesson {
  py::object lesson_id;
  py::object status;
};

struct ContradictionEvidence {
  py::object verdict;
  // Non-empty exactly when the verdict is OPPOSED; CheckContradictionEvidence enforces both
  // directions.
  py::object sources;
  // Must be empty for PASSED. OPPOSED and NOT_EVALUATED may both list unread lessons.
  py::object unevaluated;
};

PyObject* LessonStatusClass() { return qo::py::Imported(qo::py::ImportName::kPredictionLessonStatus).ptr(); }

// Compares the exact type, so the plain string equal to a member's value is turned away. Nothing
// genuine is missed, since Python does not allow an enumeration with members to be subclassed.
bool IsMemberOf(py::handle value, PyObject* enum_cls) {
  return Py_TYPE(value.ptr()) == reinterpret_cast<PyTypeObject*>(enum_cls);
}

py::object Strength(const char* name) {
  return qo::py::Imported(qo::py::ImportName::kPredictionEvidenceStrength).attr(name);
}

py::object LessonEvidenceStrength(py::handle status) {
  // Has to come before the set lookups: a StrEnum member hashes and compares like its text, so a
  // bare string would be found in the frozensets.
  if (!IsMemberOf(status, LessonStatusClass())) {
    Message m = IsA(py::str("status"), status);
    m << "), not a LessonStatus: a bare string compares EQUAL to a member, so it would pass a frozenset test and be "
         "handed the veto authority spec 8.3 K13 reserves for a reviewed lesson";
    Refuse(m);
  }
  // The weak and strong sets are built in BindLessonStrength and share no member, so the order of
  // these two lookups does not affect the answer.
  if (PySet_Contains(qo::py::Imported(qo::py::ImportName::kPredictionWeakLessonStatuses).ptr(), status.ptr()) == 1)
    return Strength("WEAK");
  if (PySet_Contains(qo::py::Imported(qo::py::ImportName::kPredictionStrongLessonStatuses).ptr(), status.ptr()) == 1)
    return Strength("STRONG");
  // Reached by a LessonStatus member listed in neither set. Refusing means a newly added status
  // fails loudly until someone puts it on a side.
  Message m;
  m << "status " << Render(status)
    << " is a LessonStatus this map has no side for: a member that is neither weak nor strong would take whichever "
       "branch is last, and one of those branches grants veto authority over a promotion";
  Refuse(m);
}

void RequireLessonId(py::handle id, const char* reason) {
  // The type test guards the length macro, which requires a str. Only emptiness is refused; an id
  // made of spaces passes.
  if (PyUnicode_Check(id.ptr()) && PyUnicode_GET_LENGTH(id.ptr()) > 0) return;
  Message m;
  m << "lesson_id is " << Render(id) << ": " << reason;
  Refuse(m);
}

// Runs after construction and refuses at the first rule broken, in the order id, status, method
// and reason, derived_from.
void CheckContradictionSource(const ContradictionSource& s) {
  RequireLessonId(s.lesson_id, "the id is the only handle a reviewer has on the lesson that opposed this candidate");
  if (!IsMemberOf(s.status, LessonStatusClass())) {
    Message m = IsA(py::str("status"), s.status);
    m << "), not a LessonStatus: strength is derived from it by IDENTITY, and a StrEnum's value compares EQUAL to its "
         "member while being IDENTICAL to nothing";
    Refuse(m);
  }
  // The pairs hold borrowed handles, which is enough because the record owns the values during the
  // loop. Empty strings pass; only the type is checked.
  for (const auto& [name, value] : {std::pair<const char*, py::handle>{"method", s.method}, {"reason", s.reason}}) {
    if (!PyUnicode_Check(value.ptr())) {
      Message m = IsA(py::str(name), value);
      m << "), not a string";
      Refuse(m);
    }
  }
  // An empty tuple, the default, is accepted. A list is refused too, so the sequence held by the
  // frozen record cannot be altered in place.
  if (!PyTuple_Check(s.derived_from.ptr())) {
    Message m;
    m << "derived_from is " << Render(s.derived_from)
      << ", not a tuple of prediction ids: a bare string iterates to single characters, each of which would read as a "
         "prediction id";
    Refuse(m);
  }
}

void CheckUnevaluatedLesson(const UnevaluatedLesson& u) {
  RequireLessonId(u.lesson_id, "an unread lesson that cannot be named is a warning nobody can act on");
  if (!IsMemberOf(u.status, LessonStatusClass())) {
    Message m = IsA(py::str("status"), u.status);
    m << "), not a LessonStatus";
    Refuse(m);
  }
}

// Checks each field's type first and then the agreement between fields, since the counts mean
// something only once both containers are known to be tuples of the right records.
void CheckContradictionEvidence(const ContradictionEvidence& e) {
  if (!IsMemberOf(e.verdict, qo::py::Imported(qo::py::ImportName::kPredictionContradictionVerdict).ptr())) {
    Message m = IsA(py::str("verdict"), e.verdict);
    m << "), not a ContradictionVerdict: the gate dispatches on IDENTITY, and a bare 'passed' compares EQUAL to the "
         "member while being IDENTICAL to nothing";
    Refuse(m);
  }
  py::handle verdicts = qo::py::Imported(qo::py::ImportName::kPredictionContradictionVerdict).ptr();
  // Members are single objects, so comparing pointers is enough once the type check has passed.
  // When neither flag is set the verdict is NOT_EVALUATED.
  bool opposed = e.verdict.ptr() == py::object(verdicts.attr("OPPOSED")).ptr();
  bool passed = e.verdict.ptr() == py::object(verdicts.attr("PASSED")).ptr();
  // Must come before PyTuple_GET_SIZE below, a macro that does not check the type of what it is
  // given.
  if (!PyTuple_Check(e.sources.ptr())) {
    Message m;
    m << "sources is " << Render(e.sources) << ", not a tuple of ContradictionSource";
    Refuse(m);
  }
  for (py::handle source : e.sources) {
    if (!IsInstance(source, qo::py::Imported(qo::py::ImportName::kPredictionContradictionSource).ptr())) {
      Message m;
      m << "sources holds a " << TypeName(source) << " (" << Render(source) << "), not a ContradictionSource";
      Refuse(m);
    }
  }
  Py_ssize_t n_sources = PyTuple_GET_SIZE(e.sources.ptr());
  // Together with the next test this ties sources to the verdict: OPPOSED needs at least one,
  // while PASSED and NOT_EVALUATED must have none.
  if (opposed && n_sources == 0) {
    RefuseText(
        "verdict is OPPOSED with no source: the whole point of K13 is that a policy can tell weak evidence from "
        "strong, and an opposition naming nothing carries neither provenance nor strength");
  }
  if (!opposed && n_sources > 0) {
    Message m;
    m << "verdict is " << Render(e.verdict.attr("value")) << " while naming " << py::str(py::int_(n_sources))
      << " opposing lesson(s): a source is what OPPOSED means, so this report disagrees with itself";
    Refuse(m);
  }
  if (!PyTuple_Check(e.unevaluated.ptr())) {
    Message m;
    m << "unevaluated is " << Render(e.unevaluated) << ", not a tuple of UnevaluatedLesson";
    Refuse(m);
  }
  for (py::handle lesson : e.unevaluated) {
    if (!IsInstance(lesson, qo::py::Imported(qo::py::ImportName::kPredictionUnevaluatedLesson).ptr())) {
      Message m;
      m << "unevaluated holds a " << TypeName(lesson) << " (" << Render(lesson) << "), not an UnevaluatedLesson";
      Refuse(m);
    }
  }
  Py_ssize_t n_unread = PyTuple_GET_SIZE(e.unevaluated.ptr());
  // PASSED with two unread lessons is refused, whereas OPPOSED with one source and two unread
  // lessons stands: one opposing lesson settles that verdict whatever the rest say.
  if (passed && n_unread > 0) {
    Message m;
    m << "verdict is PASSED while naming " << py::str(py::int_(n_unread))
      << " lesson(s) nothing could read: PASSED is the claim that the whole corpus was compared, and a partly-read "
         "corpus is NOT_EVALUATED";
    Refuse(m);
  }
}

// The strongest source decides. A quarantined and a validated lesson together give STRONG, a
// single unknown one gives WEAK, and a report without sources gives NONE. Unread lessons are not
// consulted.
py::object EvidenceStrengthOf(const ContradictionEvidence& e) {
  py::object strong = Strength("STRONG");
  for (py::handle source : e.sources) {
    // Reading `strength` runs LessonEvidenceStrength on that source's status; identity is a
    // sufficient test because the result is an enumeration member.
    if (py::object(source.attr("strength")).ptr() == strong.ptr()) return strong;
  }
  return Strength(PyTuple_GET_SIZE(e.sources.ptr()) > 0 ? "WEAK" : "NONE");
}


// Lesson strength and contradiction evidence.
void BindLessonStrength(py::module_& m) {
  using py::arg;
  // LessonStatus must already be on the module when this binder runs, since both sets are built
  // from its members.
  py::object lesson_status = m.attr("LessonStatus");
  py::list weak;
  // A new LessonStatus member has to be added to this list or the strong one below; otherwise
  // lesson_evidence_strength refuses it, and so does reading `strength` on a record that holds it.
  for (const char* name : {"QUARANTINED", "NEEDS_REVIEW", "UNKNOWN"}) weak.append(lesson_status.attr(name));
  py::list strong;
  for (const char* name : {"VALIDATED", "CONFIRMED"}) strong.append(lesson_status.attr(name));
  m.attr("_WEAK_LESSON_STATUSES") = py::frozenset(weak);
  m.attr("_STRONG_LESSON_STATUSES") = py::frozenset(strong);
  m.def("lesson_evidence_strength", &LessonEvidenceStrength, arg("status"),
        "WEAK for a quarantined, needs-review or unknown lesson, STRONG for a validated or confirmed one.");
  qo::py::Record<ContradictionSource> source(m, "ContradictionSource", "One lesson that opposes the candidate.");
  source.field("lesson_id", &ContradictionSource::lesson_id,
               "The id of the opposing lesson (non-empty).")
      .field("status", &ContradictionSource::status,
             "The opposing lesson's standing, a LessonStatus.")
      .field("method", &ContradictionSource::method,
             "How the checker found the opposition; free text, not interpreted.")
      .field("reason", &ContradictionSource::reason,
             "Why the lesson opposes the candidate; free text, not interpreted.")
      .field("derived_from", &ContradictionSource::derived_from,
             qo::py::Factory([] { return py::object(py::tuple()); }),
             "The ids of the predictions the opposing lesson was derived from (a tuple).")
      .frozen();
  // A property and not a field, so a caller cannot supply a strength that contradicts the status.
  source.cls().def_property_readonly(
      "strength", [](const ContradictionSource& s) { return LessonEvidenceStrength(s.status); },
      "lesson_evidence_strength of the status, computed on every read.");
  // The 4 matches the fields declared without a default: lesson_id, status, method and reason.
  qo::py::SetRecordSignature(source.cls(), 4);
  // Attaches the check to construction, so a source breaking a rule raises there and does not
  // reach a report.
  qo::py::CheckAfterInit(source.cls(), "ContradictionSource",
                         [](const ContradictionSource& s) { CheckContradictionSource(s); });
  // Written out by hand, so it has to be kept in step with the field order and defaults above.
  qo::py::SetTextSignature(source.cls().attr("__init__"),
                           "self, lesson_id, status, method, reason, derived_from=()");
  qo::py::Record<UnevaluatedLesson> unevaluated(m, "UnevaluatedLesson",
                                                   "One lesson of the corpus the checker could not read.");
  unevaluated.field("lesson_id", &UnevaluatedLesson::lesson_id,
                    "The id of the lesson the checker could not read (non-empty).")
      .field("status", &UnevaluatedLesson::status,
             "That lesson's standing, a LessonStatus.")
      .frozen();
  // Uses the same rule as an opposing source, so a reader can see what went unread: a confirmed
  // lesson shows STRONG, a quarantined one WEAK.
  unevaluated.cls().def_property_readonly(
      "strength", [](const UnevaluatedLesson& u) { return LessonEvidenceStrength(u.status); },
      "The weight the lesson would have carried.");
  // Both fields are required here, hence 2.
  qo::py::SetRecordSignature(unevaluated.cls(), 2);
  qo::py::CheckAfterInit(unevaluated.cls(), "UnevaluatedLesson",
                         [](const UnevaluatedLesson& u) { CheckUnevaluatedLesson(u); });
  qo::py::SetTextSignature(unevaluated.cls().attr("__init__"),
                           "self, lesson_id, status");
  qo::py::Record<ContradictionEvidence> report(m, "ContradictionEvidence",
                                                  "A contradiction checker's report over the lesson corpus.");
  // Only the verdict lacks a default, but a bare OPPOSED is still refused by the check below
  // because its sources would be empty; a bare PASSED or NOT_EVALUATED is accepted.
  report.field("verdict", &ContradictionEvidence::verdict,
               "The ContradictionVerdict over the lesson corpus: passed, opposed or not evaluated.")
      .field("sources", &ContradictionEvidence::sources, qo::py::Factory([] { return py::object(py::tuple()); }),
             "The opposing lessons the verdict rests on, ContradictionSource records in the checker's order.")
      .field("unevaluated", &ContradictionEvidence::unevaluated,
             qo::py::Factory([] { return py::object(py::tuple()); }),
             "The lessons the checker could not read, as UnevaluatedLesson records.")
      .frozen();
  // Computed from the sources at each read, so it follows the statuses they hold and is not part
  // of the constructor.
  report.cls().def_property_readonly("strength", &EvidenceStrengthOf,
                                     "STRONG when a source is strong, else WEAK with sources, NONE without.");
  qo::py::SetRecordSignature(report.cls(), 1);
  // The source and lesson records have run their own checks by now, so this one tests their type
  // and count, not their contents.
  qo::py::CheckAfterInit(report.cls(), "ContradictionEvidence",
                         [](const ContradictionEvidence& e) { CheckContradictionEvidence(e); });
  qo::py::SetTextSignature(report.cls().attr("__init__"),
                           "self, verdict, sources=(), unevaluated=()");
  // Each pair is the member name and its text value. CALIBRATED marks a confidence that has a
  // basis; members such as NO_STORE and INSUFFICIENT_DATA say why one is absent.
  StrEnum(m, "CalibrationBasis",
             {{"NO_RUNTIME", "no_runtime"},
              {"NO_STORE", "no_store"},
              {"NO_MAP", "no_map"},
              {"INSUFFICIENT_DATA", "insufficient_data"},
              {"UNSTATED", "unstated"},
              {"CALIBRATED", "calibrated"},
              {"OTHER", "other"}},
             "Where a calibrated confidence came from, or why there is none.");
  qo::py::TreatInstancesAsPermanent(m.attr("CalibrationBasis"));  // as the origin, for a prior
}

}  // namespace qo::mod::runtime::prediction::contracts
