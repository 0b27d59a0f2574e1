// The read path of quarlo.runtime.prediction.contracts: the stored-row gates, the tables that say
// which fields are gated and which carried, total hydration, the rebuilds through the gates, and
// the reads both stores answer alike (unreadable rows, the due partition, row limits).
//
// Concurrency: needs the GIL; the compiled gate tables are built once at import.
#include "quarlo/runtime/prediction/contract_read_path.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/surface.hpp"
#include "bridge/owned_items.hpp"
#include "bridge/gil_turns.hpp"
#include "quarlo/runtime/prediction/contracts.hpp"
#include "quarlo/runtime/prediction/contract_records.hpp"

namespace qo::mod::runtime::prediction::contracts {
namespace py = pybind11;

// The read path: stored-row gates, the tables that say which fields are gated and which carried,
// and total hydration, which builds a record from exactly its declared fields without running its
// construction check.

[[noreturn]] void RefuseStored(py::handle name, py::handle value, const char* closing) {
  // The message runs "not a " straight into `closing`, so each caller's text has to start with the
  // expected type and then give its reason, as "datetime: every 7.6 rule ..." does.
  Message m;
  m << "stored " << name << " is a " << TypeName(value) << " (" << Render(value) << "), not a " << closing;
  Refuse(m);
}

// None is refused here too, since it is no datetime instance. Naive and aware values both pass:
// one gate sees one field, so whether the fields agree with each other is left to
// RequireComparableDatetimes, which the rebuilds call once every gate has passed.
void StoredDatetime(py::handle name, py::handle value) {
  if (!IsInstance(value, DatetimeClass()))
    RefuseStored(name, value, "datetime: every 7.6 rule is a comparison against it");
}

// None passes as "not declared". For other values the gate reuses RequireOptionalLabel, which is
// given the bare field name, so the record prefix is cut off first: "prediction.reference_class"
// becomes "reference_class".
void StoredLabel(py::handle name, py::handle value) {
  if (value.is_none()) return;
  if (!PyUnicode_Check(name.ptr())) qo::py::RaiseBuiltin(PyExc_TypeError, "name must be str, not " + qo::py::TypeName(name));
  Py_ssize_t length = PyUnicode_GET_LENGTH(name.ptr());
  // The search goes forward and so finds the first dot. A name without one gives -1, and dot + 1
  // is then 0, which keeps the whole name.
  Py_ssize_t dot = PyUnicode_FindChar(name.ptr(), '.', 0, length, -1);
  // -2 is the C API's error result with an exception already set, distinct from -1 for "not
  // found", so it has to be tested before `dot` is used as an index.
  if (dot == -2) throw py::error_already_set();
  RequireOptionalLabel(qo::py::Steal(PyUnicode_Substring(name.ptr(), dot + 1, length)), value);
}

// None means not withdrawn and passes, as does a string of at least one character. Length is the
// whole test, so a reason made of spaces passes too, while "" and 0 are refused.
void StoredReason(py::handle name, py::handle value) {
  if (value.is_none()) return;
  if (PyUnicode_Check(value.ptr()) && PyUnicode_GET_LENGTH(value.ptr()) > 0) return;
  Message m;
  m << "stored " << name << " is " << Render(value)
    << ": `derive_status` decides ABANDONED on `is not None`, so an empty or non-string reason is a terminal row that "
       "never says why it was withdrawn and still counts toward `abandonment_rate`";
  Refuse(m);
}

void StoredSeq(py::handle name, py::handle value) { RequireRowSequence(name, value); }

// The type is the whole test. The rules for a falsifier's own fields run in CheckFalsifier when
// NewFalsifier makes one, and are not repeated when a row is read.
void StoredFalsifier(py::handle name, py::handle value) {
  if (!IsInstance(value, FalsifierClass())) {
    RefuseStored(name, value,
                 "Falsifier: it decides settlement, and membership against anything that is not its validated tuple "
                 "is substring containment");
  }
}

void StoredConfidence(bool optional, py::handle name, py::handle value) {
  if (value.is_none()) {
    if (optional) return;
    Message m;
    m << "stored " << name
      << " is None, and this field has no ABSENT reading: `evidence_order` calls `float()` on it to make 'latest' a "
         "total order and spec 10 averages it, so a NULL column rebuilds into a fully-formed row that every reader "
         "then fails on with a bare TypeError -- below the per-row isolation, and outside PredictionError";
    Refuse(m);
  }
  // Built on the first call that gets this far and released from its owner, so the one string
  // serves later calls and no destructor touches a Python object at process exit.
  static PyObject* why =
      py::str("spec 10 cuts every calibration band on it: a non-number raises TypeError from inside `_stratum_index`, "
              "below the per-row isolation, and one nan makes every mean computed over the band nan")
          .release()
          .ptr();
  // The range test uses the number this call returns and not `value` itself, so it has to come
  // first: it has ruled out non-numbers and nan, and a nan would slip through both comparisons
  // below because each of them is false for it.
  py::object exact = RequireRealFiniteNumber(name, value, why);
  // Strict comparisons keep both ends legal: 0.0 and 1.0 pass, 1.5 is refused because 1.0 < 1.5,
  // and -0.1 because -0.1 < 0.0.
  if (Less(exact, py::float_(0.0)) || Less(py::float_(1.0), exact)) {
    Message m;
    m << "stored " << name << " is " << Render(value)
      << ", outside [0.0, 1.0]: `_stratum_index` has no band for it and silently files it in the nearest one, so the "
         "row lands in a stratum nobody's confidence put it in and both bands then report a rate over the wrong rows";
    Refuse(m);
  }
}

// `enum_cls` must be a type object, since its pointer is compared directly with the value's type.
// The match is exact: a str equal to a member's value has type str and is refused, as is None.
// Turning text into a member has to happen before this gate, through RequireStoredMember or
// HydrateMember.
void StoredMember(py::handle enum_cls, py::handle name, py::handle value) {
  if (Py_TYPE(value.ptr()) == reinterpret_cast<PyTypeObject*>(enum_cls.ptr())) return;
  Message m;
  m << "stored " << name << " is a " << TypeName(value) << " (" << Render(value) << "), not a "
    << py::str(enum_cls.attr("__name__"))
    << ": it is looked up by IDENTITY, and a bare string compares EQUAL to a member while being IDENTICAL to nothing";
  Refuse(m);
}

// The strict conversion: a member comes back as it is, text is looked up by value, and whatever is
// left is refused with the column's name and the list of known values. HydrateMember is the
// lenient counterpart that hands unknown values back.
py::object RequireStoredMember(py::handle enum_cls, py::handle value, py::handle column) {
  if (IsInstance(value, enum_cls.ptr())) return py::reinterpret_borrow<py::object>(value);
  if (PyUnicode_Check(value.ptr())) {
    // An empty result means no member has this text, and control then falls through to the same
    // refusal that a non-string value gets.
    py::object member = LookUp(enum_cls, value);
    if (member) return member;
  }
  Message m;
  m << "stored " << column << " is " << Render(value) << ", which is not a " << py::str(enum_cls.attr("__name__"))
    << "; this build knows " << ValueList(enum_cls)
    << ". The row cannot be reconstructed and nothing derived from it can be trusted, so it is refused rather than "
       "answered with a default -- a value nothing recognises still passes a membership test, which would make an "
       "unreadable row count as a classified one";
  Refuse(m, py::handle(), true);
}

py::object Member(PyObject* enum_cls, const char* name) { return qo::py::Attr(enum_cls, name); }

// Never refuses a value for being unknown: it returns it unchanged, so a caller cannot take the
// result to be a member. For the gated evidence fields StoredMember then rejects such a leftover,
// while a prediction's `origin` is carried and keeps it.
py::object HydrateMember(py::handle enum_cls, py::handle value) {
  // An exact str is no member (members of a str-valued enumeration are instances of the class).
  if (!PyUnicode_CheckExact(value.ptr()) && IsInstance(value, enum_cls.ptr())) {
    return py::reinterpret_borrow<py::object>(value);
  }
  if (PyUnicode_CheckExact(value.ptr())) {
    // The enumeration's own table of members by value, which enum_cls(value) consults first; a text
    // not there goes through the call, which also tries the class's _missing_.
    py::object by_value = qo::py::AttrOr(enum_cls, qo::py::Name("_value2member_map_"), py::none());
    // The table is an internal of Python's enum module, so it is used just when it is there and is
    // a dict. Otherwise the text goes to LookUp below, with the same result at a higher cost.
    if (PyDict_Check(by_value.ptr())) {
      PyObject* member = PyDict_GetItemWithError(by_value.ptr(), value.ptr());
      if (member != nullptr) return py::reinterpret_borrow<py::object>(member);
      // A null result means either "no such key" or an error while hashing or comparing. Without
      // this test a pending exception would be carried into the look-up that follows.
      if (PyErr_Occurred()) throw py::error_already_set();
    }
  }
  if (PyUnicode_Check(value.ptr())) {
    py::object member = LookUp(enum_cls, value);
    if (member) return member;
  }
  return py::reinterpret_borrow<py::object>(value);
}

// Declared field names of a record class, in declared order.
py::tuple DeclaredFields(py::handle cls) { return cls.attr("__match_args__"); }

// "['a', 'b']" of the names sorted by code point.
py::str SortedList(const py::set& names) {
  py::list items(names);
  items.attr("sort")();
  return py::repr(items);
}

// _PARTITIONS: record class -> (gated fields, carried fields).
py::object Partitions() {
  return py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kPredictionPartitions));
}

using Builder = py::object (*)(const py::dict& values);

// Fills a record member by member from (name, member pointer) pairs and wraps it without calling
// any Check function, which is what lets hydration skip the construction check. A name absent from
// `values` raises KeyError, so Hydrate settles the names before it calls a builder.
template <class T>
py::object Build(const py::dict& values, std::initializer_list<std::pair<const char*, py::object T::*>> fields) {
  T record;
  for (const auto& [name, member] : fields) {
    record.*member = qo::py::Steal(PyObject_GetItem(values.ptr(), qo::py::Name(name)));
  }
  return qo::py::NewInstance(std::move(record));
}

// A field added to the record needs a pair here as well. Hydrate compares the row with the class's
// declared names and not with this list, so a member left out would stay a null object in the
// finished instance. The same holds for BuildEvidence and BuildPrior.
py::object BuildPrediction(const py::dict& v) {
  using P = Prediction;
  return Build<P>(v, {{"id", &P::id}, {"tenant", &P::tenant}, {"question", &P::question},
                      {"hypothesis", &P::hypothesis}, {"falsifier", &P::falsifier}, {"assumptions", &P::assumptions},
                      {"basis", &P::basis}, {"stated_confidence", &P::stated_confidence}, {"opens_at", &P::opens_at},
                      {"horizon_at", &P::horizon_at}, {"created_at", &P::created_at}, {"created_by", &P::created_by},
                      {"origin", &P::origin}, {"reference_class", &P::reference_class},
                      {"hypothesis_set", &P::hypothesis_set}, {"prior_at_creation", &P::prior_at_creation},
                      {"abandoned_reason", &P::abandoned_reason}});
}

py::object BuildEvidence(const py::dict& v) {
  using E = Evidence;
  return Build<E>(v, {{"seq", &E::seq}, {"grade", &E::grade}, {"observer", &E::observer},
                      {"source_type", &E::source_type}, {"source_id", &E::source_id}, {"content", &E::content},
                      {"observed_at", &E::observed_at}, {"event_at", &E::event_at}, {"confidence", &E::confidence},
                      {"operation_id", &E::operation_id}, {"error_kind", &E::error_kind}});
}

py::object BuildPrior(const py::dict& v) {
  using C = CalibratedPrior;
  return Build<C>(v, {{"stated", &C::stated}, {"calibrated", &C::calibrated}, {"basis", &C::basis},
                      {"n_settled", &C::n_settled}});
}

// Checks names and not values: the keys must be exactly the declared fields, with none missing and
// none extra. Callers that need the values gated run CheckStored first, as the rebuilds do; the
// hydrate_* functions go straight here.
py::object Hydrate(py::handle cls, const py::dict& values) {
  py::tuple names = DeclaredFields(cls);
  // Equal sizes plus every declared name being present proves the two name sets equal, because
  // dict keys are unique. The usual row is thus accepted without building any set: four keys that
  // include all four names of CalibratedPrior leave no room for a fifth.
  bool exact = PyDict_GET_SIZE(values.ptr()) == PyTuple_GET_SIZE(names.ptr());
  for (Py_ssize_t i = 0; exact && i < PyTuple_GET_SIZE(names.ptr()); ++i) {
    int has = PyDict_Contains(values.ptr(), PyTuple_GET_ITEM(names.ptr(), i));
    if (has < 0) throw py::error_already_set();
    exact = has == 1;
  }
  if (exact) {
    if (cls.ptr() == PredictionClass()) return BuildPrediction(values);
    if (cls.ptr() == EvidenceClass()) return BuildEvidence(values);
    if (cls.ptr() == PriorClass()) return BuildPrior(values);
  }
  // Reached when the names differ or the class is not one of the three records. The sets are built
  // here because the refusal lists both differences, sorted so that the message does not depend on
  // set order.
  py::set declared(names);
  py::set supplied;
  for (auto item : values) qo::py::SetAdd(supplied, item.first);
  py::set missing = declared.attr("__sub__")(supplied);
  py::set unexpected = supplied.attr("__sub__")(declared);
  if (py::len(missing) > 0 || py::len(unexpected) > 0) {
    Message m;
    m << "cannot hydrate " << py::str(cls.attr("__name__")) << ": missing " << SortedList(missing)
      << " and unexpected " << SortedList(unexpected)
      << ". Hydration is TOTAL -- a partial row would build an object whose missing attribute raises from whatever "
         "reads it next, arbitrarily far from the store that produced it";
    Refuse(m);
  }
  if (cls.ptr() == PredictionClass()) return BuildPrediction(values);
  if (cls.ptr() == EvidenceClass()) return BuildEvidence(values);
  if (cls.ptr() == PriorClass()) return BuildPrior(values);
  // The names matched, but no builder exists for this class. That is a caller's mistake and not a
  // bad row, so it is raised as TypeError and not through Refuse.
  Message m;
  m << "cannot hydrate " << py::str(cls.attr("__name__")) << ": it is not a record of the prediction ledger";
  qo::py::Raise(py::handle(PyExc_TypeError), m.Text());
}

// The gates of a record's gated table as C++ calls, in table order, with their qualified names
// made once; they behave exactly as the table's gate objects do.
struct CompiledGate {
  // Both strings are owned references that BindRebuilds releases into the table and nothing gives
  // back, so they stay valid for the life of the process. `field` is the key in a row, and
  // `qualified` is the name that the gates put in their messages.
  PyObject* field;
  PyObject* qualified;
  void (*gate)(py::handle name, py::handle value);
};
// Both tables are null until BindRebuilds fills them, so CheckStored and RebuildPredictionRecord
// may run only after that.
std::vector<CompiledGate>* g_prediction_gates = nullptr;
std::vector<CompiledGate>* g_evidence_gates = nullptr;

// Runs the gates in table order and stops at the first that refuses, so a row with two bad fields
// reports the earlier one. Carried fields and surplus keys are not looked at; Hydrate deals with
// the names.
void CheckStored(py::handle cls, const py::dict& values) {
  py::object tables = Partitions()[cls];  // KeyError for another type
  // The look-up above has let through just the two classes that have tables, so what is not
  // Prediction is Evidence here. A third entry in _PARTITIONS would need its own branch.
  const std::vector<CompiledGate>* gates = cls.ptr() == PredictionClass() ? g_prediction_gates : g_evidence_gates;
  for (const CompiledGate& g : *gates) {
    PyObject* value = PyDict_GetItemWithError(values.ptr(), g.field);
    // An absent gated field raises KeyError with the bare field name. This differs from a field
    // that is present as None, which goes to its gate and may be legal there.
    if (value == nullptr) {
      if (PyErr_Occurred()) throw py::error_already_set();
      qo::py::Raise(py::handle(PyExc_KeyError), py::handle(g.field));
    }
    g.gate(g.qualified, value);
  }
}

py::object Item(const py::dict& values, const char* name) {
  return qo::py::Steal(PyObject_GetItem(values.ptr(), qo::py::Name(name)));
}

// Construction proper: the record is filled, checked and only then wrapped, so a refused falsifier
// never exists as a Python object. Build, on the read path, leaves that check out.
py::object NewFalsifier(py::object comparator, py::object expected_outcome, py::object tolerance,
                        py::object required_source_types) {
  Falsifier f{std::move(comparator), std::move(expected_outcome), std::move(tolerance),
              std::move(required_source_types)};
  CheckFalsifier(f);
  return qo::py::NewInstance(std::move(f));
}

py::object NewBasisRef(py::object source_type, py::object source_id) {
  BasisRef b{std::move(source_type), std::move(source_id)};
  CheckBasisRef(b);
  return qo::py::NewInstance(std::move(b));
}

// The order matters. The gates first establish that the three timestamps are datetimes, then they
// are checked against each other, and last Hydrate checks the full set of names. A missing gated
// field therefore surfaces as CheckStored's KeyError, and a missing carried one as Hydrate's
// refusal.
py::object RebuildPrediction(const py::kwargs& row) {
  const py::dict& values = row;
  CheckStored(PredictionClass(), values);
  auto name = [](const char* text) { return py::reinterpret_borrow<py::str>(qo::py::Name(text)); };
  RequireComparableDatetimes({{name("prediction.opens_at"), Item(values, "opens_at")},
                              {name("prediction.horizon_at"), Item(values, "horizon_at")},
                              {name("prediction.created_at"), Item(values, "created_at")}});
  return Hydrate(PredictionClass(), values);
}

// The same gates and timestamp check as RebuildPrediction, for a caller that already holds a
// filled struct. There are no names to check, so Hydrate is not involved. The record is taken by
// value because it is moved into the new instance at the end.
py::object RebuildPredictionRecord(Prediction record) {
  using P = Prediction;
  // The record's member behind each gate of the table, found once by the gate's field name.
  static const std::vector<py::object P::*>* members = [] {
    const std::pair<const char*, py::object P::*> fields[] = {
        {"id", &P::id}, {"tenant", &P::tenant}, {"question", &P::question}, {"hypothesis", &P::hypothesis},
        {"falsifier", &P::falsifier}, {"assumptions", &P::assumptions}, {"basis", &P::basis},
        {"stated_confidence", &P::stated_confidence}, {"opens_at", &P::opens_at}, {"horizon_at", &P::horizon_at},
        {"created_at", &P::created_at}, {"created_by", &P::created_by}, {"origin", &P::origin},
        {"reference_class", &P::reference_class}, {"hypothesis_set", &P::hypothesis_set},
        {"prior_at_creation", &P::prior_at_creation}, {"abandoned_reason", &P::abandoned_reason}};
    auto* out = new std::vector<py::object P::*>();
    // The result is parallel to g_prediction_gates: entry i is the member that gate i reads. It is
    // computed on the first call and kept, so the gate table must be complete by then and must not
    // change afterwards.
    for (const CompiledGate& g : *g_prediction_gates) {
      py::object P::*member = nullptr;
      for (const auto& [name, m] : fields) {
        if (PyUnicode_CompareWithASCIIString(g.field, name) == 0) member = m;
      }
      // A gated field with no pair in the list above stops the rebuild here instead of going
      // unchecked. An exception leaves the static uninitialised, so the next call tries again.
      if (member == nullptr) qo::py::Raise(py::handle(PyExc_KeyError), py::handle(g.field));
      out->push_back(member);
    }
    return out;
  }();
  for (size_t i = 0; i < members->size(); ++i) {
    const CompiledGate& g = (*g_prediction_gates)[i];
    g.gate(g.qualified, record.*(*members)[i]);
  }
  auto name = [](const char* text) { return py::reinterpret_borrow<py::str>(qo::py::Name(text)); };
  RequireComparableDatetimes({{name("prediction.opens_at"), record.opens_at},
                              {name("prediction.horizon_at"), record.horizon_at},
                              {name("prediction.created_at"), record.created_at}});
  return qo::py::NewInstance(std::move(record));
}

// Follows RebuildPrediction's sequence with evidence's two timestamps: gates, then the comparison
// of observed_at with event_at, then the names.
py::object RebuildEvidence(const py::kwargs& row) {
  const py::dict& values = row;
  CheckStored(EvidenceClass(), values);
  RequireComparableDatetimes({{py::str("evidence.observed_at"), Item(values, "observed_at")},
                              {py::str("evidence.event_at"), Item(values, "event_at")}});
  return Hydrate(EvidenceClass(), values);
}

// Each declared field must stand in exactly one table. With declared a, b, c, gated a and carried
// a, d, the refusal lists b and c as unclassified, d as unknown and a as on both sides.
void RequireTotalPartition(py::handle cls, py::handle gated, py::handle carried) {
  py::set declared(DeclaredFields(cls));
  // Iterating a mapping yields its keys, so the tables themselves can be passed in and their gates
  // and notes play no part.
  py::set gated_names(py::reinterpret_borrow<py::object>(gated));
  py::set carried_names(py::reinterpret_borrow<py::object>(carried));
  py::set named = gated_names.attr("__or__")(carried_names);
  py::set overlap = gated_names.attr("__and__")(carried_names);
  py::set unclassified = declared.attr("__sub__")(named);
  py::set unknown = named.attr("__sub__")(declared);
  if (py::len(unclassified) == 0 && py::len(unknown) == 0 && py::len(overlap) == 0) return;
  Message m;
  m << py::str(cls.attr("__name__")) << " fields are not classified for the read path: unclassified "
    << SortedList(unclassified) << ", unknown " << SortedList(unknown) << ", on both sides " << SortedList(overlap)
    << ". Every field is GATED (something computes with it, so a value it cannot compute with makes the row "
       "unreadable) or CARRIED (nothing does). Enumerating one side is what makes the other fail open.";
  Refuse(m);
}

// A gated entry is a (gate, note) pair and a carried entry is the note alone, so the gated side is
// unpacked and its gate dropped. Both results are new dicts, which a caller may change without
// touching the read-only tables. A class without tables raises KeyError.
py::tuple StoredFieldPartition(py::handle cls) {
  py::object tables = Partitions()[cls];
  py::dict gated_notes;
  for (auto item : py::dict(tables[py::int_(0)])) {
    gated_notes[item.first] = py::reinterpret_borrow<py::tuple>(item.second)[1];
  }
  return py::make_tuple(gated_notes, py::dict(tables[py::int_(1)]));
}

// Unreadable rows, the due partition and row limits: the list reads both stores answer alike.


constexpr const char* kDueBefore = "the `before` this read was asked about";

py::tuple ChronologicalKey(py::handle value) {
  PyObject* utcoffset = qo::py::Once([&] { return py::object(py::handle(DatetimeClass()).attr("utcoffset")); }).ptr();
  py::object offset = py::reinterpret_borrow<py::object>(utcoffset)(value);
  // False sorts before True, and tuples of different kinds are decided by that first element, so
  // Python never orders a naive datetime against an aware one, which would raise TypeError. A
  // naive 2030 gives (False, ...) and comes before an aware 2020 with (True, ...).
  return py::make_tuple(py::bool_(!offset.is_none()), value);
}

void RequireDueBefore(py::handle value) { RequireComparableDatetimes({{py::str(kDueBefore), value}}); }

// `before` is inclusive. With a bound of 12:00, horizons of 12:00, 09:00 and 13:00 give the rows
// for 09:00 and 12:00 in that order, and the row for 13:00 appears in neither list. A row whose
// horizon cannot be compared is set aside with its error, so one bad row does not fail the read.
py::tuple PartitionDue(py::handle rows, py::handle before) {
  // The bound is checked before any row is read, so a bad bound raises to the caller. Were it left
  // to the loop, every row would be reported as unreadable for a fault that is the caller's.
  RequireDueBefore(before);
  bool before_aware = Aware(before);
  // Every due horizon passed the comparability check against `before`, so all are of its kind and
  // their chronological keys order exactly as the horizons themselves.
  std::vector<std::pair<py::object, py::object>> due;
  py::list unreadable;
  py::handle unreadable_cls = UnreadableClass();
  // A ledger's rows may be many: threads waiting for the GIL are let have it as they are read and
  // sorted (the sort orders this call's own vector).
  qo::py::GilTurns turns;
  for (py::handle row : rows) {
    turns.Step();
    // A row of the record class itself is read without attribute look-ups.
    const Prediction* record = RecordOf<Prediction>(row, PredictionClass());
    // A row that was already marked unreadable goes through as it is and keeps its first error,
    // instead of being wrapped a second time.
    if (record == nullptr && IsInstance(row, UnreadableClass())) {
      unreadable.append(row);
      continue;
    }
    py::object horizon = record != nullptr ? record->horizon_at : py::object(row.attr("horizon_at"));
    // The common case: the right type and the same kind as the bound, so the row is settled
    // without composing a name for an error. What fails this test goes to the full check below for
    // its typed refusal.
    if (IsInstance(horizon, DatetimeClass()) && Aware(horizon) == before_aware) {
      if (NotLater(horizon, before)) due.emplace_back(horizon, py::reinterpret_borrow<py::object>(row));
      continue;
    }
    Message name;
    name << "prediction " << Render(row.attr("id")) << " horizon_at";
    try {
      RequireComparableDatetimes({{name.Text(), horizon}, {py::str(kDueBefore), before}});
    } catch (py::error_already_set& e) {
      // Just the typed refusal is turned into an unreadable row. Anything else, such as an
      // interrupt or a memory error, goes on to the caller.
      if (!e.matches(PredictionErrorClass())) throw;
      // Stores the exception instance next to the row, so the reader of the list can see why the
      // row was set aside.
      unreadable.append(unreadable_cls(row, e.value()));
      continue;
    }
    if (NotLater(horizon, before)) due.emplace_back(horizon, py::reinterpret_borrow<py::object>(row));
  }
  // Stability is part of the result: rows with equal horizons stay in the order in which they were
  // given.
  std::stable_sort(due.begin(), due.end(), [&](const auto& a, const auto& b) {
    turns.Step();
    return Less(a.first, b.first);
  });
  py::list due_rows;
  for (const auto& entry : due) {
    turns.Step();
    due_rows.append(entry.second);
  }
  return py::make_tuple(due_rows, unreadable);
}

// None means no bound and 0 means no rows, so both are legal and distinct. `why` is the caller's
// own reason, placed in either refusal.
void RequireRowLimit(py::handle name, py::handle limit, py::handle why) {
  if (limit.is_none()) return;
  // bool is a subclass of int in Python and would satisfy the second test, so it has to be singled
  // out first.
  if (PyBool_Check(limit.ptr()) || !PyLong_Check(limit.ptr())) {
    Message m = IsA(name, limit);
    m << "), not an int or None: " << why
      << ". `True` is inside the numeric tower, so a bool would silently mean a bound of one, and anything else "
         "reaches `rows[:limit]` as a bare TypeError. Pass None for every row, 0 for none";
    Refuse(m);
  }
  // The comparison is made on the exact number and not on `limit`, because an int subclass may
  // define its own ordering.
  if (Less(ExactNumber(limit), py::int_(0))) {
    Message m;
    m << name << "=" << Render(limit) << " is not a maximum: " << why << ". Pass None for every row, 0 for none";
    Refuse(m);
  }
}

// Unreadable rows come first so that a cut takes readable ones before them: [r1, u1, r2, u2] with
// a limit of 3 gives [u1, u2, r1]. Order within each group is kept. `rows` is walked twice and
// must therefore be a container, since a one-shot iterator would be empty on the second pass.
py::list TruncateRows(py::handle rows, py::handle limit) {
  RequireRowLimit(py::str("limit"), limit,
                  py::str("a negative bound slices from the END, which drops exactly the unreadable rows this function "
                          "orders first"));
  py::list out;
  // A ledger's rows may be many: threads waiting for the GIL are let in as they are read.
  qo::py::GilTurns turns;
  for (py::handle row : rows) {
    turns.Step();
    if (IsInstance(row, UnreadableClass())) out.append(row);
  }
  for (py::handle row : rows) {
    turns.Step();
    if (!IsInstance(row, UnreadableClass())) out.append(row);
  }
  if (limit.is_none()) return out;
  py::object exact = ExactNumber(limit);
  Py_ssize_t n = PyLong_AsSsize_t(exact.ptr());  // own number: the limit, an exact int by now
  // -1 is the conversion's error mark. Negative limits have been refused above, so the error here
  // means that the number is too large, and it must be cleared before returning a normal result.
  if (n == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return out;  // a bound beyond any list's length
  }
  if (n >= PyList_GET_SIZE(out.ptr())) return out;
  return qo::py::Steal<py::list>(PyList_GetSlice(out.ptr(), 0, n));
}


// The read path, part one: the stored-row gates.
void BindStoredGates(py::module_& m) {
  using py::arg;
  m.def(
      "require_stored_member",
      [](py::object enum_cls, py::object value, py::object column) {
        return RequireStoredMember(enum_cls, value, column);
      },
      arg("enum_cls"), arg("value"), py::kw_only(), arg("column"),
      "The member for a stored member or its text; refuses anything else, naming the column.");
  m.def("hydrate_member", &HydrateMember, arg("enum_cls"), arg("value"),
        "The member for a stored member or its text; any other value unchanged.");
  m.def(
      "_stored_datetime", [](py::object name, py::object value) { StoredDatetime(name, value); }, arg("name"),
      arg("value"));
  m.def(
      "_stored_label", [](py::object name, py::object value) { StoredLabel(name, value); }, arg("name"),
      arg("value"));
  m.def(
      "_stored_reason", [](py::object name, py::object value) { StoredReason(name, value); }, arg("name"),
      arg("value"));
  m.def(
      "_stored_seq", [](py::object name, py::object value) { StoredSeq(name, value); }, arg("name"), arg("value"));
  m.def(
      "_stored_falsifier", [](py::object name, py::object value) { StoredFalsifier(name, value); }, arg("name"),
      arg("value"));
  m.def(
      "_stored_confidence",
      [](bool optional) {
        // Each call makes a separate function object that carries its own copy of the flag.
        // BindFieldTables makes two: one for predictions that lets None through, and one for
        // evidence that does not.
        return py::cpp_function([optional](py::object name, py::object value) {
          StoredConfidence(optional, name, value);
        }, arg("name"), arg("value"));
      },
      py::kw_only(), arg("optional"), "A new gate for a stored confidence; `optional` lets None through.");
  m.def(
      "_stored_member",
      [](py::object enum_cls) {
        // The capture holds a reference to the class, so it stays alive as long as the gate does.
        // StoredMember itself takes just a borrowed handle.
        return py::cpp_function([enum_cls](py::object name, py::object value) {
          StoredMember(enum_cls, name, value);
        }, arg("name"), arg("value"));
      },
      arg("enum_cls"), "A new gate accepting only members of enum_cls.");
}

// The read path, part two: the tables that classify every field as gated or carried, which the
// module refuses to load without. Answers _PARTITIONS's dict.
py::dict BindFieldTables(py::module_& m) {
  using py::arg;
  // Read from the module by name, so the enumerations must already be registered on `m`. The same
  // goes for Prediction and Evidence further down and for the gates from BindStoredGates.
  py::object grade = m.attr("EvidenceGrade");
  py::object kind = m.attr("PredictionErrorKind");
  auto entry = [&m](const char* gate, const char* note) { return py::make_tuple(m.attr(gate), note); };
  py::handle proxy = qo::py::Imported(qo::py::ImportName::kTypesMappingProxyType);
  // The order of insertion is significant: BindRebuilds compares it with the compiled gates and
  // fails the import on a difference. A new gated field goes at the same position in both.
  py::dict prediction_gated;
  prediction_gated["stated_confidence"] = py::make_tuple(
      m.attr("_stored_confidence")(py::arg("optional") = true),
      "spec 10 buckets every calibration band on it, and None is the UNSTATED stratum rather than a missing value");
  prediction_gated["opens_at"] = entry("_stored_datetime", "the left edge of the 7.6 window");
  prediction_gated["horizon_at"] =
      entry("_stored_datetime", "compared with the clock by `derive_status` and with `before` by due()");
  prediction_gated["created_at"] = entry("_stored_datetime", "the sort key of every namespace read");
  prediction_gated["reference_class"] =
      entry("_stored_label",
            "8.3 layer 2 counts DISTINCT values of it, and `len({...})` needs it hashable and needs `None` to be the "
            "only spelling of 'not declared'");
  prediction_gated["hypothesis_set"] = entry(
      "_stored_label", "`_hypothesis_set_rate` groups by it, so an unhashable value raises out of the whole tenant's "
                       "report");
  prediction_gated["abandoned_reason"] =
      entry("_stored_reason", "`derive_status` decides ABANDONED on `is not None`");
  prediction_gated["falsifier"] =
      entry("_stored_falsifier", "`usable_evidence` matches against `required_source_types`");
  // Carried entries have a note and no gate. Moving a field between the two dicts also means
  // adding or removing its compiled gate, while a field put in both or in neither is refused at
  // the end of this function.
  py::dict prediction_carried;
  prediction_carried["id"] =
      "an opaque handle; printed, keyed and compared for equality only. It is a dict KEY in "
      "`InMemoryPredictionStore`, which is what made the WRITE gate necessary -- an unhashable id escaped `put()` as a "
      "bare TypeError";
  prediction_carried["tenant"] =
      "compared for equality with the namespace by LessonGate, never parsed. The write gate is what keeps that "
      "comparison from depending on which store answered: the column is TEXT NOT NULL, so `None` was a row one store "
      "kept and the other refused";
  prediction_carried["question"] =
      "displayed verbatim, never parsed (3.5); the write gate is about its TYPE and never about what it says";
  prediction_carried["hypothesis"] = "displayed verbatim, never parsed (3.5)";
  prediction_carried["created_by"] =
      "compared for equality with `evidence.observer` by 7.3, so a value nothing matches simply reports "
      "self_observed=False -- but TEXT affinity made that equality store-dependent until the write gate landed";
  prediction_carried["origin"] =
      "carried and never compared -- see `hydrate_member`. Gating it on the way out would make a row that one build "
      "wrote and another build does not know unreadable, for a field no rule reads";
  prediction_carried["assumptions"] =
      "nothing in this package reads an assumption; the write gate is what keeps the two stores agreeing about its "
      "shape";
  prediction_carried["basis"] =
      "rebuilt through `BasisRef.__init__`, and the CONTAINER is deliberately not re-checked: `_hydrate` names the "
      "empty-basis row that would otherwise become unwithdrawable";
  prediction_carried["prior_at_creation"] =
      "copied onto the view unchanged; `calibration_basis` is stamped independently, so nothing decides on "
      "`prior.basis`";
  // As with predictions, the order here has to match the compiled evidence gates.
  py::dict evidence_gated;
  evidence_gated["seq"] = entry("_stored_seq", "the row identity `after_seq` addresses");
  evidence_gated["grade"] = py::make_tuple(m.attr("_stored_member")(grade),
                                           "`_GRADE_RANK` is a dict lookup that settles predictions");
  evidence_gated["error_kind"] = py::make_tuple(
      m.attr("_stored_member")(kind),
      "`UNCLASSIFIED_KINDS` is a membership test, so an unrecognised value counts as CLASSIFIED in 8.3 layer 2's "
      "quorum");
  evidence_gated["observed_at"] = entry(
      "_stored_datetime", "`settlement_time` is a `min` over it, and 8.3 layer 4 dates a settlement by it");
  evidence_gated["event_at"] = entry("_stored_datetime", "7.6's window test compares it");
  evidence_gated["confidence"] = py::make_tuple(
      m.attr("_stored_confidence")(py::arg("optional") = false),
      "`evidence_order` calls `float()` on it to make 'latest' total, and the column is REAL NOT NULL -- there is no "
      "ABSENT reading");
  py::dict evidence_carried;
  evidence_carried["observer"] = "compared for equality with `created_by` by 7.3 only";
  evidence_carried["source_type"] =
      "matched by equality against `required_source_types`; a value that matches nothing is reported through "
      "`unusable_evidence_count` rather than silently settling anything. That equality is why the write gate is not "
      "cosmetic -- with ('123',) required, source_type=123 settled on disk and was unusable in memory";
  evidence_carried["source_id"] = "provenance, displayed and never parsed (3.5)";
  evidence_carried["content"] =
      "the observation verbatim; handed to a comparator, which is injected and owns its own parsing (spec C6)";
  evidence_carried["operation_id"] =
      "7.7's dedup key, compared for equality and stringified as a tie-break discriminator. A dict KEY in "
      "`InMemoryPredictionStore`, so an unhashable one escaped `append_evidence` untyped";
  // A mapping proxy is a read-only view, so Python code that reaches these tables through the
  // module cannot assign to them and make them differ from the compiled gates.
  m.attr("_PREDICTION_GATED") = proxy(prediction_gated);
  m.attr("_PREDICTION_CARRIED") = proxy(prediction_carried);
  m.attr("_EVIDENCE_GATED") = proxy(evidence_gated);
  m.attr("_EVIDENCE_CARRIED") = proxy(evidence_carried);
  py::dict partitions;
  partitions[m.attr("Prediction")] = py::make_tuple(m.attr("_PREDICTION_GATED"), m.attr("_PREDICTION_CARRIED"));
  partitions[m.attr("Evidence")] = py::make_tuple(m.attr("_EVIDENCE_GATED"), m.attr("_EVIDENCE_CARRIED"));
  m.attr("_PARTITIONS") = proxy(partitions);
  m.def("_require_total_partition", &RequireTotalPartition, arg("cls"), arg("gated"), arg("carried"),
        "Refuses tables that do not classify every declared field of cls exactly once.");
  // The module does not load unless the read path classifies every field.
  for (auto item : partitions) {
    py::tuple tables = py::reinterpret_borrow<py::tuple>(item.second);
    RequireTotalPartition(item.first, tables[0], tables[1]);
  }
  return partitions;
}

// The read path, part three: the gates as C++ calls for the rebuilds, hydration and the rebuilds.
void BindRebuilds(py::module_& m, const py::dict& partitions) {
  using py::arg;
  // The same gates as C++ calls for the rebuilds.
  using Gate = void (*)(py::handle, py::handle);
  // Joins prefix and field once per gate, for instance "evidence." and "seq" into "evidence.seq".
  // The prefix must end in its dot, because StoredLabel recovers the field name from what follows
  // the first one. The vector and its strings are kept for the life of the process.
  auto compile = [](const char* prefix, std::initializer_list<std::pair<const char*, Gate>> gates) {
    auto* out = new std::vector<CompiledGate>();
    for (const auto& [field, gate] : gates) {
      out->push_back({py::str(field).release().ptr(), py::str(std::string(prefix) + field).release().ptr(), gate});
    }
    return out;
  };
  // Gates are plain function pointers, so the ones that need an extra argument are wrapped in
  // lambdas without captures: `true` here lets a prediction's confidence be None, as the Python
  // table does with optional=True.
  g_prediction_gates = compile(
      "prediction.",
      {{"stated_confidence", [](py::handle n, py::handle v) { StoredConfidence(true, n, v); }},
       {"opens_at", &StoredDatetime},
       {"horizon_at", &StoredDatetime},
       {"created_at", &StoredDatetime},
       {"reference_class", &StoredLabel},
       {"hypothesis_set", &StoredLabel},
       {"abandoned_reason", &StoredReason},
       {"falsifier", &StoredFalsifier}});
  g_evidence_gates = compile(
      "evidence.",
      {{"seq", &StoredSeq},
       {"grade", [](py::handle n, py::handle v) { StoredMember(GradeClass(), n, v); }},
       {"error_kind", [](py::handle n, py::handle v) { StoredMember(ErrorKindClass(), n, v); }},
       {"observed_at", &StoredDatetime},
       {"event_at", &StoredDatetime},
       {"confidence", [](py::handle n, py::handle v) { StoredConfidence(false, n, v); }}});
  for (auto item : qo::py::DictPairs(partitions)) {
    const auto* gates = item.first.ptr() == PredictionClass() ? g_prediction_gates : g_evidence_gates;
    py::list order;
    for (const auto& g : *gates) order.append(py::handle(g.field));
    // Listing a dict gives its keys in insertion order, so this compares both the names and their
    // sequence. Which function stands behind a name is not compared, so a change to a field's gate
    // must be made in the Python table and in the compiled one.
    if (!order.equal(py::list(py::dict(py::reinterpret_borrow<py::tuple>(item.second)[0])))) {
      throw std::logic_error("prediction read path: compiled gates disagree with the gated table");
    }
  }
  m.def("stored_field_partition", &StoredFieldPartition, arg("cls"),
        "(gated field -> note, carried field -> note), fresh mappings.");
  m.def(
      "_check_stored", [](py::object cls, py::dict values) { CheckStored(cls, values); }, arg("cls"),
      arg("values"));
  m.def("_hydrate", &Hydrate, arg("cls"), arg("values"),
        "A record of cls from exactly its declared fields, without its construction check.");
  m.def(
      "hydrate_prediction", [](py::kwargs row) { return Hydrate(PredictionClass(), py::dict(row)); },
      "A Prediction from a stored row, checking only the names.");
  m.def(
      "hydrate_prior", [](py::kwargs row) { return Hydrate(PriorClass(), py::dict(row)); },
      "A CalibratedPrior from a stored row, checking only the names.");
  m.def(
      "hydrate_evidence", [](py::kwargs row) { return Hydrate(EvidenceClass(), py::dict(row)); },
      "An Evidence from a stored row, checking only the names.");
  m.def("rebuild_prediction", &RebuildPrediction, "A Prediction rebuilt from a stored row through its read gates.");
  m.def("rebuild_evidence", &RebuildEvidence, "An Evidence rebuilt from a stored row through its read gates.");

  qo::py::Record<UnreadablePrediction> unreadable(
      m, "UnreadablePrediction", "A stored prediction that cannot be read, and the error that says why.");
  // PartitionDue calls this class with the row first and the error second, which is the order in
  // which the fields are declared here.
  unreadable.field("prediction", &UnreadablePrediction::prediction,
                   "The stored prediction as far as it could be read: the record itself, or a placeholder built from the row.")
      .field("error", &UnreadablePrediction::error,
             "The typed PredictionError saying why it is unreadable.")
      .frozen();
}

// The read path: gates, tables, hydration.
void BindReadPath(py::module_& m) {
  // The gates come first because BindFieldTables fetches them from the module by name. Its dict
  // then goes to BindRebuilds, which checks the compiled gates against it.
  BindStoredGates(m);
  BindRebuilds(m, BindFieldTables(m));
}

// Due partition and row limits.
void BindDueRows(py::module_& m) {
  using py::arg;
  m.def("chronological_key", &ChronologicalKey, arg("value"),
        "(aware, value): sorts naive timestamps before aware ones without comparing the two kinds.");
  // The same text names the bound in RequireDueBefore's refusal and in the errors that
  // PartitionDue attaches to rows, so it is kept in one constant.
  m.attr("_DUE_BEFORE") = py::str(kDueBefore);
  m.def("require_due_before", &RequireDueBefore, arg("value"), "Refuses a due read's bound that is no datetime.");
  m.def("partition_due", &PartitionDue, arg("rows"), arg("before"),
        "(due predictions earliest horizon first, unreadable rows in input order).");
  m.def(
      "require_row_limit",
      [](py::object name, py::object limit, py::object why) { RequireRowLimit(name, limit, why); }, arg("name"),
      arg("limit"), py::kw_only(), arg("why"), "Refuses a row limit that is not None or a non-negative int.");
  m.def("truncate_rows", &TruncateRows, arg("rows"), arg("limit"),
        "The rows with the unreadable ones first, cut to at most `limit`.");
}

}  // namespace qo::mod::runtime::prediction::contracts
