// quarlo.runtime.prediction.contracts: the prediction ledger's vocabulary. The value gates that
// refuse a bad value where it enters, with a message naming the field, the value and the reason;
// the ledger's string enumerations with the evidence-grade ranks; and member coercion.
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
#include "bridge/names.hpp"
#include "bridge/surface.hpp"
#include "quarlo/runtime/prediction/contracts.hpp"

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

// The simple name of a type, as type.__name__ reads.
py::str TypeName(py::handle value) {
  PyObject* name = PyType_GetName(Py_TYPE(value.ptr()));
  if (name == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(name);
}

// int.bit_length of an int, whatever its subclass says.
py::object BitLength(py::handle integer) {
  static PyObject* method = py::object(py::handle(reinterpret_cast<PyObject*>(&PyLong_Type)).attr("bit_length")).release().ptr();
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
  if (text != nullptr) return py::reinterpret_steal<py::str>(text);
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
    as_double = PyLong_AsDouble(exact.ptr());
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
  static PyObject* fixed_zone = qo::py::Imported(qo::py::ImportName::kDatetimeTimezone).ptr();
  PyObject* tz = PyDateTime_DATE_GET_TZINFO(value.ptr());
  if (tz == Py_None) return false;
  if (Py_TYPE(tz) == reinterpret_cast<PyTypeObject*>(fixed_zone)) return true;
  return !py::handle(tz).attr("utcoffset")(value).is_none();
}

using Stamps = std::vector<std::pair<py::str, py::handle>>;

void RequireComparableDatetimes(const Stamps& stamps) {
  std::vector<std::pair<py::str, bool>> seen;
  for (const auto& [name, value] : stamps) {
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
  static PyObject* strip = py::object(py::handle(reinterpret_cast<PyObject*>(&PyUnicode_Type)).attr("strip")).release().ptr();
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
  PyObject* out = PySequence_Tuple(value.ptr());
  if (out == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::tuple>(out);
}

long Rank(py::handle grade) {
  // _GRADE_RANK: EvidenceGrade member -> rank (KeyError for anything else).
  PyObject* rank = PyObject_GetItem(qo::py::Imported(qo::py::ImportName::kPredictionGradeRank).ptr(), grade.ptr());
  if (rank == nullptr) throw py::error_already_set();
  long out = PyLong_AsLong(rank);
  Py_DECREF(rank);
  return out;
}

// Records. Fields are Python objects: the records keep what they were given (an int tolerance
// stays an int, a str subclass stays itself) except where the construction check puts a normal form
// in its place, which it does before the record is handed out.

struct Falsifier {
  py::object comparator;
  py::object expected_outcome;
  py::object tolerance;
  py::object required_source_types;
};

struct CalibratedPrior {
  py::object stated;
  py::object calibrated;
  py::object basis;
  py::object n_settled;
};


[[noreturn]] void RefuseText(const char* text) {
  Message m;
  m << text;
  Refuse(m);
}

bool Less(py::handle a, py::handle b) {
  int lt = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_LT);
  if (lt < 0) throw py::error_already_set();
  return lt == 1;
}

bool IsSequence(py::handle value) {
  // The built-in sequences are registered with the ABC; asking it costs a Python-level check per call.
  if (PyTuple_CheckExact(value.ptr()) || PyList_CheckExact(value.ptr())) return true;
  PyObject* sequence = qo::py::Imported(qo::py::ImportName::kCollectionsAbcSequence).ptr();
  int is = PyObject_IsInstance(value.ptr(), sequence);
  if (is < 0) throw py::error_already_set();
  return is == 1;
}

// The construction check of a falsifier; replaces required_source_types by its tuple.
void CheckFalsifier(Falsifier& f) {
  if (!PlainAsciiText(f.comparator)) {
    RequireText(py::str("falsifier.comparator"), f.comparator,
                py::str("`self.comparator in _NUMERIC_COMPARATORS` is a frozenset membership test and `resolve()` "
                        "looks it up by name in a registry, so an unhashable one raises an untyped TypeError out of "
                        "this constructor"));
  }
  if (PyUnicode_GET_LENGTH(f.comparator.ptr()) == 0) RefuseText("falsifier.comparator must be named");
  if (!PlainAsciiText(f.expected_outcome)) {
    RequireText(py::str("falsifier.expected_outcome"), f.expected_outcome,
                py::str("every built-in comparator either compares it as an opaque string or parses it with "
                        "`_parse_finite_number`, and 8.2 makes it the statement that decides what would falsify this"));
  }
  if (PyUnicode_GET_LENGTH(f.expected_outcome.ptr()) == 0) {
    RefuseText("falsifier.expected_outcome must be non-empty");
  }
  py::handle types = f.required_source_types;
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
  if (py::len(types) == 0) {
    RefuseText(
        "falsifier.required_source_types is empty: the caller has not said what kind of observation would settle "
        "this");
  }
  for (py::handle member : types) {
    if (!PyUnicode_Check(member.ptr())) {
      Message m;
      m << "falsifier.required_source_types member " << Render(member) << " is a " << TypeName(member)
        << ", not a string: it can never equal an Evidence.source_type, so it silently narrows the gate";
      Refuse(m);
    }
    if (PyUnicode_GET_LENGTH(member.ptr()) == 0) {
      RefuseText(
          "falsifier.required_source_types contains an empty member: an empty string equals no source_type this "
          "package will accept, and reintroduces the settles-against-anything hole one level down");
    }
  }
  f.required_source_types = CoerceContainer(types);
  if (!f.tolerance.is_none()) {
    py::object exact = RequireRealFiniteNumber(
        py::str("falsifier.tolerance"), f.tolerance,
        py::str("it is compared with `abs(error) <= tolerance`. A non-number fails inside a read rather than at the "
                "construction that introduced it; an infinite tolerance calls EVERY observation correct and can "
                "never be falsified; a nan one calls every observation incorrect, including an exact match"));
    if (Less(exact, py::float_(0.0))) {
      Message m;
      m << "falsifier.tolerance " << Render(f.tolerance)
        << " is negative: `abs(error) <= tolerance` can then never hold, so the falsifier answers INCORRECT on an "
           "exact match. Zero is the tolerance that means 'exactly this number'";
      Refuse(m);
    }
  }
  int numeric =
      PySet_Contains(qo::py::Imported(qo::py::ImportName::kPredictionNumericComparators).ptr(), f.comparator.ptr());
  if (numeric < 0) throw py::error_already_set();
  if (numeric == 1 && f.tolerance.is_none()) {
    Message m;
    m << "comparator " << Render(f.comparator) << " requires a tolerance";
    Refuse(m);
  }
}

// A probability field of a prior: a real finite number in [0.0, 1.0], stored as a float.
void CheckProbability(py::object& field, const char* name, const char* why, const char* range_reason) {
  if (field.is_none()) return;
  py::object exact = RequireRealFiniteNumber(py::str(name), field, py::str(why));
  if (Less(exact, py::float_(0.0)) || Less(py::float_(1.0), exact)) {
    Message m;
    m << name << " " << Render(field) << " outside [0.0, 1.0]: " << range_reason;
    Refuse(m);
  }
  PyObject* as_float = PyNumber_Float(exact.ptr());
  if (as_float == nullptr) throw py::error_already_set();
  field = py::reinterpret_steal<py::object>(as_float);
}

void CheckCalibratedPrior(CalibratedPrior& p) {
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
  if (PyBool_Check(n.ptr()) || !PyLong_Check(n.ptr())) {
    Message m = IsA(py::str("calibrated_prior.n_settled"), n);
    m << "), not an int: it is how many settled predictions this prior was measured over, and spec 10 compares it "
         "against the calibration_min_n floor";
    Refuse(m);
  }
  if (Less(ExactNumber(n), py::int_(0))) {
    Message m;
    m << "calibrated_prior.n_settled " << Render(n)
      << " is negative: a count of settled predictions below zero is under every floor it is compared against, so "
         "it reports insufficient_data for a reason that cannot be true";
    Refuse(m);
  }
}

struct Window {
  py::object opens_at;
  py::object horizon_at;
};

struct BasisRef {
  py::object source_type;
  py::object source_id;
};

struct Evidence {
  py::object seq;
  py::object grade;
  py::object observer;
  py::object source_type;
  py::object source_id;
  py::object content;
  py::object observed_at;
  py::object event_at;
  py::object confidence;
  py::object operation_id;
  py::object error_kind;
};



bool IsInstance(py::handle value, PyObject* cls) {
  int is = PyObject_IsInstance(value.ptr(), cls);
  if (is < 0) throw py::error_already_set();
  return is == 1;
}

void RequireNamedText(py::handle value, const char* name, const char* why) {
  if (PlainAsciiText(value)) return;
  RequireText(py::str(name), value, py::str(why));
}

void RefuseIfEmpty(py::handle text, const char* message) {
  if (PyUnicode_GET_LENGTH(text.ptr()) == 0) RefuseText(message);
}

// A value in [0.0, 1.0] checked by the number gate, as a float; `prefix` opens the range message.
py::object UnitFloat(py::handle value, const char* name, const char* why, const char* prefix) {
  py::object exact = RequireRealFiniteNumber(py::str(name), value, py::str(why));
  if (Less(exact, py::float_(0.0)) || Less(py::float_(1.0), exact)) {
    Message m;
    m << prefix << " " << Render(exact) << " outside [0.0, 1.0]";
    Refuse(m);
  }
  PyObject* as_float = PyNumber_Float(exact.ptr());
  if (as_float == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(as_float);
}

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
  e.confidence = UnitFloat(e.confidence, "evidence.confidence",
                           "`evidence_order` calls `float()` on it to make 'latest' a total order, and spec 10 "
                           "averages it",
                           "evidence.confidence");
  RequireComparableDatetimes(
      {{py::str("evidence.observed_at"), e.observed_at}, {py::str("evidence.event_at"), e.event_at}});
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

void CheckPrediction(Prediction& p) {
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
  if (!p.stated_confidence.is_none()) {
    p.stated_confidence = UnitFloat(p.stated_confidence, "prediction.stated_confidence",
                                    "spec 10 cuts every calibration band on it, and one nan makes every mean "
                                    "computed over the band nan",
                                    "stated_confidence");
  }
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
  RequireComparableDatetimes({{py::str("prediction.opens_at"), p.opens_at},
                              {py::str("prediction.horizon_at"), p.horizon_at},
                              {py::str("prediction.created_at"), p.created_at}});
  if (Less(p.horizon_at, p.opens_at)) RefuseText("horizon_at precedes opens_at: the window is empty");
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
  if (!p.abandoned_reason.is_none()) RequireAbandonReason(py::str("prediction.abandoned_reason"), p.abandoned_reason);
  py::handle basis = p.basis;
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
  if (py::len(basis) == 0) {
    RefuseText(
        "prediction.basis is empty: a prediction with no declared basis is a guess, not a hypothesis -- give it at "
        "least one BasisRef naming what it stands on");
  }
  for (py::handle member : basis) {
    if (!IsInstance(member, BasisRefClass())) {
      Message m;
      m << "prediction.basis member " << Render(member) << " is a " << TypeName(member)
        << ", not a BasisRef: BasisRef is where source_type and source_id are checked to be non-empty strings, so a "
           "member that never passes through it leaves 5.4.2 enforced on the container and nowhere else";
      Refuse(m);
    }
  }
  p.basis = CoerceContainer(basis);
  py::handle assumptions = p.assumptions;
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
  for (py::handle member : assumptions) {
    if (!PyUnicode_Check(member.ptr())) {
      Message m;
      m << "prediction.assumptions member " << Render(member) << " is a " << TypeName(member)
        << ", not a string: it is written to a durable store as JSON, so a value json cannot serialise is a "
           "prediction one store accepts and the other refuses with a bare TypeError";
      Refuse(m);
    }
  }
  p.assumptions = CoerceContainer(assumptions);
}

// The withdrawn copy of a prediction: every field shared, the reason as given, no check re-run.
py::object StampAbandoned(py::handle prediction, py::handle reason) {
  RequireAbandonReason(py::str("abandon() reason"), reason);
  py::object copy = prediction.attr("__copy__")();
  copy.cast<Prediction&>().abandoned_reason = py::reinterpret_borrow<py::object>(reason);
  qo::py::TrackIfReferring(copy);  // a text subclass is an object the collector tracks
  return copy;
}

// A copy of an evidence record with `seq` replaced; any int is a valid seq, so nothing is re-checked.
py::object WithSeq(py::handle evidence, py::handle seq) {
  RequireRowSequence(py::str("evidence.seq"), seq);
  py::object copy = evidence.attr("__copy__")();
  copy.cast<Evidence&>().seq = py::reinterpret_borrow<py::object>(seq);
  return copy;
}

// Settlement primitives. They read the records' fields by attribute and check nothing: the records'
// construction checks and the read gates have done that.

py::object TextForm(py::handle value) {
  PyObject* text = PyObject_Str(value.ptr());
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(text);
}

py::tuple EvidenceOrder(py::handle item) {
  PyObject* confidence = PyNumber_Float(py::object(item.attr("confidence")).ptr());
  if (confidence == nullptr) throw py::error_already_set();
  return py::make_tuple(item.attr("seq"), item.attr("observed_at"), item.attr("event_at"),
                        TextForm(item.attr("operation_id")), TextForm(item.attr("grade")),
                        TextForm(item.attr("error_kind")), TextForm(item.attr("source_type")),
                        TextForm(item.attr("source_id")), TextForm(item.attr("observer")),
                        py::reinterpret_steal<py::object>(confidence), TextForm(item.attr("content")));
}

py::object LatestEvidence(py::handle items) {
  py::object best;
  py::tuple best_key;
  for (py::handle item : items) {
    py::tuple key = EvidenceOrder(item);
    if (!best || Less(best_key, key)) {
      best = py::reinterpret_borrow<py::object>(item);
      best_key = key;
    }
  }
  if (!best) qo::py::RaiseBuiltin(PyExc_ValueError, "latest_evidence() arg is an empty sequence");
  return best;
}

bool NotLater(py::handle a, py::handle b) {
  int le = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_LE);
  if (le < 0) throw py::error_already_set();
  return le == 1;
}

py::list InWindow(py::handle evidence, py::handle window) {
  py::object opens = window.attr("opens_at");
  py::object horizon = window.attr("horizon_at");
  py::list kept;
  for (py::handle item : evidence) {
    py::object event_at = item.attr("event_at");
    if (NotLater(opens, event_at) && NotLater(event_at, horizon)) kept.append(item);
  }
  return kept;
}

py::list UsableEvidence(py::handle evidence, py::handle falsifier, py::handle window) {
  py::object required = falsifier.attr("required_source_types");
  py::list kept;
  for (py::handle item : InWindow(evidence, window)) {
    int found = PySequence_Contains(required.ptr(), py::object(item.attr("source_type")).ptr());
    if (found < 0) throw py::error_already_set();
    if (found == 1) kept.append(item);
  }
  return kept;
}

py::list SettlingEvidence(py::handle evidence, py::handle falsifier, py::handle window) {
  py::list kept;
  for (py::handle item : UsableEvidence(evidence, falsifier, window)) {
    if (Rank(item.attr("grade")) >= g_settling_rank) kept.append(item);
  }
  return kept;
}

py::object SettlementTime(py::handle evidence, py::handle falsifier, py::handle window) {
  py::object earliest = py::none();
  for (py::handle item : SettlingEvidence(evidence, falsifier, window)) {
    py::object observed = item.attr("observed_at");
    if (earliest.is_none() || Less(observed, earliest)) earliest = observed;
  }
  return earliest;
}

struct ComparisonOutcome {
  py::object verdict;
  py::object error;
};


void CheckComparisonOutcome(const ComparisonOutcome& o) {
  if (o.error.is_none()) return;
  RequireRealFiniteNumber(
      py::str("comparison_outcome.error"), o.error,
      py::str("it is the magnitude a caller reads off `PredictionView.error` and the only measured number this "
              "subsystem produces. A non-number cannot be compared or averaged at all, and one nan or inf silently "
              "makes every aggregate computed over it nan or inf \xe2\x80\x94 a confidently wrong number produced by "
              "the call that exists to measure honesty"));
}

void CheckPredictionView(const PredictionView& v) {
  static PyObject* settled = py::object(py::handle(StatusClass()).attr("SETTLED")).release().ptr();
  bool is_settled = v.status.ptr() == settled;
  if (is_settled && v.settled_at.is_none()) {
    RefuseText(
        "status is SETTLED and settled_at is None: a settlement nobody can date is one spec 8.3 layer 4's second "
        "exit cannot count, and the exit fails CLOSED on a missing stamp \xe2\x80\x94 so the omission would be both "
        "invisible and consequential");
  }
  if (!is_settled && !v.settled_at.is_none()) {
    Message m;
    m << "status is " << Render(v.status) << " and settled_at is " << Render(v.settled_at)
      << ": a prediction that did not settle must not carry a timestamp that makes it look as though it did. A "
         "quarantined lesson counts the predictions that settled AFTER it was written, and this is the field it "
         "counts on";
    Refuse(m);
  }
  if (!v.settled_at.is_none() && !IsInstance(v.settled_at, DatetimeClass())) {
    Message m;
    m << "settled_at is a " << TypeName(v.settled_at) << " (" << Render(v.settled_at)
      << "), not a datetime: it is compared against the moment a lesson was written, and a value that cannot be "
         "compared fails inside that read";
    Refuse(m);
  }
}

// Contradiction evidence. These records accept only true members: decisions dispatch on identity,
// and a text equal to a member's value is none of them.

struct ContradictionSource {
  py::object lesson_id;
  py::object status;
  py::object method;
  py::object reason;
  py::object derived_from;
};

struct UnevaluatedLesson {
  py::object lesson_id;
  py::object status;
};

struct ContradictionEvidence {
  py::object verdict;
  py::object sources;
  py::object unevaluated;
};

PyObject* LessonStatusClass() { return qo::py::Imported(qo::py::ImportName::kPredictionLessonStatus).ptr(); }

bool IsMemberOf(py::handle value, PyObject* enum_cls) {
  return Py_TYPE(value.ptr()) == reinterpret_cast<PyTypeObject*>(enum_cls);
}

py::object Strength(const char* name) {
  return qo::py::Imported(qo::py::ImportName::kPredictionEvidenceStrength).attr(name);
}

py::object LessonEvidenceStrength(py::handle status) {
  if (!IsMemberOf(status, LessonStatusClass())) {
    Message m = IsA(py::str("status"), status);
    m << "), not a LessonStatus: a bare string compares EQUAL to a member, so it would pass a frozenset test and be "
         "handed the veto authority spec 8.3 K13 reserves for a reviewed lesson";
    Refuse(m);
  }
  if (PySet_Contains(qo::py::Imported(qo::py::ImportName::kPredictionWeakLessonStatuses).ptr(), status.ptr()) == 1)
    return Strength("WEAK");
  if (PySet_Contains(qo::py::Imported(qo::py::ImportName::kPredictionStrongLessonStatuses).ptr(), status.ptr()) == 1)
    return Strength("STRONG");
  Message m;
  m << "status " << Render(status)
    << " is a LessonStatus this map has no side for: a member that is neither weak nor strong would take whichever "
       "branch is last, and one of those branches grants veto authority over a promotion";
  Refuse(m);
}

void RequireLessonId(py::handle id, const char* reason) {
  if (PyUnicode_Check(id.ptr()) && PyUnicode_GET_LENGTH(id.ptr()) > 0) return;
  Message m;
  m << "lesson_id is " << Render(id) << ": " << reason;
  Refuse(m);
}

void CheckContradictionSource(const ContradictionSource& s) {
  RequireLessonId(s.lesson_id, "the id is the only handle a reviewer has on the lesson that opposed this candidate");
  if (!IsMemberOf(s.status, LessonStatusClass())) {
    Message m = IsA(py::str("status"), s.status);
    m << "), not a LessonStatus: strength is derived from it by IDENTITY, and a StrEnum's value compares EQUAL to its "
         "member while being IDENTICAL to nothing";
    Refuse(m);
  }
  for (const auto& [name, value] : {std::pair<const char*, py::handle>{"method", s.method}, {"reason", s.reason}}) {
    if (!PyUnicode_Check(value.ptr())) {
      Message m = IsA(py::str(name), value);
      m << "), not a string";
      Refuse(m);
    }
  }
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

void CheckContradictionEvidence(const ContradictionEvidence& e) {
  if (!IsMemberOf(e.verdict, qo::py::Imported(qo::py::ImportName::kPredictionContradictionVerdict).ptr())) {
    Message m = IsA(py::str("verdict"), e.verdict);
    m << "), not a ContradictionVerdict: the gate dispatches on IDENTITY, and a bare 'passed' compares EQUAL to the "
         "member while being IDENTICAL to nothing";
    Refuse(m);
  }
  py::handle verdicts = qo::py::Imported(qo::py::ImportName::kPredictionContradictionVerdict).ptr();
  bool opposed = e.verdict.ptr() == py::object(verdicts.attr("OPPOSED")).ptr();
  bool passed = e.verdict.ptr() == py::object(verdicts.attr("PASSED")).ptr();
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
  if (passed && n_unread > 0) {
    Message m;
    m << "verdict is PASSED while naming " << py::str(py::int_(n_unread))
      << " lesson(s) nothing could read: PASSED is the claim that the whole corpus was compared, and a partly-read "
         "corpus is NOT_EVALUATED";
    Refuse(m);
  }
}

py::object EvidenceStrengthOf(const ContradictionEvidence& e) {
  py::object strong = Strength("STRONG");
  for (py::handle source : e.sources) {
    if (py::object(source.attr("strength")).ptr() == strong.ptr()) return strong;
  }
  return Strength(PyTuple_GET_SIZE(e.sources.ptr()) > 0 ? "WEAK" : "NONE");
}

// The read path: stored-row gates, the tables that say which fields are gated and which carried,
// and total hydration, which builds a record from exactly its declared fields without running its
// construction check.

[[noreturn]] void RefuseStored(py::handle name, py::handle value, const char* closing) {
  Message m;
  m << "stored " << name << " is a " << TypeName(value) << " (" << Render(value) << "), not a " << closing;
  Refuse(m);
}

void StoredDatetime(py::handle name, py::handle value) {
  if (!IsInstance(value, DatetimeClass()))
    RefuseStored(name, value, "datetime: every 7.6 rule is a comparison against it");
}

void StoredLabel(py::handle name, py::handle value) {
  if (value.is_none()) return;
  Py_ssize_t length = PyUnicode_GET_LENGTH(name.ptr());
  Py_ssize_t dot = PyUnicode_FindChar(name.ptr(), '.', 0, length, -1);
  if (dot == -2) throw py::error_already_set();
  PyObject* tail = PyUnicode_Substring(name.ptr(), dot + 1, length);
  if (tail == nullptr) throw py::error_already_set();
  RequireOptionalLabel(py::reinterpret_steal<py::object>(tail), value);
}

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
  static PyObject* why =
      py::str("spec 10 cuts every calibration band on it: a non-number raises TypeError from inside `_stratum_index`, "
              "below the per-row isolation, and one nan makes every mean computed over the band nan")
          .release()
          .ptr();
  py::object exact = RequireRealFiniteNumber(name, value, why);
  if (Less(exact, py::float_(0.0)) || Less(py::float_(1.0), exact)) {
    Message m;
    m << "stored " << name << " is " << Render(value)
      << ", outside [0.0, 1.0]: `_stratum_index` has no band for it and silently files it in the nearest one, so the "
         "row lands in a stratum nobody's confidence put it in and both bands then report a rate over the wrong rows";
    Refuse(m);
  }
}

void StoredMember(py::handle enum_cls, py::handle name, py::handle value) {
  if (Py_TYPE(value.ptr()) == reinterpret_cast<PyTypeObject*>(enum_cls.ptr())) return;
  Message m;
  m << "stored " << name << " is a " << TypeName(value) << " (" << Render(value) << "), not a "
    << py::str(enum_cls.attr("__name__"))
    << ": it is looked up by IDENTITY, and a bare string compares EQUAL to a member while being IDENTICAL to nothing";
  Refuse(m);
}

py::object RequireStoredMember(py::handle enum_cls, py::handle value, py::handle column) {
  if (IsInstance(value, enum_cls.ptr())) return py::reinterpret_borrow<py::object>(value);
  if (PyUnicode_Check(value.ptr())) {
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

py::object HydrateMember(py::handle enum_cls, py::handle value) {
  // An exact str is no member (members of a str-valued enumeration are instances of the class).
  if (!PyUnicode_CheckExact(value.ptr()) && IsInstance(value, enum_cls.ptr())) {
    return py::reinterpret_borrow<py::object>(value);
  }
  if (PyUnicode_CheckExact(value.ptr())) {
    // The enumeration's own table of members by value, which enum_cls(value) consults first; a text
    // not there goes through the call, which also tries the class's _missing_.
    py::object by_value =
        py::reinterpret_steal<py::object>(PyObject_GetAttr(enum_cls.ptr(), qo::py::Name("_value2member_map_")));
    if (!by_value) {
      if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
      PyErr_Clear();
    } else if (PyDict_Check(by_value.ptr())) {
      PyObject* member = PyDict_GetItemWithError(by_value.ptr(), value.ptr());
      if (member != nullptr) return py::reinterpret_borrow<py::object>(member);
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

template <class T>
py::object Build(const py::dict& values, std::initializer_list<std::pair<const char*, py::object T::*>> fields) {
  T record;
  for (const auto& [name, member] : fields) {
    PyObject* value = PyObject_GetItem(values.ptr(), qo::py::Name(name));
    if (value == nullptr) throw py::error_already_set();
    record.*member = py::reinterpret_steal<py::object>(value);
  }
  return qo::py::NewInstance(std::move(record));
}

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

py::object Hydrate(py::handle cls, const py::dict& values) {
  py::tuple names = DeclaredFields(cls);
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
  py::set declared(names);
  py::set supplied;
  for (auto item : values) supplied.add(item.first);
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
  Message m;
  m << "cannot hydrate " << py::str(cls.attr("__name__")) << ": it is not a record of the prediction ledger";
  qo::py::Raise(py::handle(PyExc_TypeError), m.Text());
}

// The gates of a record's gated table as C++ calls, in table order, with their qualified names
// made once; they behave exactly as the table's gate objects do.
struct CompiledGate {
  PyObject* field;
  PyObject* qualified;
  void (*gate)(py::handle name, py::handle value);
};
std::vector<CompiledGate>* g_prediction_gates = nullptr;
std::vector<CompiledGate>* g_evidence_gates = nullptr;

void CheckStored(py::handle cls, const py::dict& values) {
  py::object tables = Partitions()[cls];  // KeyError for another type
  const std::vector<CompiledGate>* gates = cls.ptr() == PredictionClass() ? g_prediction_gates : g_evidence_gates;
  for (const CompiledGate& g : *gates) {
    PyObject* value = PyDict_GetItemWithError(values.ptr(), g.field);
    if (value == nullptr) {
      if (PyErr_Occurred()) throw py::error_already_set();
      qo::py::Raise(py::handle(PyExc_KeyError), py::handle(g.field));
    }
    g.gate(g.qualified, value);
  }
}

py::object Item(const py::dict& values, const char* name) {
  PyObject* value = PyObject_GetItem(values.ptr(), qo::py::Name(name));
  if (value == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(value);
}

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

py::object RebuildPrediction(const py::kwargs& row) {
  const py::dict& values = row;
  CheckStored(PredictionClass(), values);
  auto name = [](const char* text) { return py::reinterpret_borrow<py::str>(qo::py::Name(text)); };
  RequireComparableDatetimes({{name("prediction.opens_at"), Item(values, "opens_at")},
                              {name("prediction.horizon_at"), Item(values, "horizon_at")},
                              {name("prediction.created_at"), Item(values, "created_at")}});
  return Hydrate(PredictionClass(), values);
}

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
    for (const CompiledGate& g : *g_prediction_gates) {
      py::object P::*member = nullptr;
      for (const auto& [name, m] : fields) {
        if (PyUnicode_CompareWithASCIIString(g.field, name) == 0) member = m;
      }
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

py::object RebuildEvidence(const py::kwargs& row) {
  const py::dict& values = row;
  CheckStored(EvidenceClass(), values);
  RequireComparableDatetimes({{py::str("evidence.observed_at"), Item(values, "observed_at")},
                              {py::str("evidence.event_at"), Item(values, "event_at")}});
  return Hydrate(EvidenceClass(), values);
}

void RequireTotalPartition(py::handle cls, py::handle gated, py::handle carried) {
  py::set declared(DeclaredFields(cls));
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
  static PyObject* utcoffset = py::object(py::handle(DatetimeClass()).attr("utcoffset")).release().ptr();
  py::object offset = py::reinterpret_borrow<py::object>(utcoffset)(value);
  return py::make_tuple(py::bool_(!offset.is_none()), value);
}

void RequireDueBefore(py::handle value) { RequireComparableDatetimes({{py::str(kDueBefore), value}}); }

py::tuple PartitionDue(py::handle rows, py::handle before) {
  RequireDueBefore(before);
  bool before_aware = Aware(before);
  // Every due horizon passed the comparability check against `before`, so all are of its kind and
  // their chronological keys order exactly as the horizons themselves.
  std::vector<std::pair<py::object, py::object>> due;
  py::list unreadable;
  py::handle unreadable_cls = UnreadableClass();
  for (py::handle row : rows) {
    // A row of the record class itself is read without attribute look-ups.
    const Prediction* record = RecordOf<Prediction>(row, PredictionClass());
    if (record == nullptr && IsInstance(row, UnreadableClass())) {
      unreadable.append(row);
      continue;
    }
    py::object horizon = record != nullptr ? record->horizon_at : py::object(row.attr("horizon_at"));
    if (IsInstance(horizon, DatetimeClass()) && Aware(horizon) == before_aware) {
      if (NotLater(horizon, before)) due.emplace_back(horizon, py::reinterpret_borrow<py::object>(row));
      continue;
    }
    Message name;
    name << "prediction " << Render(row.attr("id")) << " horizon_at";
    try {
      RequireComparableDatetimes({{name.Text(), horizon}, {py::str(kDueBefore), before}});
    } catch (py::error_already_set& e) {
      if (!e.matches(PredictionErrorClass())) throw;
      unreadable.append(unreadable_cls(row, e.value()));
      continue;
    }
    if (NotLater(horizon, before)) due.emplace_back(horizon, py::reinterpret_borrow<py::object>(row));
  }
  std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return Less(a.first, b.first); });
  py::list due_rows;
  for (const auto& entry : due) due_rows.append(entry.second);
  return py::make_tuple(due_rows, unreadable);
}

void RequireRowLimit(py::handle name, py::handle limit, py::handle why) {
  if (limit.is_none()) return;
  if (PyBool_Check(limit.ptr()) || !PyLong_Check(limit.ptr())) {
    Message m = IsA(name, limit);
    m << "), not an int or None: " << why
      << ". `True` is inside the numeric tower, so a bool would silently mean a bound of one, and anything else "
         "reaches `rows[:limit]` as a bare TypeError. Pass None for every row, 0 for none";
    Refuse(m);
  }
  if (Less(ExactNumber(limit), py::int_(0))) {
    Message m;
    m << name << "=" << Render(limit) << " is not a maximum: " << why << ". Pass None for every row, 0 for none";
    Refuse(m);
  }
}

py::list TruncateRows(py::handle rows, py::handle limit) {
  RequireRowLimit(py::str("limit"), limit,
                  py::str("a negative bound slices from the END, which drops exactly the unreadable rows this function "
                          "orders first"));
  py::list out;
  for (py::handle row : rows) {
    if (IsInstance(row, UnreadableClass())) out.append(row);
  }
  for (py::handle row : rows) {
    if (!IsInstance(row, UnreadableClass())) out.append(row);
  }
  if (limit.is_none()) return out;
  py::object exact = ExactNumber(limit);
  Py_ssize_t n = PyLong_AsSsize_t(exact.ptr());
  if (n == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return out;  // a bound beyond any list's length
  }
  if (n >= PyList_GET_SIZE(out.ptr())) return out;
  PyObject* head = PyList_GetSlice(out.ptr(), 0, n);
  if (head == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::list>(head);
}

using Members = std::vector<std::pair<const char*, const char*>>;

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

// Lesson strength and contradiction evidence.
void BindLessonStrength(py::module_& m) {
  using py::arg;
  py::object lesson_status = m.attr("LessonStatus");
  py::list weak;
  for (const char* name : {"QUARANTINED", "NEEDS_REVIEW", "UNKNOWN"}) weak.append(lesson_status.attr(name));
  py::list strong;
  for (const char* name : {"VALIDATED", "CONFIRMED"}) strong.append(lesson_status.attr(name));
  m.attr("_WEAK_LESSON_STATUSES") = py::frozenset(weak);
  m.attr("_STRONG_LESSON_STATUSES") = py::frozenset(strong);
  m.def("lesson_evidence_strength", &LessonEvidenceStrength, arg("status"),
        "WEAK for a quarantined, needs-review or unknown lesson, STRONG for a validated or confirmed one.");
  qo::py::Record<ContradictionSource> source(m, "ContradictionSource", "One lesson that opposes the candidate.");
  source.field("lesson_id", &ContradictionSource::lesson_id)
      .field("status", &ContradictionSource::status)
      .field("method", &ContradictionSource::method)
      .field("reason", &ContradictionSource::reason)
      .field("derived_from", &ContradictionSource::derived_from,
             qo::py::Factory([] { return py::object(py::tuple()); }))
      .frozen();
  source.cls().def_property_readonly(
      "strength", [](const ContradictionSource& s) { return LessonEvidenceStrength(s.status); },
      "lesson_evidence_strength of the status, computed on every read.");
  qo::py::SetRecordSignature(source.cls(), 4);
  qo::py::CheckAfterInit(source.cls(), "ContradictionSource",
                         [](const ContradictionSource& s) { CheckContradictionSource(s); });
  qo::py::SetTextSignature(source.cls().attr("__init__"),
                           "self, lesson_id, status, method, reason, derived_from=()");
  qo::py::Record<UnevaluatedLesson> unevaluated(m, "UnevaluatedLesson",
                                                   "One lesson of the corpus the checker could not read.");
  unevaluated.field("lesson_id", &UnevaluatedLesson::lesson_id)
      .field("status", &UnevaluatedLesson::status)
      .frozen();
  unevaluated.cls().def_property_readonly(
      "strength", [](const UnevaluatedLesson& u) { return LessonEvidenceStrength(u.status); },
      "The weight the lesson would have carried.");
  qo::py::SetRecordSignature(unevaluated.cls(), 2);
  qo::py::CheckAfterInit(unevaluated.cls(), "UnevaluatedLesson",
                         [](const UnevaluatedLesson& u) { CheckUnevaluatedLesson(u); });
  qo::py::SetTextSignature(unevaluated.cls().attr("__init__"),
                           "self, lesson_id, status");
  qo::py::Record<ContradictionEvidence> report(m, "ContradictionEvidence",
                                                  "A contradiction checker's report over the lesson corpus.");
  report.field("verdict", &ContradictionEvidence::verdict)
      .field("sources", &ContradictionEvidence::sources, qo::py::Factory([] { return py::object(py::tuple()); }))
      .field("unevaluated", &ContradictionEvidence::unevaluated,
             qo::py::Factory([] { return py::object(py::tuple()); }))
      .frozen();
  report.cls().def_property_readonly("strength", &EvidenceStrengthOf,
                                     "STRONG when a source is strong, else WEAK with sources, NONE without.");
  qo::py::SetRecordSignature(report.cls(), 1);
  qo::py::CheckAfterInit(report.cls(), "ContradictionEvidence",
                         [](const ContradictionEvidence& e) { CheckContradictionEvidence(e); });
  qo::py::SetTextSignature(report.cls().attr("__init__"),
                           "self, verdict, sources=(), unevaluated=()");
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

// Records.
void BindRecords(py::module_& m) {
  using py::arg;
  py::object kind = m.attr("PredictionErrorKind");
  qo::py::Record<Falsifier> falsifier(m, "Falsifier",
                                         "What would settle a prediction and how the settling observation is judged.");
  falsifier.field("comparator", &Falsifier::comparator)
      .field("expected_outcome", &Falsifier::expected_outcome)
      .field("tolerance", &Falsifier::tolerance, qo::py::kNone)
      .field("required_source_types", &Falsifier::required_source_types,
             qo::py::Factory([] { return py::object(py::tuple()); }))
      .frozen()
      .untracked_while_atomic();
  // The check normalises fields of the value it is handed, which the new instance owns and no one
  // else has seen yet.
  qo::py::SetRecordSignature(falsifier.cls(), 2);
  qo::py::CheckAfterInit(falsifier.cls(), "Falsifier",
                         [](const Falsifier& f) { CheckFalsifier(const_cast<Falsifier&>(f)); });
  qo::py::SetTextSignature(falsifier.cls().attr("__init__"),
                           "self, comparator, expected_outcome, tolerance=None, required_source_types=()");
  qo::py::Record<CalibratedPrior> prior(m, "CalibratedPrior",
                                           "The prior known when a prediction was made, and its calibration.");
  prior.field("stated", &CalibratedPrior::stated)
      .field("calibrated", &CalibratedPrior::calibrated)
      .field("basis", &CalibratedPrior::basis)
      .field("n_settled", &CalibratedPrior::n_settled)
      .frozen()
      .untracked_while_atomic();
  qo::py::SetRecordSignature(prior.cls(), 4);
  qo::py::CheckAfterInit(prior.cls(), "CalibratedPrior", [](const CalibratedPrior& p) {
    CheckCalibratedPrior(const_cast<CalibratedPrior&>(p));
  });
  qo::py::SetTextSignature(prior.cls().attr("__init__"),
                           "self, stated, calibrated, basis, n_settled");
  qo::py::Record<Window> window(m, "Window", "The settlement window of a prediction; both bounds inclusive.");
  window.field("opens_at", &Window::opens_at).field("horizon_at", &Window::horizon_at).frozen();
  qo::py::Record<BasisRef> basis_ref(m, "BasisRef", "One record a prediction stands on.");
  basis_ref.field("source_type", &BasisRef::source_type)
      .field("source_id", &BasisRef::source_id)
      .frozen()
      .untracked_while_atomic();
  qo::py::SetRecordSignature(basis_ref.cls(), 2);
  qo::py::CheckAfterInit(basis_ref.cls(), "BasisRef", [](const BasisRef& b) { CheckBasisRef(b); });
  qo::py::SetTextSignature(basis_ref.cls().attr("__init__"),
                           "self, source_type, source_id");

  qo::py::Record<Evidence> evidence(m, "Evidence", "One observation in a prediction's evidence ledger.");
  evidence.field("seq", &Evidence::seq)
      .field("grade", &Evidence::grade)
      .field("observer", &Evidence::observer)
      .field("source_type", &Evidence::source_type)
      .field("source_id", &Evidence::source_id)
      .field("content", &Evidence::content)
      .field("observed_at", &Evidence::observed_at)
      .field("event_at", &Evidence::event_at)
      .field("confidence", &Evidence::confidence)
      .field("operation_id", &Evidence::operation_id)
      .field("error_kind", &Evidence::error_kind, py::object(kind.attr("UNKNOWN")))
      .frozen();
  qo::py::SetRecordSignature(evidence.cls(), 10);
  qo::py::CheckAfterInit(evidence.cls(), "Evidence",
                         [](const Evidence& e) { CheckEvidence(const_cast<Evidence&>(e)); });
  qo::py::SetTextSignature(evidence.cls().attr("__init__"),
                           "self, seq, grade, observer, source_type, source_id, content, observed_at, event_at, confidence, operation_id, error_kind=...");

  qo::py::Record<Prediction> prediction(m, "Prediction", "One entry of the prediction ledger.");
  prediction.field("id", &Prediction::id)
      .field("tenant", &Prediction::tenant)
      .field("question", &Prediction::question)
      .field("hypothesis", &Prediction::hypothesis)
      .field("falsifier", &Prediction::falsifier)
      .field("assumptions", &Prediction::assumptions)
      .field("basis", &Prediction::basis)
      .field("stated_confidence", &Prediction::stated_confidence)
      .field("opens_at", &Prediction::opens_at)
      .field("horizon_at", &Prediction::horizon_at)
      .field("created_at", &Prediction::created_at)
      .field("created_by", &Prediction::created_by)
      .field("origin", &Prediction::origin)
      .field("reference_class", &Prediction::reference_class, qo::py::kNone)
      .field("hypothesis_set", &Prediction::hypothesis_set, qo::py::kNone)
      .field("prior_at_creation", &Prediction::prior_at_creation, qo::py::kNone)
      .field("abandoned_reason", &Prediction::abandoned_reason, qo::py::kNone)
      .frozen()
      .untracked_while_atomic();
  prediction.cls().def_property_readonly(
      "window", [](const Prediction& p) { return Window{p.opens_at, p.horizon_at}; },
      "A new Window of the prediction's opens_at and horizon_at on every read.");
  qo::py::SetRecordSignature(prediction.cls(), 13);
  qo::py::CheckAfterInit(prediction.cls(), "Prediction",
                         [](const Prediction& p) { CheckPrediction(const_cast<Prediction&>(p)); });
  qo::py::SetTextSignature(prediction.cls().attr("__init__"),
                           "self, id, tenant, question, hypothesis, falsifier, assumptions, basis, stated_confidence, opens_at, horizon_at, created_at, created_by, origin, reference_class=None, hypothesis_set=None, prior_at_creation=None, abandoned_reason=None");
  m.def(
      "stamp_abandoned", [](py::object p, py::object reason) { return StampAbandoned(p, reason); },
      arg("prediction"), arg("reason"), "The withdrawn copy of a prediction, carrying the reason as given.");
}

// Settlement primitives.
void BindSettlement(py::module_& m) {
  using py::arg;
  m.def("evidence_order", &EvidenceOrder, arg("item"), "The total-order key of an evidence record.");
  m.def("latest_evidence", &LatestEvidence, arg("items"),
        "The item with the greatest evidence_order key (the first of equals); ValueError when empty.");
  m.def("in_window", &InWindow, arg("evidence"), arg("window"),
        "The records whose event_at lies in the window, both bounds inclusive, in input order.");
  m.def("usable_evidence", &UsableEvidence, arg("evidence"), arg("falsifier"), arg("window"),
        "The records in the window whose source_type the falsifier requires.");
  m.def("settling_evidence", &SettlingEvidence, arg("evidence"), arg("falsifier"), arg("window"),
        "The usable records whose grade settles.");
  m.def("settlement_time", &SettlementTime, arg("evidence"), arg("falsifier"), arg("window"),
        "The earliest observed_at of the settling records, or None.");
}

// Comparison outcome, comparator contract and prediction view.
void BindComparison(py::module_& m) {
  using py::arg;
  qo::py::Record<ComparisonOutcome> outcome(m, "ComparisonOutcome", "A comparator's verdict and measured error.");
  outcome.field("verdict", &ComparisonOutcome::verdict)
      .field("error", &ComparisonOutcome::error, qo::py::kNone)
      .frozen();
  qo::py::SetRecordSignature(outcome.cls(), 1);
  qo::py::CheckAfterInit(outcome.cls(), "ComparisonOutcome",
                         [](const ComparisonOutcome& o) { CheckComparisonOutcome(o); });
  qo::py::SetTextSignature(outcome.cls().attr("__init__"),
                           "self, verdict, error=None");
  py::object comparator = qo::py::MakeAbstractClass(
      m, "Comparator", "The contract of a comparator: a name, and decide() judging evidence against a falsifier.");
  qo::py::AbstractProperty(comparator, "name", "The name a falsifier's comparator field gives.");
  qo::py::AbstractMethod(comparator, "decide", "self, evidence, falsifier, window, now",
                         "Judges the evidence against the falsifier over the window at `now`; a ComparisonOutcome.");
  qo::py::FinishAbstractClass(comparator);
  qo::py::Record<PredictionView> view(m, "PredictionView", "The derived read model of one prediction.");
  view.field("prediction", &PredictionView::prediction)
      .field("status", &PredictionView::status)
      .field("verdict", &PredictionView::verdict)
      .field("error", &PredictionView::error)
      .field("error_kind", &PredictionView::error_kind)
      .field("calibrated_confidence", &PredictionView::calibrated_confidence)
      .field("calibration_basis", &PredictionView::calibration_basis)
      .field("prior_at_creation", &PredictionView::prior_at_creation)
      .field("evidence_count", &PredictionView::evidence_count)
      .field("highest_grade", &PredictionView::highest_grade)
      .field("self_observed", &PredictionView::self_observed)
      .field("unusable_evidence_count", &PredictionView::unusable_evidence_count)
      .field("settled_at", &PredictionView::settled_at, qo::py::kNone)
      .field("metadata", &PredictionView::metadata, qo::py::kNewDict)
      .frozen();
  qo::py::SetRecordSignature(view.cls(), 12);
  qo::py::CheckAfterInit(view.cls(), "PredictionView", [](const PredictionView& v) { CheckPredictionView(v); });
  qo::py::SetTextSignature(view.cls().attr("__init__"),
                           "self, prediction, status, verdict, error, error_kind, calibrated_confidence, calibration_basis, prior_at_creation, evidence_count, highest_grade, self_observed, unusable_evidence_count, settled_at=None, metadata=...");
}

// The read path: gates, tables, hydration.
void BindReadPath(py::module_& m) {
  using py::arg;
  py::object grade = m.attr("EvidenceGrade");
  py::object kind = m.attr("PredictionErrorKind");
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
        return py::cpp_function([optional](py::object name, py::object value) {
          StoredConfidence(optional, name, value);
        }, arg("name"), arg("value"));
      },
      py::kw_only(), arg("optional"), "A new gate for a stored confidence; `optional` lets None through.");
  m.def(
      "_stored_member",
      [](py::object enum_cls) {
        return py::cpp_function([enum_cls](py::object name, py::object value) {
          StoredMember(enum_cls, name, value);
        }, arg("name"), arg("value"));
      },
      arg("enum_cls"), "A new gate accepting only members of enum_cls.");
  auto entry = [&m](const char* gate, const char* note) { return py::make_tuple(m.attr(gate), note); };
  py::handle proxy = qo::py::Imported(qo::py::ImportName::kTypesMappingProxyType);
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
  // The same gates as C++ calls for the rebuilds.
  using Gate = void (*)(py::handle, py::handle);
  auto compile = [](const char* prefix, std::initializer_list<std::pair<const char*, Gate>> gates) {
    auto* out = new std::vector<CompiledGate>();
    for (const auto& [field, gate] : gates) {
      out->push_back({py::str(field).release().ptr(), py::str(std::string(prefix) + field).release().ptr(), gate});
    }
    return out;
  };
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
  for (auto item : partitions) {
    const auto* gates = item.first.ptr() == PredictionClass() ? g_prediction_gates : g_evidence_gates;
    py::list order;
    for (const auto& g : *gates) order.append(py::handle(g.field));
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
  unreadable.field("prediction", &UnreadablePrediction::prediction)
      .field("error", &UnreadablePrediction::error)
      .frozen();
}

// Due partition and row limits.
void BindDueRows(py::module_& m) {
  using py::arg;
  m.def("chronological_key", &ChronologicalKey, arg("value"),
        "(aware, value): sorts naive timestamps before aware ones without comparing the two kinds.");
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

namespace qo::modules {

void BindRuntimePredictionContracts(py::module_& m) {
  namespace contracts = qo::mod::runtime::prediction::contracts;
  m.doc() = "The prediction ledger's vocabulary: value gates, string enumerations, grade ranks and member coercion.";
  py::module_::import("quarlo.runtime.prediction.errors");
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
