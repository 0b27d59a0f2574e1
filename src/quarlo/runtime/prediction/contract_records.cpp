// The records of quarlo.runtime.prediction.contracts (Falsifier, CalibratedPrior, Window, BasisRef,
// Evidence, Prediction) and their construction checks, which refuse a bad field with a message
// naming the field, the value and the reason, and put a normal form in place where one is due.
//
// Concurrency: needs the GIL.
#include "quarlo/runtime/prediction/contract_records.hpp"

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

// Records. Fields are Python objects: the records keep what they were given (an int tolerance
// stays an int, a str subclass stays itself) except where the construction check puts a normal form
// in its place, which it does before the record is handed out.

bool Less(py::handle a, py::handle b) {
  // PyObject_RichCompareBool answers 1, 0 or -1, and -1 means a Python exception is already set,
  // so it is rethrown rather than read as false. A nan compares false both ways, so the range
  // tests built on Less cannot catch one. They depend on the number gate having run first.
  int lt = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_LT);
  if (lt < 0) throw py::error_already_set();
  return lt == 1;
}

// Answers true for str and bytes as well, because Python counts both as sequences. Callers that
// want a container of items must therefore turn text away before asking this.
bool IsSequence(py::handle value) {
  // The built-in sequences are registered with the ABC; asking it costs a Python-level check per call.
  if (PyTuple_CheckExact(value.ptr()) || PyList_CheckExact(value.ptr())) return true;
  // Reached by subclasses of tuple and list too, since the shortcut above takes exact types only.
  PyObject* sequence = qo::py::Imported(qo::py::ImportName::kCollectionsAbcSequence).ptr();
  // The instance check can run Python code and fail. A negative result carries a pending exception
  // that has to leave as a C++ throw, not be folded into "no".
  int is = PyObject_IsInstance(value.ptr(), sequence);
  if (is < 0) throw py::error_already_set();
  return is == 1;
}

// The construction check of a falsifier; replaces required_source_types by its tuple.
void CheckFalsifier(Falsifier& f) {
  // Plain ASCII text takes the short way. The two Python strings for the refusal are built only
  // when the quick test says no, which also happens for legal non-ASCII text, and RequireText then
  // decides.
  if (!PlainAsciiText(f.comparator)) {
    RequireText(py::str("falsifier.comparator"), f.comparator,
                py::str("`self.comparator in _NUMERIC_COMPARATORS` is a frozenset membership test and `resolve()` "
                        "looks it up by name in a registry, so an unhashable one raises an untyped TypeError out of "
                        "this constructor"));
  }
  // PyUnicode_GET_LENGTH does not verify that it was given a str, so this line must stay below the
  // text check.
  if (PyUnicode_GET_LENGTH(f.comparator.ptr()) == 0) RefuseText("falsifier.comparator must be named");
  if (!PlainAsciiText(f.expected_outcome)) {
    RequireText(py::str("falsifier.expected_outcome"), f.expected_outcome,
                py::str("every built-in comparator either compares it as an opaque string or parses it with "
                        "`_parse_finite_number`, and 8.2 makes it the statement that decides what would falsify this"));
  }
  if (PyUnicode_GET_LENGTH(f.expected_outcome.ptr()) == 0) {
    RefuseText("falsifier.expected_outcome must be non-empty");
  }
  // A borrowed handle to whatever the field holds now. It owns nothing, so it must not be used
  // once the field has been replaced further down.
  py::handle types = f.required_source_types;
  // Has to precede IsSequence, which would accept a str. "web" would then pass the member loop as
  // the three one-letter types 'w', 'e' and 'b'.
  if (PyUnicode_Check(types.ptr()) || PyBytes_Check(types.ptr())) {
    Message m;
    m << "falsifier.required_source_types is a string (" << Render(types)
      << "), not a tuple of strings: membership would be SUBSTRING containment, so any source_type contained in it "
         "\xe2\x80\x94 including the empty one \xe2\x80\x94 would settle the prediction. Pass a one-element tuple.";
    Refuse(m);
  }
  if (!IsSequence(types)) {
    Message m = IsA(py::str("falsifier.required_source_types"), types);
    m << "), not a sequence of strings: a truthy non-sequence passes an emptiness check and is then never iterated "
         "by anything, so it declares nothing about what would settle this";
    Refuse(m);
  }
  // This also catches a caller who leaves the argument out: the field's default is an empty tuple,
  // so omitting it ends in this refusal rather than in a falsifier without source types.
  if (py::len(types) == 0) {
    RefuseText(
        "falsifier.required_source_types is empty: the caller has not said what kind of observation would settle "
        "this");
  }
  // Walks the object through Python's iteration protocol, so a sequence that is neither tuple nor
  // list works too. Only type and emptiness are tested, so duplicate members pass and are kept.
  for (py::handle member : types) {
    if (!PyUnicode_Check(member.ptr())) {
      Message m;
      m << "falsifier.required_source_types member " << Render(member) << " is a " << TypeName(member)
        << ", not a string: it can never equal an Evidence.source_type, so it silently narrows the gate";
      Refuse(m);
    }
    // The length is read only after the str test above, for the same reason as with the
    // comparator.
    if (PyUnicode_GET_LENGTH(member.ptr()) == 0) {
      RefuseText(
          "falsifier.required_source_types contains an empty member: an empty string equals no source_type this "
          "package will accept, and reintroduces the settles-against-anything hole one level down");
    }
  }
  // Done after the member loop, so refusals speak of the object the caller passed. Storing a tuple
  // also means that appending to the original list later does not change the record.
  f.required_source_types = CoerceContainer(types);
  // None skips the numeric checks here. Whether None is acceptable depends on the comparator and
  // is settled at the end of the function.
  if (!f.tolerance.is_none()) {
    py::object exact = RequireRealFiniteNumber(
        py::str("falsifier.tolerance"), f.tolerance,
        py::str("it is compared with `abs(error) <= tolerance`. A non-number fails inside a read rather than at the "
                "construction that introduced it; an infinite tolerance calls EVERY observation correct and can "
                "never be falsified; a nan one calls every observation incorrect, including an exact match"));
    // Zero passes and -0.5 is refused. The comparison uses the checked number, while the message
    // shows the field as given. The field itself is not rewritten, so a tolerance of 2 stays the
    // int 2.
    if (Less(exact, py::float_(0.0))) {
      Message m;
      m << "falsifier.tolerance " << Render(f.tolerance)
        << " is negative: `abs(error) <= tolerance` can then never hold, so the falsifier answers INCORRECT on an "
           "exact match. Zero is the tolerance that means 'exactly this number'";
      Refuse(m);
    }
  }
  // The lookup hashes the comparator, which can raise for a str subclass with its own hash, hence
  // the separate negative case below.
  int numeric =
      PySet_Contains(qo::py::Imported(qo::py::ImportName::kPredictionNumericComparators).ptr(), f.comparator.ptr());
  if (numeric < 0) throw py::error_already_set();
  // The rule runs one way only: a comparator in the numeric set needs a tolerance, but a tolerance
  // given with another comparator is accepted.
  if (numeric == 1 && f.tolerance.is_none()) {
    Message m;
    m << "comparator " << Render(f.comparator) << " requires a tolerance";
    Refuse(m);
  }
}

// A probability field of a prior: a real finite number in [0.0, 1.0], stored as a float.
void CheckProbability(py::object& field, const char* name, const char* why, const char* range_reason) {
  // None is a legal value meaning no figure, and it is left in place without conversion.
  if (field.is_none()) return;
  py::object exact = RequireRealFiniteNumber(py::str(name), field, py::str(why));
  // Both bounds are allowed, since neither Less(0.0, 0.0) nor Less(1.0, 1.0) holds. A value of 1.2
  // fails through the second test and -0.1 through the first.
  if (Less(exact, py::float_(0.0)) || Less(py::float_(1.0), exact)) {
    Message m;
    m << name << " " << Render(field) << " outside [0.0, 1.0]: " << range_reason;
    Refuse(m);
  }
  // The field changes type here: an int 1 is stored as 1.0. This comes after the range check, so
  // the refusal can still show the value the caller wrote.
  field = qo::py::Steal(PyNumber_Float(exact.ptr()));  // own number: a real checked above
}

// Writes back `basis`, `stated` and `calibrated`, but only inspects `n_settled`. The fields are
// taken in order and the first bad one throws, so a record with several mistakes reports just one
// of them.
void CheckCalibratedPrior(CalibratedPrior& p) {
  // The result of CoerceMember has to be assigned back, because it, and not the argument, is the
  // value the record should carry.
  p.basis = CoerceMember(
      CalibrationBasisClass(), p.basis, py::str("calibrated_prior.basis"),
      py::str("it is written to the durable store as a bare string and rebuilt on the way back, so a value that is "
              "not a member is a row that can be written and never read -- and the read that fails is a "
              "namespace-wide one, which takes list(), due() and the abandon() that would have cleared it down with "
              "it, for every sibling row too"));
  CheckProbability(p.stated, "calibrated_prior.stated",
                   "it is a probability spec 10 compares against a measured base rate, and a non-number fails inside "
                   "a report rather than at the construction that introduced it",
                   "it is a probability, and a prior outside the unit interval makes every calibration error computed "
                   "from it a number with no reading");
  CheckProbability(p.calibrated, "calibrated_prior.calibrated",
                   "it is the measured base rate spec 10 replaces the stated prior with, and one nan makes every mean "
                   "computed over its band nan",
                   "it is a probability measured from settled predictions, and a rate outside the unit interval is "
                   "one no count of settlements could have produced");
  py::handle n = p.n_settled;
  // bool is a subclass of int in Python, so PyLong_Check alone would let True through as a count
  // of 1. The bool test has to come first.
  if (PyBool_Check(n.ptr()) || !PyLong_Check(n.ptr())) {
    Message m = IsA(py::str("calibrated_prior.n_settled"), n);
    m << "), not an int: it is how many settled predictions this prior was measured over, and spec 10 compares it "
         "against the calibration_min_n floor";
    Refuse(m);
  }
  // Zero is a legal count, for a prior with no settled predictions behind it, and -1 is refused.
  // ExactNumber is used for the comparison only; the object stored stays the one given.
  if (Less(ExactNumber(n), py::int_(0))) {
    Message m;
    m << "calibrated_prior.n_settled " << Render(n)
      << " is negative: a count of settled predictions below zero is under every floor it is compared against, so "
         "it reports insufficient_data for a reason that cannot be true";
    Refuse(m);
  }
}

// Instances of subclasses count as well. As in IsSequence, an exception raised during the check is
// passed on and not taken for a plain no.
bool IsInstance(py::handle value, PyObject* cls) {
  int is = PyObject_IsInstance(value.ptr(), cls);
  if (is < 0) throw py::error_already_set();
  return is == 1;
}

// Checks that the value is text and says nothing about its length. Fields that must also be
// non-empty call RefuseIfEmpty afterwards, so a field without that second call may be an empty
// string.
void RequireNamedText(py::handle value, const char* name, const char* why) {
  if (PlainAsciiText(value)) return;
  RequireText(py::str(name), value, py::str(why));
}

// Expects a value already known to be a str, because the length is read without a type check. Only
// length zero is refused; a text made of a single space passes.
void RefuseIfEmpty(py::handle text, const char* message) {
  if (PyUnicode_GET_LENGTH(text.ptr()) == 0) RefuseText(message);
}

// A value in [0.0, 1.0] checked by the number gate, as a float; `prefix` opens the range message.
py::object UnitFloat(py::handle value, const char* name, const char* why, const char* prefix) {
  // Differs from CheckProbability in two ways: it returns the float instead of writing the field,
  // and it has no pass for None. A caller with an optional field must test for None itself, as
  // CheckPrediction does for stated_confidence.
  py::object exact = RequireRealFiniteNumber(py::str(name), value, py::str(why));
  // The bounds are inclusive, so 0 and 1 pass and come back as 0.0 and 1.0, while 1.01 is refused.
  if (Less(exact, py::float_(0.0)) || Less(py::float_(1.0), exact)) {
    Message m;
    m << prefix << " " << Render(exact) << " outside [0.0, 1.0]";
    Refuse(m);
  }
  return qo::py::Steal(PyNumber_Float(exact.ptr()));  // own number: a real checked above
}

// Takes the record as const because nothing is normalised: both texts stay the objects the caller
// gave.
void CheckBasisRef(const BasisRef& b) {
  RequireNamedText(b.source_type, "basis_ref.source_type",
                   "a caller-declared basis that is not even a string is not a declaration this package can trust");
  RefuseIfEmpty(b.source_type,
                "basis_ref.source_type must be non-empty: an empty string declares nothing, and 5.4.2 requires the "
                "caller to state SOMETHING this prediction stands on");
  RequireNamedText(b.source_id, "basis_ref.source_id", "it identifies which record the prediction stands on");
  RefuseIfEmpty(b.source_id,
                "basis_ref.source_id must be non-empty: a source_type with no source_id does not identify which "
                "record the prediction stands on");
}

// Rewrites `grade`, `error_kind` and `confidence`; the other fields are checked and kept as given.
// The type checks on the two times must come before they are compared at the end.
void CheckEvidence(Evidence& e) {
  e.grade = CoerceMember(
      GradeClass(), e.grade, py::str("evidence.grade"),
      py::str("`_GRADE_RANK` is a dict lookup keyed on the member, so a value that is not one raises KeyError from "
              "inside `settles` -- and it is stored first, which makes every later read of that prediction fail"));
  e.error_kind = CoerceMember(
      ErrorKindClass(), e.error_kind, py::str("evidence.error_kind"),
      py::str("`UNCLASSIFIED_KINDS` is a membership test, so a value that is not a member does not fail there -- it "
              "silently counts as CLASSIFIED and can satisfy LessonGate layer 2's anti-poisoning quorum, while making "
              "the row itself unreadable from the durable store"));
  // The same check guards WithSeq, so a copy that is given a new seq meets the rule applied at
  // construction.
  RequireRowSequence(py::str("evidence.seq"), e.seq);
  RequireNamedText(e.observer, "evidence.observer",
                   "7.3's self-observation report is the equality `prediction.created_by == evidence.observer`, and "
                   "the column is TEXT, so a non-string makes that comparison depend on WHICH STORE answered: memory "
                   "keeps 123 and sqlite hands back '123'");
  RefuseIfEmpty(e.observer, "evidence.observer must be non-empty");
  RequireNamedText(e.source_type, "evidence.source_type",
                   "it is matched by EQUALITY against falsifier.required_source_types, and the column is TEXT -- so "
                   "with ('123',) required, source_type=123 settles the prediction in the durable store and is "
                   "unusable in the in-memory one");
  RefuseIfEmpty(e.source_type,
                "evidence.source_type must be non-empty: it is matched against falsifier.required_source_types to "
                "decide whether this evidence may settle anything, and an empty string is the other end of the "
                "substring hole that guard closes");
  // No emptiness check follows for `source_id` or for `content`, so both may be empty here. This
  // differs from BasisRef, where an empty source_id is refused.
  RequireNamedText(e.source_id, "evidence.source_id",
                   "provenance the engine never parses (3.5), carried into a TEXT column whose affinity rewrites a "
                   "non-string -- so the two stores hand back different provenance for one write");
  RequireNamedText(e.content, "evidence.content",
                   "7.5 stores the observation VERBATIM and a comparator parses it, so a value the durable store "
                   "stringifies and the in-memory one does not is one verdict on disk and another in memory -- the "
                   "engine still holds no opinion about what it SAYS (3.5)");
  RequireNamedText(e.operation_id, "evidence.operation_id",
                   "7.7's dedup key. `InMemoryPredictionStore` uses it as a DICT KEY, so an unhashable one escapes "
                   "`append_evidence` as a bare TypeError -- untyped, outside PredictionError -- while the column is "
                   "TEXT, so 7 and '7' are one operation in the durable store and two in memory");
  RefuseIfEmpty(e.operation_id,
                "evidence.operation_id must be non-empty: only the caller knows whether two observations are one "
                "event");
  // The returned float replaces the field, so a confidence given as the int 1 is held as 1.0.
  e.confidence = UnitFloat(e.confidence, "evidence.confidence",
                           "`evidence_order` calls `float()` on it to make 'latest' a total order, and spec 10 "
                           "averages it",
                           "evidence.confidence");
  // Must run before the comparison below. Python raises TypeError when a datetime with a time zone
  // is ordered against one without, and Less would pass that on as a bare error naming no field.
  RequireComparableDatetimes(
      {{py::str("evidence.observed_at"), e.observed_at}, {py::str("evidence.event_at"), e.event_at}});
  // Equal times pass: an event at 12:00 observed at 12:00 is accepted, while an event at 12:01
  // observed at 12:00 is refused.
  if (Less(e.observed_at, e.event_at)) {
    Message m;
    m << "evidence.event_at (" << Render(e.event_at) << ") is later than evidence.observed_at ("
      << Render(e.observed_at)
      << "): observed_at is stamped from the runtime's clock, so this claims an observer saw a state nobody has "
         "reached yet. Evidence about a moment inside the window is recorded when that moment arrives, not before it";
    Refuse(m);
  }
}

// The opening of a refusal of a string given where a sequence is wanted.
bool IsTextLike(py::handle value) { return PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()); }

// The order of the checks decides which mistake is reported when there are several.
// `stated_confidence`, `origin`, `basis` and `assumptions` are written back in normal form, and
// the remaining fields keep the objects given. Nested records are tested by type only, since their
// own construction has already checked their contents.
void CheckPrediction(Prediction& p) {
  // Of the five texts checked from here on, only `created_by` must be non-empty.
  RequireNamedText(p.id, "prediction.id",
                   "it is the store's KEY -- `InMemoryPredictionStore` files rows in a dict, so an unhashable id "
                   "escapes `put()` as a bare TypeError -- and the column is TEXT, so 123 is filed under 123 in "
                   "memory and under '123' on disk");
  RequireNamedText(p.tenant, "prediction.tenant",
                   "it is the isolation axis `LessonGate` compares against the namespace, and the column is TEXT NOT "
                   "NULL: `None` is a row the in-memory store keeps and the durable one refuses, and 123 is a row "
                   "that is NATIVE to its namespace in one store and FOREIGN in the other");
  RequireNamedText(p.question, "prediction.question",
                   "carried into a TEXT column whose affinity rewrites a non-string, so the two stores hand back "
                   "different prose for one write. Nothing here forms an opinion about what it SAYS (3.5) -- `''` is "
                   "still a legal question");
  RequireNamedText(p.hypothesis, "prediction.hypothesis",
                   "the same TEXT column, the same 3.5 limit, as `question`");
  RequireNamedText(p.created_by, "prediction.created_by",
                   "7.3's self-observation report is the equality `prediction.created_by == evidence.observer`, and "
                   "TEXT affinity makes that comparison depend on which store answered");
  RefuseIfEmpty(p.created_by, "prediction.created_by must be non-empty: 7.3's report is only as strong as the string");
  // None means that no confidence was stated, and it must be kept out of UnitFloat, which handles
  // numbers only.
  if (!p.stated_confidence.is_none()) {
    p.stated_confidence = UnitFloat(p.stated_confidence, "prediction.stated_confidence",
                                    "spec 10 cuts every calibration band on it, and one nan makes every mean "
                                    "computed over the band nan",
                                    "stated_confidence");
  }
  // Both None and an instance of a CalibratedPrior subclass get past this test.
  if (!p.prior_at_creation.is_none() && !IsInstance(p.prior_at_creation, PriorClass())) {
    Message m = IsA(py::str("prediction.prior_at_creation"), p.prior_at_creation);
    m << "), not a CalibratedPrior or None: CalibratedPrior is where `stated`, `calibrated`, `basis` and `n_settled` "
         "are checked, so a value that never passes through it leaves spec 10's prior enforced nowhere";
    Refuse(m);
  }
  RequireOptionalLabel(py::str("reference_class"), p.reference_class);
  RequireOptionalLabel(py::str("hypothesis_set"), p.hypothesis_set);
  p.origin = CoerceMember(
      OriginClass(), p.origin, py::str("prediction.origin"),
      py::str("it is written to the durable store as a bare string and rebuilt through PredictionOrigin() on the way "
              "back, so a value that is not a member is a row that can be written and never read -- and the read "
              "that fails is a namespace-wide one, which takes list(), due(), get() and the abandon() that would "
              "have cleared it down with it"));
  // All three times go in together because the comparisons below cross between them: horizon with
  // opening, then creation with horizon. One time that cannot be ordered against the others would
  // make Less throw.
  RequireComparableDatetimes({{py::str("prediction.opens_at"), p.opens_at},
                              {py::str("prediction.horizon_at"), p.horizon_at},
                              {py::str("prediction.created_at"), p.created_at}});
  // Equality is allowed: a window that opens and closes at 12:00 still contains that one moment,
  // because both bounds are inclusive.
  if (Less(p.horizon_at, p.opens_at)) RefuseText("horizon_at precedes opens_at: the window is empty");
  // Written as "not created before horizon" so that equality is refused too. With created_at
  // 10:00, a horizon of 10:00 fails and 10:01 passes. `opens_at` is not compared with created_at,
  // so a window may open before the prediction is made.
  if (!Less(p.created_at, p.horizon_at)) {
    Message m;
    m << "horizon_at (" << Render(p.horizon_at) << ") is not after created_at (" << Render(p.created_at)
      << "): a prediction whose horizon has already arrived when it is made was never at risk, and its outcome is a "
         "retrodiction rather than a prediction. It would settle from an already-known outcome and be counted in "
         "accuracy as if it had been at risk";
    Refuse(m);
  }
  if (!IsInstance(p.falsifier, FalsifierClass())) {
    Message m = IsA(py::str("prediction.falsifier"), p.falsifier);
    m << "), not a Falsifier: Falsifier is where the comparator is required to be named, expected_outcome non-empty, "
         "required_source_types a real tuple of non-empty strings and tolerance real and finite, so an object that "
         "never passes through it leaves 8.2 enforced nowhere";
    Refuse(m);
  }
  // The same check as in StampAbandoned, so a reason given at construction and one added later
  // meet the same rule.
  if (!p.abandoned_reason.is_none()) RequireAbandonReason(py::str("prediction.abandoned_reason"), p.abandoned_reason);
  // Borrowed from the field, so valid only until `p.basis` is replaced after the member loop.
  py::handle basis = p.basis;
  // Text is singled out before IsSequence, which would accept it. The reported length shows the
  // effect: "abc" would be read as 3 separate sources.
  if (IsTextLike(basis)) {
    Message m;
    m << "prediction.basis is a string (" << Render(basis) << "), not a sequence of BasisRef: it would iterate to "
      << py::str(py::int_(py::len(basis)))
      << " single characters, each of which the caller never meant as a source. Pass a one-element tuple.";
    Refuse(m);
  }
  if (!IsSequence(basis)) {
    Message m = IsA(py::str("prediction.basis"), basis);
    m << "), not a sequence of BasisRef: a truthy non-sequence passes an emptiness check and is then never iterated "
         "by anything, so it declares nothing at all";
    Refuse(m);
  }
  // Unlike `assumptions`, which may be empty, at least one basis is required.
  if (py::len(basis) == 0) {
    RefuseText(
        "prediction.basis is empty: a prediction with no declared basis is a guess, not a hypothesis -- give it at "
        "least one BasisRef naming what it stands on");
  }
  // Each member is checked before the container is converted, so a refusal leaves the field as it
  // was given.
  for (py::handle member : basis) {
    if (!IsInstance(member, BasisRefClass())) {
      Message m;
      m << "prediction.basis member " << Render(member) << " is a " << TypeName(member)
        << ", not a BasisRef: BasisRef is where source_type and source_id are checked to be non-empty strings, so a "
           "member that never passes through it leaves 5.4.2 enforced on the container and nowhere else";
      Refuse(m);
    }
  }
  // From here on the record holds its own tuple, and later changes to a list the caller passed do
  // not reach it.
  p.basis = CoerceContainer(basis);
  py::handle assumptions = p.assumptions;
  // The conversion inside this branch serves the message alone, to show what the string would turn
  // into: "ab" gives the two items 'a' and 'b'. The field is not changed.
  if (IsTextLike(assumptions)) {
    Message m;
    m << "prediction.assumptions is a string (" << Render(assumptions)
      << "), not a sequence of assumptions: a durable store round-trips it to " << Render(CoerceContainer(assumptions))
      << ", one assumption per character, while an in-memory one keeps the string. Pass a one-element tuple.";
    Refuse(m);
  }
  if (!IsSequence(assumptions)) {
    Message m = IsA(py::str("prediction.assumptions"), assumptions);
    m << "), not a sequence of strings";
    Refuse(m);
  }
  // An empty sequence skips the loop and is legal. Members only have to be strings, so an empty
  // one passes here, in contrast to the falsifier's source types.
  for (py::handle member : assumptions) {
    if (!PyUnicode_Check(member.ptr())) {
      Message m;
      m << "prediction.assumptions member " << Render(member) << " is a " << TypeName(member)
        << ", not a string: it is written to a durable store as JSON, so a value json cannot serialise is a "
           "prediction one store accepts and the other refuses with a bare TypeError";
      Refuse(m);
    }
  }
  // Both the type check and the member loop must lie behind this line, because the conversion is
  // where the record's final value is fixed.
  p.assumptions = CoerceContainer(assumptions);
}

// The withdrawn copy of a prediction: every field shared, the reason as given, no check re-run.
py::object StampAbandoned(py::handle prediction, py::handle reason) {
  // The reason is checked before anything is copied, so a refused reason costs no copy, and the
  // prediction passed in is not modified in either case.
  RequireAbandonReason(py::str("abandon() reason"), reason);
  py::object copy = prediction.attr("__copy__")();
  // Writes straight into the C++ value, which goes round the frozen Python attributes. That is
  // acceptable only because the copy has not been handed to anyone yet. The borrow takes a
  // reference of its own, so the record keeps the reason alive.
  copy.cast<Prediction&>().abandoned_reason = py::reinterpret_borrow<py::object>(reason);
  // Has to follow the assignment, since it is the newly stored value that decides whether tracking
  // is needed.
  qo::py::TrackIfReferring(copy);  // a text subclass is an object the collector tracks
  return copy;
}

// A copy of an evidence record with `seq` replaced; any int is a valid seq, so nothing is re-checked.
py::object WithSeq(py::handle evidence, py::handle seq) {
  // `seq` is the one field that differs from the source record, so it is the only one that needs
  // checking again.
  RequireRowSequence(py::str("evidence.seq"), seq);
  py::object copy = evidence.attr("__copy__")();
  // As in StampAbandoned, the frozen record is written through its C++ reference while it is still
  // private to this function.
  copy.cast<Evidence&>().seq = py::reinterpret_borrow<py::object>(seq);
  qo::py::TrackIfReferring(copy);  // an int subclass is an object the collector tracks
  return copy;
}


// Records.
void BindRecords(py::module_& m) {
  using py::arg;
  // Read from the module, so PredictionErrorKind must already be defined there when BindRecords
  // runs; otherwise this attribute lookup raises. It supplies the default of Evidence.error_kind
  // and the text shown for it.
  py::object kind = m.attr("PredictionErrorKind");
  qo::py::Record<Falsifier> falsifier(m, "Falsifier",
                                         "What would settle a prediction and how the settling observation is judged.");
  // `required_source_types` has a default although CheckFalsifier refuses an empty value. Leaving
  // it out therefore produces that check's explanation instead of a complaint about a missing
  // argument.
  falsifier.field("comparator", &Falsifier::comparator,
                  "The name of the comparator that judges the settling evidence (non-empty).")
      .field("expected_outcome", &Falsifier::expected_outcome,
             "The outcome predicted, as the comparator reads it (non-empty).")
      .field("tolerance", &Falsifier::tolerance, qo::py::kNone,
             "How far a numeric observation's measured error may be from zero and still match; None for none.")
      .field("required_source_types", &Falsifier::required_source_types,
             qo::py::Factory([] { return py::object(py::tuple()); }),
             "The evidence source types that may settle the prediction, as a tuple in the given order.")
      .frozen()
      .untracked_while_atomic();
  // The check normalises fields of the value it is handed, which the new instance owns and no one
  // else has seen yet.
  qo::py::SetRecordSignature(falsifier.cls(), 2);
  qo::py::CheckAfterInit(falsifier.cls(), "Falsifier",
                         [](const Falsifier& f) { CheckFalsifier(const_cast<Falsifier&>(f)); });
  // Written by hand, so a change to the fields, their order or their defaults has to be repeated
  // here. The same holds for the other records' signatures.
  qo::py::SetTextSignature(falsifier.cls().attr("__init__"),
                           "self, comparator, expected_outcome, tolerance=None, required_source_types=()");
  qo::py::Record<CalibratedPrior> prior(m, "CalibratedPrior",
                                           "The prior known when a prediction was made, and its calibration.");
  // None of the four fields has a default, so a caller without figures must pass None for `stated`
  // and `calibrated` explicitly.
  prior.field("stated", &CalibratedPrior::stated,
              "The probability the maker stated, a float in [0, 1], or None.")
      .field("calibrated", &CalibratedPrior::calibrated,
             "The base rate measured from already settled predictions, a float in [0, 1], or None.")
      .field("basis", &CalibratedPrior::basis,
             "The CalibrationBasis: why `calibrated` is or is not available.")
      .field("n_settled", &CalibratedPrior::n_settled,
             "How many settled predictions the calibrated figure was measured over (an int, at least 0).")
      .frozen()
      .untracked_while_atomic();
  // In each call of this function here, the number equals the count of fields declared without a
  // default: 4 for this record, and 2 for Falsifier, where two more have defaults. Adding or
  // removing a required field means changing it as well.
  qo::py::SetRecordSignature(prior.cls(), 4);
  qo::py::CheckAfterInit(prior.cls(), "CalibratedPrior", [](const CalibratedPrior& p) {
    CheckCalibratedPrior(const_cast<CalibratedPrior&>(p));
  });
  qo::py::SetTextSignature(prior.cls().attr("__init__"),
                           "self, stated, calibrated, basis, n_settled");
  // No construction check is attached, so a Window built directly takes its bounds as given. The
  // order of the bounds is enforced in CheckPrediction, for the times a prediction holds.
  qo::py::Record<Window> window(m, "Window", "The settlement window of a prediction; both bounds inclusive.");
  window.field("opens_at", &Window::opens_at, "The first moment at which evidence can settle the prediction (inclusive).")
      .field("horizon_at", &Window::horizon_at, "The last moment at which evidence can settle the prediction (inclusive).")
      .frozen();
  qo::py::Record<BasisRef> basis_ref(m, "BasisRef", "One record a prediction stands on.");
  basis_ref.field("source_type", &BasisRef::source_type,
                  "The kind of record the prediction stands on (non-empty).")
      .field("source_id", &BasisRef::source_id,
             "The id of that record (non-empty).")
      .frozen()
      .untracked_while_atomic();
  qo::py::SetRecordSignature(basis_ref.cls(), 2);
  // No const_cast is needed here, unlike for the other checked records, because CheckBasisRef only
  // reads.
  qo::py::CheckAfterInit(basis_ref.cls(), "BasisRef", [](const BasisRef& b) { CheckBasisRef(b); });
  qo::py::SetTextSignature(basis_ref.cls().attr("__init__"),
                           "self, source_type, source_id");

  qo::py::Record<Evidence> evidence(m, "Evidence", "One observation in a prediction's evidence ledger.");
  evidence.field("seq", &Evidence::seq,
                 "The row's place in its prediction's evidence ledger: what after_seq cursors address and evidence order sorts on first.")
      .field("grade", &Evidence::grade,
             "How strongly the observation bears on the prediction, an EvidenceGrade; only a settling grade can settle it.")
      .field("observer", &Evidence::observer,
             "Who observed (non-empty); equal to the prediction's created_by, it marks the evidence self-observed.")
      .field("source_type", &Evidence::source_type,
             "The kind of source; usable only when it is one of the falsifier's required_source_types (non-empty).")
      .field("source_id", &Evidence::source_id,
             "The source's id, for provenance; displayed, never parsed.")
      .field("content", &Evidence::content,
             "The observation verbatim, handed to the comparator to parse.")
      .field("observed_at", &Evidence::observed_at,
             "When the observation was recorded; a settlement is dated by its earliest settling evidence.")
      .field("event_at", &Evidence::event_at,
             "The moment the observation is about, tested against the window; not after observed_at.")
      .field("confidence", &Evidence::confidence,
             "The observer's confidence, a float in [0, 1]; averaged by calibration.")
      .field("operation_id", &Evidence::operation_id,
             "The de-duplication key: observations written under one operation id are one event (non-empty).")
      .field("error_kind", &Evidence::error_kind, py::object(kind.attr("UNKNOWN")),
             "The PredictionErrorKind the observation carries; the prediction's error kind comes from it.")
      .frozen();
  qo::py::SetRecordSignature(evidence.cls(), 10);
  // The cast away from const is needed because CheckEvidence stores the coerced members and the
  // float confidence in the new record.
  qo::py::CheckAfterInit(evidence.cls(), "Evidence",
                         [](const Evidence& e) { CheckEvidence(const_cast<Evidence&>(e)); });
  // The shown default of error_kind is derived from the enum member itself, so it follows the
  // value used in the field declaration above.
  qo::py::SetTextSignature(evidence.cls().attr("__init__"),
                           "self, seq, grade, observer, source_type, source_id, content, observed_at, event_at, confidence, "
                           "operation_id, error_kind=" + qo::py::SignatureDefault(kind.attr("UNKNOWN")));

  qo::py::Record<Prediction> prediction(m, "Prediction", "One entry of the prediction ledger.");
  prediction.field("id", &Prediction::id,
                   "The prediction's id, its key within the tenant's namespace.")
      .field("tenant", &Prediction::tenant,
             "The tenant the prediction belongs to.")
      .field("question", &Prediction::question,
             "The question asked.")
      .field("hypothesis", &Prediction::hypothesis,
             "The claim made in answer.")
      .field("falsifier", &Prediction::falsifier,
             "The Falsifier: what would settle the prediction and how the settling evidence is judged.")
      .field("assumptions", &Prediction::assumptions,
             "The assumptions the claim rests on, a tuple of texts (may be empty).")
      .field("basis", &Prediction::basis,
             "The records the prediction stands on, a non-empty tuple of BasisRef.")
      .field("stated_confidence", &Prediction::stated_confidence,
             "The maker's confidence in the claim, a float in [0, 1], or None when none was stated.")
      .field("opens_at", &Prediction::opens_at,
             "When the settlement window opens (may be before created_at).")
      .field("horizon_at", &Prediction::horizon_at,
             "When the settlement window closes: not before opens_at and strictly after created_at.")
      .field("created_at", &Prediction::created_at,
             "When the prediction was made.")
      .field("created_by", &Prediction::created_by,
             "Who made the prediction (non-empty); evidence observed by the same party is self-observed.")
      .field("origin", &Prediction::origin,
             "How the prediction was made, a PredictionOrigin.")
      .field("reference_class", &Prediction::reference_class, qo::py::kNone,
             "An opaque label grouping predictions in reports; None when none was declared.")
      .field("hypothesis_set", &Prediction::hypothesis_set, qo::py::kNone,
             "An opaque label naming the set of rival hypotheses the prediction belongs to; None when none.")
      .field("prior_at_creation", &Prediction::prior_at_creation, qo::py::kNone,
             "The CalibratedPrior known when the prediction was made, or None.")
      .field("abandoned_reason", &Prediction::abandoned_reason, qo::py::kNone,
             "Why the prediction was withdrawn; None while it is not abandoned.")
      .frozen()
      .untracked_while_atomic();
  // Built from the two stored times on each read, so two reads give two distinct objects sharing
  // the same datetimes. Code that compares windows by identity will not find them equal.
  prediction.cls().def_property_readonly(
      "window", [](const Prediction& p) { return Window{p.opens_at, p.horizon_at}; },
      "A new Window of the prediction's opens_at and horizon_at on every read.");
  // Matches the 13 fields from `id` to `origin`; the four after them default to None.
  qo::py::SetRecordSignature(prediction.cls(), 13);
  qo::py::CheckAfterInit(prediction.cls(), "Prediction",
                         [](const Prediction& p) { CheckPrediction(const_cast<Prediction&>(p)); });
  qo::py::SetTextSignature(prediction.cls().attr("__init__"),
                           "self, id, tenant, question, hypothesis, falsifier, assumptions, basis, stated_confidence, opens_at, horizon_at, created_at, created_by, origin, reference_class=None, hypothesis_set=None, prior_at_creation=None, abandoned_reason=None");
  // Takes plain objects, so the binding itself does not test for a Prediction. A wrong argument
  // fails inside StampAbandoned, at the `__copy__` call or at the cast, after the reason has been
  // checked.
  m.def(
      "stamp_abandoned", [](py::object p, py::object reason) { return StampAbandoned(p, reason); },
      arg("prediction"), arg("reason"), "The withdrawn copy of a prediction, carrying the reason as given.");
}

}  // namespace qo::mod::runtime::prediction::contracts
