// The C++ face of quarlo.runtime.prediction.contracts for the other modules of the prediction
// package (runtime, comparators, derivation, stores, lesson and reporting): the value gates, the
// settlement primitives and the listing helpers, called directly instead of through Python.
//
// The grade ranks and gate tables are set when the contracts module is imported; a module that uses
// them imports quarlo.runtime.prediction.contracts in its bind function first.
//
// Concurrency: every function needs the GIL and runs on the thread holding it.
#pragma once

#include <utility>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/instance.hpp"
#include "bridge/names.hpp"
#include "bridge/record_fields.hpp"

namespace qo::mod::runtime::prediction::contracts {
namespace py = pybind11;

// The contracts module's classes (and the errors module's), through the import table: resolved on
// first use, so a caller never sees a handle that an unimported module has yet to fill in.
inline PyObject* ValidationErrorClass() {
  return qo::py::Imported(qo::py::ImportName::kPredictionValidationError).ptr();
}
inline PyObject* PredictionErrorClass() { return qo::py::Imported(qo::py::ImportName::kPredictionError).ptr(); }
inline PyObject* StatusClass() { return qo::py::Imported(qo::py::ImportName::kPredictionStatus).ptr(); }
inline PyObject* GradeClass() { return qo::py::Imported(qo::py::ImportName::kPredictionEvidenceGrade).ptr(); }
inline PyObject* ErrorKindClass() { return qo::py::Imported(qo::py::ImportName::kPredictionErrorKind).ptr(); }
inline PyObject* OriginClass() { return qo::py::Imported(qo::py::ImportName::kPredictionOrigin).ptr(); }
inline PyObject* PredictionClass() { return qo::py::Imported(qo::py::ImportName::kPredictionRecord).ptr(); }
inline PyObject* EvidenceClass() { return qo::py::Imported(qo::py::ImportName::kPredictionEvidence).ptr(); }
inline PyObject* UnreadableClass() { return qo::py::Imported(qo::py::ImportName::kUnreadablePrediction).ptr(); }
inline PyObject* ViewClass() { return qo::py::Imported(qo::py::ImportName::kPredictionView).ptr(); }
inline PyObject* FalsifierClass() { return qo::py::Imported(qo::py::ImportName::kPredictionFalsifier).ptr(); }
inline PyObject* BasisRefClass() { return qo::py::Imported(qo::py::ImportName::kPredictionBasisRef).ptr(); }
inline PyObject* PriorClass() { return qo::py::Imported(qo::py::ImportName::kPredictionCalibratedPrior).ptr(); }
inline PyObject* CalibrationBasisClass() {
  return qo::py::Imported(qo::py::ImportName::kPredictionCalibrationBasis).ptr();
}
// datetime.datetime.
inline PyObject* DatetimeClass() {
  py::handle cls = qo::py::Imported(qo::py::ImportName::kDatetimeDatetime);
  return cls.ptr();
}
extern long g_settling_rank;

inline constexpr const char* kRowIdWhy =
    "it is the handle every by-id route addresses ONE row with, and the two stores address rows differently: an "
    "in-memory store keys a dict with it (so an unhashable id is a bare TypeError and a non-string simply misses) "
    "while SQLite binds it into a TEXT column (so `123` MATCHES the row stored under `'123'`)";

// The records the other modules read field by field (bound in the contracts module).
struct Prediction {
  py::object id;
  py::object tenant;
  py::object question;
  py::object hypothesis;
  py::object falsifier;
  py::object assumptions;
  py::object basis;
  py::object stated_confidence;
  py::object opens_at;
  py::object horizon_at;
  py::object created_at;
  py::object created_by;
  py::object origin;
  py::object reference_class;
  py::object hypothesis_set;
  py::object prior_at_creation;
  py::object abandoned_reason;
};

struct PredictionView {
  py::object prediction;
  py::object status;
  py::object verdict;
  py::object error;
  py::object error_kind;
  py::object calibrated_confidence;
  py::object calibration_basis;
  py::object prior_at_creation;
  py::object evidence_count;
  py::object highest_grade;
  py::object self_observed;
  py::object unusable_evidence_count;
  py::object settled_at;
  qo::py::CoercedLazyDict metadata;  // made on first read: most views carry none
};

struct UnreadablePrediction {
  py::object prediction;
  py::object error;
};

// The record behind `obj` when its type is exactly `cls` (the contracts' own class, no subclass),
// else null: a field read without attribute lookups, for loops over many rows.
template <class T>
const T* RecordOf(py::handle obj, PyObject* cls) {
  if (Py_TYPE(obj.ptr()) != reinterpret_cast<PyTypeObject*>(cls)) return nullptr;
  return qo::py::ValueOrNull<T>(obj.ptr());
}

// A message assembled from Python text pieces.
class Message {
 public:
  Message& operator<<(const char* text) {
    parts_.append(py::str(text));
    return *this;
  }
  Message& operator<<(py::handle text) {
    parts_.append(text);
    return *this;
  }
  py::str Text() const { return py::str("").attr("join")(parts_); }

 private:
  py::list parts_;
};

// Raises PredictionValidationError with `message`. A cause is recorded as `raise ... from cause`
// would; `suppress` hides any context as `raise ... from None` would.
[[noreturn]] void Refuse(const Message& message, py::handle cause = py::handle(), bool suppress = false);

// Raises cls(message) with `cause` as its cause (and context), as `raise cls(message) from cause`.
[[noreturn]] inline void RaiseFrom(py::handle cls, py::handle message, py::handle cause) {
  py::object exc = py::reinterpret_borrow<py::object>(cls)(message);
  if (cause) {
    PyException_SetCause(exc.ptr(), cause.inc_ref().ptr());
    PyException_SetContext(exc.ptr(), cause.inc_ref().ptr());
  }
  qo::py::ThrowException(exc);
}

// The repr of any value for a message; never fails on an ordinary error.
py::str Render(py::handle value);
// type(value).__name__.
py::str TypeName(py::handle value);
// The plain int of an int (bools included) or the plain float of a float; TypeError otherwise.
py::object ExactNumber(py::handle value);
// isinstance(value, cls).
bool IsInstance(py::handle value, PyObject* cls);
// a < b and a <= b under Python's comparison.
bool Less(py::handle a, py::handle b);
bool NotLater(py::handle a, py::handle b);
// Whether a datetime carries a UTC offset. REQUIRES: value is a datetime.
bool Aware(py::handle value);

using Stamps = std::vector<std::pair<py::str, py::handle>>;
void RequireComparableDatetimes(const Stamps& stamps);
void RequireText(py::handle name, py::handle value, py::handle why);
py::object RequireRealFiniteNumber(py::handle name, py::handle value, py::handle why);
void RequireStorableText(py::handle name, py::handle value, py::handle why);
void RequireRowSequence(py::handle name, py::handle value);
void RequireAbandonReason(py::handle name, py::handle value);
void RequireRowLimit(py::handle name, py::handle limit, py::handle why);
void RequireDueBefore(py::handle value);
py::object CoerceStatus(py::handle value);
py::object RequireStoredMember(py::handle enum_cls, py::handle value, py::handle column);
py::object HydrateMember(py::handle enum_cls, py::handle value);
// The member `name` of an enumeration class, getattr(enum_cls, name). REQUIRES: name is a literal.
py::object Member(PyObject* enum_cls, const char* name);
py::object Hydrate(py::handle cls, const py::dict& values);
py::object RebuildPrediction(const py::kwargs& row);
// The same rebuild of a record whose 17 fields are already set: the read gates, then the record.
py::object RebuildPredictionRecord(Prediction record);
// Falsifier(...) and BasisRef(...) with their construction checks, built without the Python-level
// call (what a row decoder makes once per row).
py::object NewFalsifier(py::object comparator, py::object expected_outcome, py::object tolerance,
                        py::object required_source_types);
py::object NewBasisRef(py::object source_type, py::object source_id);
py::object RebuildEvidence(const py::kwargs& row);

// Settlement primitives.
long Rank(py::handle grade);
py::object LatestEvidence(py::handle items);
py::list UsableEvidence(py::handle evidence, py::handle falsifier, py::handle window);
py::list SettlingEvidence(py::handle evidence, py::handle falsifier, py::handle window);
py::object SettlementTime(py::handle evidence, py::handle falsifier, py::handle window);
py::object StampAbandoned(py::handle prediction, py::handle reason);
py::object WithSeq(py::handle evidence, py::handle seq);

// For the contracts module's own parts (contract_*.cpp): the pieces the gates are built of.
// The opening every "is a <type> (<value>)" message shares.
Message IsA(py::handle name, py::handle value);
// An exact str of ASCII characters, which passes every text gate.
bool PlainAsciiText(py::handle value);
[[noreturn]] void RefuseText(const char* text);
void RequireOptionalLabel(py::handle name, py::handle value);
// "['a', 'b']" of an enumeration's member values, and the member whose value is `text` (or null).
py::str ValueList(py::handle enum_cls);
py::object LookUp(py::handle enum_cls, py::handle text);
py::object CoerceMember(py::handle enum_cls, py::handle value, py::handle field, py::handle why);
py::tuple CoerceContainer(py::handle value);
// A str-valued enumeration class made in the module, from (name, value) pairs.
using Members = std::vector<std::pair<const char*, const char*>>;
py::object StrEnum(py::module_& m, const char* name, const Members& members, const char* doc);

// Listing helpers.
py::tuple ChronologicalKey(py::handle value);
py::tuple PartitionDue(py::handle rows, py::handle before);
py::list TruncateRows(py::handle rows, py::handle limit);

}  // namespace qo::mod::runtime::prediction::contracts
