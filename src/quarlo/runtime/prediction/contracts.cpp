// quarlo.runtime.prediction.contracts: the prediction ledger's vocabulary. The value gates that
// refuse a bad value where it enters, with a message naming the field, the value and the reason;
// the ledger's string enumerations with the evidence-grade ranks; and member coercion. The module's
// other parts have files of their own (a .cpp with its .hpp):
//   contracts.cpp             the value gates, the enumerations and grade ranks, member coercion,
//                             and the bind function, which calls each part's own binding
//   contract_records          the records and their construction checks
//   contract_settlement       the settlement primitives, the comparison outcome, the prediction view
//   contract_contradiction    the contradiction evidence and the lesson-strength rule
//   contract_read_path        the stored-row gates, hydration, the reads both stores answer alike
// contracts.hpp is what the other modules of the package call of all of them.
//
// Every gate follows CPython's own reading of a value: a bool is an int, subclasses of str, int,
// float and datetime pass as their base type, and length, strip, encoding, index and float
// conversions are those of the base type, so a subclass's overrides never change an outcome.
// Messages are built from Python text, so a value whose repr holds any code point is rendered
// verbatim.
//
// Concurrency: every function runs on the caller's thread with the GIL held; module state is
// built once at import and only read afterwards.
#include <datetime.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/gil_turns.hpp"
#include "bridge/names.hpp"
#include "bridge/surface.hpp"
#include "quarlo/runtime/prediction/contracts.hpp"
#include "quarlo/runtime/prediction/contract_contradiction.hpp"
#include "quarlo/runtime/prediction/contract_read_path.hpp"
#include "quarlo/runtime/prediction/contract_records.hpp"
#include "quarlo/runtime/prediction/contract_settlement.hpp"

namespace qo::mod::runtime::prediction::contracts {
namespace py = pybind11;

// The rank at which a grade settles; set once at import.
long g_settling_rank = 0;



constexpr const char* kLabelStorableWhy =
    "it is an opaque label written to a TEXT column and grouped by, so a value no UTF-8 store can encode is a "
    "stratum one store reports and the other refuses the whole row for";
constexpr const char* kLabelHashableWhy =
    "it is an opaque label the engine only ever GROUPS by, and `distinct_reference_classes` groups with a set -- so "
    "one unhashable label raises out of the whole tenant's report";
constexpr const char* kReasonStorableWhy =
    "it is the only record of WHY a row was withdrawn and it is written to a TEXT column, so a value no UTF-8 store "
    "can encode makes the withdrawal itself unstorable";


// Raises PredictionValidationError with `message`. A cause is recorded as `raise ... from cause`
// would; `suppress` hides any context as `raise ... from None` would.
[[noreturn]] void Refuse(const Message& message, py::handle cause, bool suppress) {
  py::object exc = py::reinterpret_borrow<py::object>(ValidationErrorClass())(message.Text());
  if (cause) {
    PyException_SetCause(exc.ptr(), cause.inc_ref().ptr());
    PyException_SetContext(exc.ptr(), cause.inc_ref().ptr());
  } else if (suppress) {
    py::setattr(exc, "__suppress_context__", py::bool_(true));
  }
  qo::py::ThrowException(exc);
}

[[noreturn]] void RefuseText(const char* text) {
  Message m;
  m << text;
  Refuse(m);
}

// The simple name of a type, as type.__name__ reads.
py::str TypeName(py::handle value) {
  return qo::py::Steal<py::str>(PyType_GetName(Py_TYPE(value.ptr())));
}

// int.bit_length of an int, whatever its subclass says.
py::object BitLength(py::handle integer) {
  PyObject* method = qo::py::Once([&] {
    return py::object(py::handle(reinterpret_cast<PyObject*>(&PyLong_Type)).attr("bit_length"));
  }).ptr();
  return py::reinterpret_borrow<py::object>(method)(integer);
}

// Takes the pending Python error; rethrows it unless it is an ordinary error.
py::object FetchOrdinary() {
  py::object err = qo::py::FetchException();
  if (!qo::py::IsOrdinary(err)) qo::py::ThrowException(err);
  return err;
}

py::str Render(py::handle value) {
  PyObject* text = PyObject_Repr(value.ptr());
  if (text != nullptr) {
    // A message shows a line of it, however long the repr.
    if (PyUnicode_GET_LENGTH(text) <= 200) return py::reinterpret_steal<py::str>(text);
    py::object whole = py::reinterpret_steal<py::object>(text);
    py::str head = qo::py::Steal<py::str>(PyUnicode_Substring(text, 0, 197));
    return qo::py::Steal<py::str>(PyUnicode_Concat(head.ptr(), py::str("...").ptr()));
  }
  py::object err = FetchOrdinary();
  Message m;
  m << "<unrenderable " << TypeName(value) << ": ";
  if (PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr())) {
    m << py::str(BitLength(value)) << " bits wide, ";
  }
  m << "repr() raised " << TypeName(err) << ">";
  return m.Text();
}

py::object ExactNumber(py::handle value) {
  PyObject* out = nullptr;
  if (PyLong_Check(value.ptr())) {
    out = PyLong_Type.tp_as_number->nb_index(value.ptr());
  } else if (PyFloat_Check(value.ptr())) {
    out = PyFloat_Type.tp_as_number->nb_float(value.ptr());
  } else {
    Message m;
    m << "expected an int or a float, got " << TypeName(value);
    qo::py::Raise(py::handle(PyExc_TypeError), m.Text());
  }
  if (out == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(out);
}

// The opening every "is a <type> (<value>)" message shares.
Message IsA(py::handle name, py::handle value) {
  Message m;
  m << name << " is a " << TypeName(value) << " (" << Render(value);
  return m;
}

// An exact str of ASCII characters passes every text gate: it encodes to UTF-8 and hashes. Checked
// first, so that the gates build their messages only for the values they may refuse.
bool PlainAsciiText(py::handle value) { return PyUnicode_CheckExact(value.ptr()) && PyUnicode_IS_ASCII(value.ptr()); }

void RequireStorableText(py::handle name, py::handle value, py::handle why) {
  if (PyUnicode_Check(value.ptr()) && PyUnicode_IS_ASCII(value.ptr())) return;  // ASCII always encodes
  PyObject* encoded = PyUnicode_AsEncodedString(value.ptr(), "utf-8", "strict");
  if (encoded != nullptr) {
    Py_DECREF(encoded);
    return;
  }
  if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw py::error_already_set();
  py::object err = qo::py::FetchException();
  Message m;
  m << name << " is a str the durable store cannot hold (" << Render(value)
    << "): " << py::str(err.attr("reason")) << ". " << why
    << ". It is a str, so the type gate passes it, and an in-memory store keeps it while SQLite's text binding raises "
       "an untyped UnicodeEncodeError -- one input, two stores, two answers. `json.loads` produces a lone surrogate "
       "from an ordinary payload; re-encode with errors='replace' at the boundary that decoded it";
  Refuse(m, err);
}

void RequireHashable(py::handle name, py::handle value, py::handle why) {
  if (PyObject_Hash(value.ptr()) != -1 || !PyErr_Occurred()) return;
  py::object err = FetchOrdinary();
  Message m = IsA(name, value);
  m << ") that cannot be hashed (" << TypeName(err) << ": " << py::str(err) << "): " << why
    << ". The type gate admits `str` subclasses on purpose, and the in-memory store files rows in a dict \xe2\x80\x94 "
       "so an unhashable one leaves a public write as a bare TypeError, outside PredictionError, while the durable "
       "store refuses it as a typed error";
  Refuse(m, err);
}

void RequireText(py::handle name, py::handle value, py::handle why) {
  if (PlainAsciiText(value)) return;
  if (!PyUnicode_Check(value.ptr())) {
    Message m = IsA(name, value);
    m << "), not a string: " << why;
    Refuse(m);
  }
  RequireStorableText(name, value, why);
  RequireHashable(name, value, why);
}

py::object RequireRealFiniteNumber(py::handle name, py::handle value, py::handle why) {
  PyObject* v = value.ptr();
  if (PyBool_Check(v) || !(PyLong_Check(v) || PyFloat_Check(v))) {
    Message m = IsA(name, value);
    m << "), not a number: " << why;
    Refuse(m);
  }
  py::object exact = ExactNumber(value);
  double as_double = 0.0;
  if (PyLong_Check(exact.ptr())) {
    as_double = PyLong_AsDouble(exact.ptr());  // own number: an exact int
    if (as_double == -1.0 && PyErr_Occurred()) {
      if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
      py::object err = qo::py::FetchException();
      Message m;
      m << name << " is a number no float can hold (" << TypeName(value) << ", " << py::str(BitLength(exact))
        << " bits wide): it is written to a REAL column and every rule here compares it as a float, so `float()` "
           "raises OverflowError and the raise lands outside PredictionError. "
        << why;
      Refuse(m, err);
    }
    return exact;
  }
  as_double = PyFloat_AS_DOUBLE(exact.ptr());
  if (!std::isfinite(as_double)) {
    Message m;
    m << name << " " << Render(value) << " is not finite: " << why;
    Refuse(m);
  }
  return exact;
}

// Whether a datetime is aware: its own tzinfo gives an offset for it. A datetime.timezone always
// does; any other tzinfo is asked. REQUIRES: value is a datetime.
bool Aware(py::handle value) {
  PyObject* fixed_zone = qo::py::Imported(qo::py::ImportName::kDatetimeTimezone).ptr();
  PyObject* tz = PyDateTime_DATE_GET_TZINFO(value.ptr());
  if (tz == Py_None) return false;
  if (Py_TYPE(tz) == reinterpret_cast<PyTypeObject*>(fixed_zone)) return true;
  return !py::handle(tz).attr("utcoffset")(value).is_none();
}

using Stamps = std::vector<std::pair<py::str, py::handle>>;

void RequireComparableDatetimes(const Stamps& stamps) {
  std::vector<std::pair<py::str, bool>> seen;
  qo::py::GilTurns turns;  // a caller may check many stamps at once (a lesson's supports)
  for (const auto& [name, value] : stamps) {
    turns.Step();
    int is_dt = PyObject_IsInstance(value.ptr(), DatetimeClass());
    if (is_dt < 0) throw py::error_already_set();
    if (is_dt == 0) {
      Message m = IsA(name, value);
      m << "), not a datetime: it is compared with the other timestamps on every deciding path, and a value that "
           "cannot be compared fails inside a read rather than at the write that introduced it";
      Refuse(m);
    }
    seen.emplace_back(name, Aware(value));
  }
  bool any_aware = false;
  bool any_naive = false;
  for (const auto& [name, aware] : seen) (aware ? any_aware : any_naive) = true;
  if (!(any_aware && any_naive)) return;
  std::sort(seen.begin(), seen.end(), [](const auto& a, const auto& b) {
    return PyUnicode_Compare(a.first.ptr(), b.first.ptr()) < 0;
  });
  Message m;
  m << "timezone-aware and naive datetimes cannot be compared, so no rule in 7.6 can be applied to this mix: ";
  bool first = true;
  for (const auto& [name, aware] : seen) {
    if (!first) m << ", ";
    first = false;
    m << name << " is " << (aware ? "aware" : "naive");
  }
  Refuse(m);
}

void RequireComparableDatetimesKw(const py::kwargs& kwargs) {
  Stamps stamps;
  for (auto item : kwargs) stamps.emplace_back(py::reinterpret_borrow<py::str>(item.first), item.second);
  RequireComparableDatetimes(stamps);
}

void RequireRowSequence(py::handle name, py::handle value) {
  if (PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr())) return;
  Message m = IsA(name, value);
  m << "), not an int: `seq` is the row identity `after_seq` and `_check_operation_grade` address rows by, and "
       "`evidence_order` ranks on it";
  Refuse(m);
}

void RequireOptionalLabel(py::handle name, py::handle value) {
  if (value.is_none()) return;
  // The common case, a plain non-empty text UTF-8 can hold, passes without building any message text.
  if (PyUnicode_CheckExact(value.ptr()) && PyUnicode_GET_LENGTH(value.ptr()) > 0) {
    if (PyUnicode_AsUTF8AndSize(value.ptr(), nullptr) != nullptr) return;  // str hashes always
    PyErr_Clear();
  }
  if (!PyUnicode_Check(value.ptr())) {
    Message m;
    m << "prediction." << name << " is a " << TypeName(value) << " (" << Render(value)
      << "), not a string or None: it is an OPAQUE label the engine only ever groups by, so a non-string is a "
         "stratum that either cannot be hashed into a report at all or silently merges with the stringified spelling "
         "of itself";
    Refuse(m);
  }
  if (PyUnicode_GET_LENGTH(value.ptr()) == 0) {
    Message m;
    m << "prediction." << name
      << " is the empty string: None already means 'not declared', so a second spelling of it makes two predictions "
         "that declared nothing look like two different strata \xe2\x80\x94 which is precisely the independence 8.3's "
         "layer-2 quorum is counting";
    Refuse(m);
  }
  Message prefixed;
  prefixed << "prediction." << name;
  py::str full = prefixed.Text();
  RequireStorableText(full, value, py::str(kLabelStorableWhy));
  RequireHashable(full, value, py::str(kLabelHashableWhy));
}

void RequireAbandonReason(py::handle name, py::handle value) {
  if (!PyUnicode_Check(value.ptr())) {
    Message m = IsA(name, value);
    m << "), not a string: it is the only record of WHY a row was withdrawn, and a non-string is a value the "
         "in-memory store keeps verbatim while SQLite's TEXT affinity rewrites it -- `123` came back `123` from one "
         "store and `'123'` from the other";
    Refuse(m);
  }
  PyObject* strip = qo::py::Once([&] {
    return py::object(py::handle(reinterpret_cast<PyObject*>(&PyUnicode_Type)).attr("strip"));
  }).ptr();
  py::object stripped = py::reinterpret_borrow<py::object>(strip)(value);
  if (PyUnicode_GET_LENGTH(stripped.ptr()) == 0) {
    Message m;
    m << name << " is " << Render(value)
      << ", which carries no reason: None already means 'not abandoned', so this reaches the ABANDONED status "
         "without the reason abandon() requires -- a terminal row that never says why it was withdrawn. `''` was "
         "already refused here and every whitespace spelling of it was not, which is the same row with a character "
         "in it";
    Refuse(m);
  }
  RequireStorableText(name, value, py::str(kReasonStorableWhy));
}

// The values of an enumeration as Python renders a list of them: "['a', 'b']".
py::str ValueList(py::handle enum_cls) {
  py::list values;
  for (py::handle member : enum_cls) values.append(member.attr("value"));
  return py::repr(values);
}

// Looks a text up by value in `enum_cls`; returns a null object when no member has that value.
py::object LookUp(py::handle enum_cls, py::handle text) {
  PyObject* member = PyObject_CallOneArg(enum_cls.ptr(), text.ptr());
  if (member != nullptr) return py::reinterpret_steal<py::object>(member);
  if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw py::error_already_set();
  PyErr_Clear();
  return py::object();
}

py::object CoerceMember(py::handle enum_cls, py::handle value, py::handle field, py::handle why) {
  int is_member = PyObject_IsInstance(value.ptr(), enum_cls.ptr());
  if (is_member < 0) throw py::error_already_set();
  if (is_member == 1) return py::reinterpret_borrow<py::object>(value);
  py::str enum_name = py::reinterpret_borrow<py::object>(enum_cls).attr("__name__");
  if (PyUnicode_Check(value.ptr())) {
    py::object member = LookUp(enum_cls, value);
    if (member) return member;
    Message m;
    m << field << " is " << Render(value) << ", which is not a " << enum_name << "; expected one of "
      << ValueList(enum_cls) << ". " << why;
    Refuse(m, py::handle(), true);
  }
  Message m = IsA(field, value);
  m << "), not a " << enum_name << " or one of its values " << ValueList(enum_cls) << ". " << why;
  Refuse(m);
}

py::object CoerceStatus(py::handle value) {
  if (value.is_none()) return py::none();
  if (Py_TYPE(value.ptr()) == reinterpret_cast<PyTypeObject*>(StatusClass())) {
    return py::reinterpret_borrow<py::object>(value);
  }
  if (PyUnicode_Check(value.ptr())) {
    py::object member = LookUp(StatusClass(), value);
    if (member) return member;
    Message m;
    m << Render(value) << " is not a prediction status; expected one of " << ValueList(StatusClass())
      << " or None for the union. A status that is not a member must be refused rather than dispatched on: it "
         "compares equal to nothing, so every identity branch misses it and the answer becomes whichever branch is "
         "last";
    Refuse(m, py::handle(), true);
  }
  Message m;
  m << "status is a " << TypeName(value) << " (" << Render(value)
    << "), not a PredictionStatus, a status value, or None";
  Refuse(m);
}

py::tuple CoerceContainer(py::handle value) {
  if (PyTuple_CheckExact(value.ptr())) return py::reinterpret_borrow<py::tuple>(value);
  return qo::py::Steal<py::tuple>(PySequence_Tuple(value.ptr()));
}

long Rank(py::handle grade) {
  // _GRADE_RANK: EvidenceGrade member -> rank (KeyError for anything else).
  PyObject* rank = PyObject_GetItem(qo::py::Imported(qo::py::ImportName::kPredictionGradeRank).ptr(), grade.ptr());
  if (rank == nullptr) throw py::error_already_set();
  long out = PyLong_AsLong(rank);  // own number: a rank from the grade table
  Py_DECREF(rank);
  return out;
}

py::object StrEnum(py::module_& m, const char* name, const Members& members, const char* doc) {
  return qo::py::MakeEnumClass(m, name, members, qo::py::EnumKind::kStr, doc);
}

// The module's bindings, section by section, in the order the module defines its names.

// Value gates.
void BindValueGates(py::module_& m) {
  using py::arg;
  m.def("_render", &Render, arg("value"),
        "The repr of any value for a refusal message; never fails on an ordinary error.");
  m.def("_exact_number", &ExactNumber, arg("value"),
        "The plain int of an int (bools and subclasses included) or the plain float of a float.");
  m.def("require_comparable_datetimes", &RequireComparableDatetimesKw,
        "Refuses a keyword value that is no datetime, then a mix of timezone-aware and naive datetimes.");
  m.def(
      "require_real_finite_number",
      [](py::object name, py::object value, py::object why) { return RequireRealFiniteNumber(name, value, why); },
      arg("name"), arg("value"), py::kw_only(), arg("why"),
      "Returns the exact int or float of a real finite number; refuses bools, other types, overflow and non-finite.");
  m.def(
      "require_row_sequence", [](py::object name, py::object value) { RequireRowSequence(name, value); },
      arg("name"), arg("value"), "Refuses a row sequence that is no int (bools refused).");
  m.def(
      "require_after_seq",
      [](py::object name, py::object value) {
        if (!value.is_none()) RequireRowSequence(name, value);
      },
      arg("name"), arg("value"), "As require_row_sequence, with None passing.");
  m.def(
      "require_text", [](py::object name, py::object value, py::object why) { RequireText(name, value, why); },
      arg("name"), arg("value"), py::kw_only(), arg("why"),
      "Refuses a value that is no str, no UTF-8 store can hold, or cannot be hashed.");
  m.def(
      "require_hashable",
      [](py::object name, py::object value, py::object why) { RequireHashable(name, value, why); }, arg("name"),
      arg("value"), py::kw_only(), arg("why"), "Refuses a value whose hash raises.");
  m.def(
      "require_storable_text",
      [](py::object name, py::object value, py::object why) { RequireStorableText(name, value, why); },
      arg("name"), arg("value"), py::kw_only(), arg("why"), "Refuses a str that UTF-8 cannot encode.");
  m.def(
      "require_abandon_reason", [](py::object name, py::object value) { RequireAbandonReason(name, value); },
      arg("name"), arg("value"), "Refuses an abandon reason that is no str, is blank, or cannot be stored.");
  m.attr("_ROW_ID_WHY") = py::str(kRowIdWhy);
  m.def(
      "require_row_id", [](py::object name, py::object value) { RequireText(name, value, py::str(kRowIdWhy)); },
      arg("name"), arg("value"), "require_text with the reason _ROW_ID_WHY.");
  m.def(
      "require_optional_label", [](py::object name, py::object value) { RequireOptionalLabel(name, value); },
      arg("name"), arg("value"), "Refuses a declared label that is no str, is empty, or cannot be stored or hashed.");
}

// Evidence grades and their ranks.
void BindEvidenceGrades(py::module_& m) {
  using py::arg;
  py::object grade = StrEnum(m, "EvidenceGrade",
                                {{"UNKNOWN", "unknown"}, {"INFERRED", "inferred"}, {"OBSERVED", "observed"},
                                 {"CONFIRMED", "confirmed"}},
                                "How firmly a piece of evidence was established.");
  py::dict ranks;
  ranks[grade.attr("UNKNOWN")] = 0;
  ranks[grade.attr("INFERRED")] = 1;
  ranks[grade.attr("OBSERVED")] = 2;
  ranks[grade.attr("CONFIRMED")] = 2;
  m.attr("_GRADE_RANK") = qo::py::Imported(qo::py::ImportName::kTypesMappingProxyType)(ranks);
  g_settling_rank = Rank(grade.attr("OBSERVED"));
  m.attr("SETTLING_RANK") = g_settling_rank;
  m.def(
      "outranks", [](py::object a, py::object b) { return Rank(a) > Rank(b); }, arg("a"), arg("b"),
      "True when grade a ranks strictly above grade b.");
  m.def(
      "settles", [](py::object g) { return Rank(g) >= g_settling_rank; }, arg("grade"),
      "True when the grade is strong enough to settle a prediction.");
  StrEnum(m, "Verdict",
             {{"UNKNOWN", "unknown"}, {"CORRECT", "correct"}, {"PARTIAL", "partial"}, {"INCORRECT", "incorrect"}},
             "What a comparator concluded when it judged evidence against a falsifier.");
  py::object status = StrEnum(
      m, "PredictionStatus",
      {{"PENDING", "pending"}, {"SETTLED", "settled"}, {"OVERDUE", "overdue"}, {"ABANDONED", "abandoned"}},
      "The derived state of a prediction.");
}

// Member coercion.
void BindMemberCoercion(py::module_& m) {
  using py::arg;
  m.def("coerce_status", &CoerceStatus, arg("value"),
        "A PredictionStatus member for a member or its text, None for None; refuses anything else.");
  m.def("coerce_container", &CoerceContainer, arg("value"),
        "The value as a tuple: a plain tuple itself, any other iterable as a new tuple of its items.");
  m.def(
      "coerce_member",
      [](py::object enum_cls, py::object value, py::object field, py::object why) {
        return CoerceMember(enum_cls, value, field, why);
      },
      arg("enum_cls"), arg("value"), py::kw_only(), arg("field"), arg("why"),
      "The member of enum_cls for a member or its text value; refuses anything else.");

  py::object kind = StrEnum(m, "PredictionOrigin",
                               {{"REASONING", "reasoning"}, {"SIMULATION", "simulation"}, {"USER", "user"}},
                               "Where a prediction came from.");
  qo::py::TreatInstancesAsPermanent(kind);  // a prediction holding its origin stays out of the collector
  kind = StrEnum(m, "PredictionErrorKind",
                    {{"UNKNOWN", "unknown"},
                     {"WRONG_HYPOTHESIS", "wrong_hypothesis"},
                     {"WRONG_ASSUMPTION", "wrong_assumption"},
                     {"WRONG_EVIDENCE", "wrong_evidence"},
                     {"RIGHT_FOR_WRONG_REASON", "right_for_wrong_reason"},
                     {"HORIZON_TOO_SHORT", "horizon_too_short"},
                     {"OTHER", "other"}},
                    "Why a prediction went wrong, as classified on a piece of evidence.");
  py::list unclassified;
  unclassified.append(kind.attr("UNKNOWN"));
  unclassified.append(kind.attr("OTHER"));
  m.attr("UNCLASSIFIED_KINDS") = py::frozenset(unclassified);
  StrEnum(m, "ContradictionVerdict",
             {{"PASSED", "passed"}, {"OPPOSED", "opposed"}, {"NOT_EVALUATED", "not_evaluated"}},
             "How a candidate lesson fared against the stored lessons.");
  StrEnum(m, "LessonStatus",
             {{"QUARANTINED", "quarantined"},
              {"NEEDS_REVIEW", "needs_review"},
              {"UNKNOWN", "unknown"},
              {"VALIDATED", "validated"},
              {"CONFIRMED", "confirmed"}},
             "The review state of a stored lesson.");
  StrEnum(m, "EvidenceStrength", {{"NONE", "none"}, {"WEAK", "weak"}, {"STRONG", "strong"}},
             "How much weight contradiction evidence carries.");
}

// Comparator names: a plain class of text constants, no enumeration.
void BindComparatorNames(py::module_& m) {
  using py::arg;
  py::dict names;
  names["EXACT"] = "exact";
  names["NUMERIC"] = "numeric";
  names["SET_OVERLAP"] = "set_overlap";
  names["SEMANTIC"] = "semantic";
  py::object comparators = qo::py::MakePlainClass(m, "Comparators", py::tuple(), names,
                                                  "The comparator names the system knows, as plain texts.");
  py::list numeric;
  numeric.append(comparators.attr("NUMERIC"));
  m.attr("_NUMERIC_COMPARATORS") = py::frozenset(numeric);
}

}  // namespace qo::mod::runtime::prediction::contracts

namespace qo::modules {

void BindRuntimePredictionContracts(py::module_& m) {
  namespace contracts = qo::mod::runtime::prediction::contracts;
  m.doc() = "The prediction ledger's vocabulary: value gates, string enumerations, grade ranks and member coercion.";
  qo::py::ImportModule("quarlo.runtime.prediction.errors");
  contracts::BindValueGates(m);
  contracts::BindEvidenceGrades(m);
  contracts::BindMemberCoercion(m);
  contracts::BindLessonStrength(m);
  contracts::BindComparatorNames(m);
  contracts::BindRecords(m);
  contracts::BindSettlement(m);
  contracts::BindComparison(m);
  contracts::BindReadPath(m);
  contracts::BindDueRows(m);
}

}  // namespace qo::modules
