// The SQLite prediction store's row codec: records encoded into column values, and rows rebuilt
// into records through the read-path gates by one decoder, whichever form a row comes in (a
// mapping of column name to value, or a listed row with what its worker read of it).
//
// Concurrency: Prepare and what it calls are pure C++ and run on the worker that fetched the rows;
// everything else needs the GIL.
#include "quarlo/runtime/prediction/sqlite_rows.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/iso_time.hpp"
#include "bridge/names.hpp"
#include "quarlo/runtime/prediction/contracts.hpp"

namespace qo::mod::runtime::prediction::sqlite_store {

namespace py = pybind11;
namespace contracts = qo::mod::runtime::prediction::contracts;

// datetime.datetime.isoformat, looked up once.
py::handle Isoformat() {
  py::handle fn = qo::py::Imported(qo::py::ImportName::kDatetimeDatetimeIsoformat);
  return fn;
}

// Nested values are stored as json.dumps writes them; keys must be str, so what is stored reads
// back equal to what was put.
std::string Json(py::handle value) {
  qo::py::JsonOptions options;
  options.str_keys_only = true;
  return qo::py::DumpJson(value, options);
}

// ---- column values ----

qo::sqlite::Value Text(py::handle value) {
  if (value.is_none()) return qo::sqlite::Value();
  if (PyUnicode_Check(value.ptr())) return qo::py::Utf8Strict(value, "text column");
  return py::cast<std::string>(py::str(value));
}

qo::sqlite::Value Real(py::handle value) {
  if (value.is_none()) return qo::sqlite::Value();
  return py::cast<double>(value);  // own number: a real its record checked
}

qo::sqlite::Value Iso(py::handle value) { return Text(Isoformat()(value)); }

// The text value of an enumeration member (a text carried unchanged).
qo::sqlite::Value MemberText(py::handle value) {
  if (PyUnicode_Check(value.ptr()) && !py::hasattr(value, "value")) return Text(value);
  return Text(value.attr("value"));
}

py::object ToPython(const qo::sqlite::Value& v) {
  if (qo::sqlite::IsNull(v)) return py::none();
  if (const int64_t* i = std::get_if<int64_t>(&v)) return py::int_(*i);
  if (const double* d = std::get_if<double>(&v)) return py::float_(*d);
  return qo::py::FromUtf8(std::get<std::string>(v));
}

// Interned strs of column and field names, made once: a listing reads every column of every row by
// name. Names are literals or the ledger's field tables, so their addresses key the cache.
PyObject* Key(const char* name) {
  static auto* keys = new std::unordered_map<const void*, PyObject*>();
  auto it = keys->find(name);
  if (it != keys->end()) return it->second;
  PyObject* key = PyUnicode_InternFromString(name);
  if (key == nullptr) throw py::error_already_set();
  keys->emplace(name, key);
  return key;
}

py::object Col(py::handle row, const char* name) {
  return qo::py::Steal(PyObject_GetItem(row.ptr(), Key(name)));
}

void Set(const py::dict& d, const char* name, py::handle value) {
  if (PyDict_SetItem(d.ptr(), Key(name), value.ptr()) != 0) throw py::error_already_set();
}

py::dict RowDict(const Row& row, const std::vector<std::string>& fields) {
  py::dict out;
  for (size_t i = 0; i < fields.size() && i < row.size(); ++i) Set(out, fields[i].c_str(), ToPython(row[i]));
  return out;
}

Row EncodePrediction(py::handle p) {
  py::object falsifier = p.attr("falsifier");
  py::dict f;
  f["comparator"] = falsifier.attr("comparator");
  f["expected_outcome"] = falsifier.attr("expected_outcome");
  f["tolerance"] = falsifier.attr("tolerance");
  f["required_source_types"] = py::list(falsifier.attr("required_source_types"));
  py::list basis;
  for (py::handle ref : p.attr("basis")) {
    py::dict b;
    b["source_type"] = ref.attr("source_type");
    b["source_id"] = ref.attr("source_id");
    basis.append(b);
  }
  py::object prior = p.attr("prior_at_creation");
  qo::sqlite::Value prior_json;
  if (!prior.is_none()) {
    py::dict d;
    d["stated"] = prior.attr("stated");
    d["calibrated"] = prior.attr("calibrated");
    py::object basis_member = prior.attr("basis");
    d["basis"] = py::hasattr(basis_member, "value") ? basis_member.attr("value") : basis_member;
    d["n_settled"] = prior.attr("n_settled");
    prior_json = Json(d);
  }
  return Row{Text(p.attr("id")),
             Text(p.attr("tenant")),
             Text(p.attr("question")),
             Text(p.attr("hypothesis")),
             Json(f),
             Json(py::list(p.attr("assumptions"))),
             Json(basis),
             Real(p.attr("stated_confidence")),
             Iso(p.attr("opens_at")),
             Iso(p.attr("horizon_at")),
             Iso(p.attr("created_at")),
             Text(p.attr("created_by")),
             MemberText(p.attr("origin")),
             Text(p.attr("reference_class")),
             Text(p.attr("hypothesis_set")),
             prior_json,
             Text(p.attr("abandoned_reason"))};
}

Row EncodeEvidence(py::handle e) {
  // own number: the evidence's sequence number, given by the store
  return Row{py::cast<int64_t>(contracts::ExactNumber(e.attr("seq"))),
             MemberText(e.attr("grade")),
             Text(e.attr("observer")),
             Text(e.attr("source_type")),
             Text(e.attr("source_id")),
             Text(e.attr("content")),
             Iso(e.attr("observed_at")),
             Iso(e.attr("event_at")),
             Real(e.attr("confidence")),
             Text(e.attr("operation_id")),
             MemberText(e.attr("error_kind"))};
}

// ---- JSON and timestamp columns ----

py::object Loads(py::handle text) {
  if (PyUnicode_Check(text.ptr())) return qo::py::LoadsJson(qo::py::Utf8(text));
  // Stored JSON is UTF-8, so stored bytes are read as UTF-8.
  if (PyBytes_Check(text.ptr())) {
    return qo::py::LoadsJson({PyBytes_AS_STRING(text.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(text.ptr()))});
  }
  qo::py::RaiseBuiltin(PyExc_TypeError, "the JSON object must be str, bytes or bytearray, not " + qo::py::TypeName(text));
}
// The parts of `t` when the time reader reads it with no zone or UTC's, else nothing. Pure C++:
// runs on a worker thread.
std::optional<Stamp> ReadStamp(std::string_view t) {
  std::optional<qo::time::IsoTime> read = qo::time::ReadIsoTime(t, qo::time::IsoZones::kNaiveOrUtc);
  if (!read) return std::nullopt;
  return Stamp{{read->aware ? 1 : 0, read->year, read->month, read->day, read->hour, read->minute, read->second,
                read->microsecond}};
}

py::object MakeTime(const Stamp& s) {
  const auto& k = s.key;
  qo::time::IsoTime t;
  t.aware = k[0] != 0;
  t.year = k[1];
  t.month = k[2];
  t.day = k[3];
  t.hour = k[4];
  t.minute = k[5];
  t.second = k[6];
  t.microsecond = k[7];
  return qo::py::DatetimeOf(t);
}

// The stored timestamp as datetime.fromisoformat reads it.
py::object ParseTime(py::handle text) { return qo::py::FromIsoformat(text); }

py::object DecodePrior(py::handle blob) {
  py::object o = Loads(blob);
  if (!PyDict_Check(o.ptr())) qo::py::RaiseBuiltin(PyExc_TypeError, "prior_at_creation is not a JSON object");
  py::dict values;
  Set(values, "stated", Col(o, "stated"));
  Set(values, "calibrated", Col(o, "calibrated"));
  Set(values, "basis", contracts::HydrateMember(py::handle(contracts::CalibrationBasisClass()), Col(o, "basis")));
  Set(values, "n_settled", Col(o, "n_settled"));
  return contracts::Hydrate(py::handle(contracts::PriorClass()), values);
}

// ---- the row decoder ----
//
// One decoder rebuilds a prediction from its row, whichever of the two forms the row comes in: a
// mapping of column name to value (the codec's Python entry points, get(), append_evidence() and
// abandon()), or a listed row as its worker left it (FetchedRow), whose JSON columns in their plain
// form and naive or UTC timestamps were read there without the GIL. Each field
// reader takes what the worker read when there is one and otherwise reads the column's value as
// json.loads or datetime.fromisoformat reads it, so that both forms rebuild the same record, refuse
// the same row, and fail in the same order.

// Whether every number in `j` is an integer: the C++ reader turns an integer past 64 bits (and
// every fraction) into a double, where json.loads gives an int or its own float, so such values are
// left to the full reader. So is a value nested deeper than kPlainDepth, which the full reader
// refuses as json.loads does (this walk runs on a worker thread's stack).
constexpr int kPlainDepth = 200;

bool IntegersOnly(const qo::Json& j, int depth = 0) {
  if (j.is_number_float()) return false;
  if (j.is_structured()) {
    if (depth >= kPlainDepth) return false;
    for (const auto& item : j) {
      if (!IntegersOnly(item, depth + 1)) return false;
    }
  }
  return true;
}

// A stored JSON column read in C++ when it is plain JSON, so that a listing makes only the values
// it keeps and none of the containers json.loads would build around them. The bridge's reader keeps
// an escaped lone surrogate in its three-byte form, which becomes the same str json.loads makes.
// Anything else (no text, a NUL, a byte order mark, a text the C++ reader refuses, raw surrogate
// bytes included, a fraction) is left to Loads, which reads or refuses it as json.loads does. Pure
// C++: runs on a worker thread.
std::optional<qo::Json> PlainJson(const std::string* text) {
  if (text == nullptr || text->starts_with("\xEF\xBB\xBF")) return std::nullopt;
  qo::Json parsed = qo::py::ParseJson(*text);
  if (parsed.is_discarded() || !IntegersOnly(parsed)) return std::nullopt;
  return parsed;
}

bool HasMembers(const qo::Json& j, std::initializer_list<const char*> names) {
  if (!j.is_object()) return false;
  for (const char* name : names) {
    if (!j.contains(name)) return false;
  }
  return true;
}


// The place of a prediction column in a fetched row.
size_t ColumnIndex(std::string_view name) {
  static auto* index = new std::unordered_map<std::string_view, size_t>([] {
    std::unordered_map<std::string_view, size_t> out;
    for (size_t i = 0; i < qo::prediction::kPredictionFields.size(); ++i) out[qo::prediction::kPredictionFields[i]] = i;
    return out;
  }());
  return index->at(name);
}

// Pure C++: runs on the worker that fetched the rows.
FetchedRow Prepare(Row values) {
  static const size_t kFalsifier = ColumnIndex("falsifier"), kAssumptions = ColumnIndex("assumptions"),
                      kBasis = ColumnIndex("basis"), kOpens = ColumnIndex("opens_at"),
                      kHorizon = ColumnIndex("horizon_at"), kCreated = ColumnIndex("created_at");
  FetchedRow row;
  auto text = [&](size_t at) { return at < values.size() ? qo::sqlite::TextOf(values[at]) : nullptr; };
  auto stamp = [&](size_t at) -> std::optional<Stamp> {
    const std::string* t = text(at);
    return t != nullptr ? ReadStamp(*t) : std::nullopt;
  };
  row.falsifier = PlainJson(text(kFalsifier));
  row.assumptions = PlainJson(text(kAssumptions));
  row.basis = PlainJson(text(kBasis));
  row.opens_at = stamp(kOpens);
  row.horizon_at = stamp(kHorizon);
  row.created_at = stamp(kCreated);
  row.values = std::move(values);
  return row;
}

// A column's value by name: from a mapping, or made from the fetched value, which saves building a
// dict per listed row.
py::object Field(py::handle row, const char* name) { return Col(row, name); }
py::object Field(const FetchedRow& row, const char* name) { return ToPython(row.values.at(ColumnIndex(name))); }

// What the worker read of a JSON column (null when it is not plain) or of a timestamp column (null
// when it is not a naive or UTC one the reader reads); a mapping row has nothing read.
const qo::Json* PlainColumn(py::handle, const char*) { return nullptr; }
const qo::Json* PlainColumn(const FetchedRow& row, const char* name) {
  const std::string_view n(name);
  const std::optional<qo::Json>& parsed = n == "falsifier" ? row.falsifier
                                          : n == "assumptions" ? row.assumptions
                                                               : row.basis;
  return parsed ? &*parsed : nullptr;
}
const Stamp* StampColumn(py::handle, const char*) { return nullptr; }
const Stamp* StampColumn(const FetchedRow& row, const char* name) {
  const std::string_view n(name);
  const std::optional<Stamp>& stamp = n == "opens_at" ? row.opens_at : n == "horizon_at" ? row.horizon_at : row.created_at;
  return stamp ? &*stamp : nullptr;
}

// The tuples a row decodes into are left out of the collector when they hold only texts, numbers
// and records that cannot change, so that the record holding them is too: a listing of many rows
// then costs the collector nothing on its full passes.
py::tuple TupleOf(const qo::Json& array) {
  py::tuple out(array.size());
  for (size_t i = 0; i < array.size(); ++i) {
    PyTuple_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), qo::py::FromJson(array[i]).release().ptr());
  }
  qo::py::UntrackAtomicTuple(out);
  return out;
}

py::tuple AtomicTuple(const py::object& items) {
  py::tuple out(items);
  qo::py::UntrackAtomicTuple(out);
  return out;
}

// ---- the field readers ----

// A timestamp column as a datetime: the parts the worker read, else ParseTime of the value.
template <class R>
py::object Time(const R& row, const char* name) {
  const Stamp* stamp = StampColumn(row, name);
  return stamp != nullptr ? MakeTime(*stamp) : ParseTime(Field(row, name));
}

// The falsifier column, read first of all the row's columns: its plain form when that has the four
// members and a list of source types, else the value json.loads reads of the text.
struct FalsifierColumn {
  const qo::Json* plain = nullptr;
  py::object loaded;
};

template <class R>
FalsifierColumn ReadFalsifier(const R& row) {
  const qo::Json* plain = PlainColumn(row, "falsifier");
  if (plain != nullptr && HasMembers(*plain, {"comparator", "expected_outcome", "tolerance", "required_source_types"}) &&
      (*plain)["required_source_types"].is_array()) {
    return {plain, py::object()};
  }
  return {nullptr, Loads(Field(row, "falsifier"))};
}

py::object FalsifierOf(const FalsifierColumn& column) {
  if (const qo::Json* f = column.plain) {
    return contracts::NewFalsifier(qo::py::FromJson((*f)["comparator"]), qo::py::FromJson((*f)["expected_outcome"]),
                                   qo::py::FromJson((*f)["tolerance"]), TupleOf((*f)["required_source_types"]));
  }
  const py::object& f = column.loaded;
  if (!PyDict_Check(f.ptr())) qo::py::RaiseBuiltin(PyExc_TypeError, "falsifier is not a JSON object");
  py::object comparator = Col(f, "comparator");
  py::object expected = Col(f, "expected_outcome");
  py::object tolerance = Col(f, "tolerance");
  py::object required = AtomicTuple(Col(f, "required_source_types"));
  return contracts::NewFalsifier(comparator, expected, tolerance, required);
}

template <class R>
py::tuple AssumptionsOf(const R& row) {
  const qo::Json* plain = PlainColumn(row, "assumptions");
  if (plain != nullptr && plain->is_array()) return TupleOf(*plain);
  return AtomicTuple(Loads(Field(row, "assumptions")));
}

// The basis references: from the plain form when every entry has both members, else from what
// json.loads reads, each entry looked up as a mapping.
template <class R>
py::tuple BasisOf(const R& row) {
  const qo::Json* refs = PlainColumn(row, "basis");
  bool plain = refs != nullptr && refs->is_array();
  for (size_t i = 0; plain && i < refs->size(); ++i) plain = HasMembers((*refs)[i], {"source_type", "source_id"});
  if (plain) {
    py::tuple basis(refs->size());
    for (size_t i = 0; i < refs->size(); ++i) {
      const qo::Json& ref = (*refs)[i];
      py::object made = contracts::NewBasisRef(qo::py::FromJson(ref["source_type"]), qo::py::FromJson(ref["source_id"]));
      PyTuple_SET_ITEM(basis.ptr(), static_cast<Py_ssize_t>(i), made.release().ptr());
    }
    qo::py::UntrackAtomicTuple(basis);
    return basis;
  }
  py::list basis;
  for (py::handle ref : Loads(Field(row, "basis"))) {
    py::object source_type = Col(ref, "source_type");
    py::object source_id = Col(ref, "source_id");
    basis.append(contracts::NewBasisRef(source_type, source_id));
  }
  return AtomicTuple(basis);
}

// The prediction of a row; every failure propagates. The fields are read in one fixed order, so
// the first fault of a row is the one reported whichever form it comes in.
template <class R>
py::object Rebuild(const R& row) {
  FalsifierColumn falsifier = ReadFalsifier(row);
  py::object prior_blob = Field(row, "prior_at_creation");
  contracts::Prediction p;
  p.id = Field(row, "id");
  p.tenant = Field(row, "tenant");
  p.question = Field(row, "question");
  p.hypothesis = Field(row, "hypothesis");
  p.falsifier = FalsifierOf(falsifier);
  p.assumptions = AssumptionsOf(row);
  p.basis = BasisOf(row);
  p.stated_confidence = Field(row, "stated_confidence");
  p.opens_at = Time(row, "opens_at");
  p.horizon_at = Time(row, "horizon_at");
  p.created_at = Time(row, "created_at");
  p.created_by = Field(row, "created_by");
  p.origin = contracts::HydrateMember(py::handle(contracts::OriginClass()), Field(row, "origin"));
  p.reference_class = Field(row, "reference_class");
  p.hypothesis_set = Field(row, "hypothesis_set");
  p.prior_at_creation = prior_blob.is_none() ? py::object(py::none()) : DecodePrior(prior_blob);
  p.abandoned_reason = Field(row, "abandoned_reason");
  return contracts::RebuildPredictionRecord(std::move(p));
}

template <class R>
py::object SkeletonOf(const R& row) {
  py::dict v;
  for (const char* name : {"id", "tenant", "question", "hypothesis", "stated_confidence", "created_by"}) {
    v[name] = Field(row, name);
  }
  v["origin"] = contracts::HydrateMember(py::handle(contracts::OriginClass()), Field(row, "origin"));
  for (const char* name : {"reference_class", "hypothesis_set", "abandoned_reason"}) v[name] = Field(row, name);
  for (const char* name : {"falsifier", "opens_at", "horizon_at", "created_at", "prior_at_creation"}) {
    v[name] = py::none();
  }
  v["assumptions"] = py::tuple();
  v["basis"] = py::tuple();
  return contracts::Hydrate(py::handle(contracts::PredictionClass()), v);
}

py::object NewValidationError(py::str message) { return py::handle(contracts::ValidationErrorClass())(message); }

py::str FailureText(const char* head, py::handle failure, const char* tail) {
  contracts::Message m;
  m << head << contracts::TypeName(failure) << ": " << py::str(failure) << tail;
  return m.Text();
}

constexpr const char* kListedTail =
    ". The row is listed and counted as unreadable rather than dropped, and is excluded from every rate; `get()` on "
    "it refuses, typed";
constexpr const char* kOneTail =
    ". `list()` still reports it, as an UnreadablePrediction; this route answers about one row and has nothing "
    "honest to return";

template <class R>
py::object RowOrUnreadable(const R& row) {
  try {
    return Rebuild(row);
  } catch (py::error_already_set& e) {
    if (!qo::py::IsOrdinary(e)) throw;
    py::object failure = e.value();
    contracts::Message m;
    m << "prediction " << contracts::Render(Field(row, "id")) << " cannot be rebuilt from its stored row: ";
    py::object error = NewValidationError(m.Text() + FailureText("", failure, kListedTail));
    return py::handle(contracts::UnreadableClass())(py::arg("prediction") = SkeletonOf(row), py::arg("error") = error);
  }
}

py::object DecodePrediction(py::handle row) { return Rebuild(row); }
py::object Skeleton(py::handle row) { return SkeletonOf(row); }
py::object DecodeRow(py::handle row) { return RowOrUnreadable(row); }
py::object DecodeRow(const FetchedRow& row) { return RowOrUnreadable(row); }

py::object DecodeOne(py::handle row) {
  try {
    return Rebuild(row);
  } catch (py::error_already_set& e) {
    if (!qo::py::IsOrdinary(e) || e.matches(contracts::PredictionErrorClass())) throw;
    py::object failure = e.value();
    contracts::Message m;
    m << "prediction " << contracts::Render(row["id"]) << " cannot be rebuilt from its stored row: ";
    contracts::RaiseFrom(py::handle(contracts::ValidationErrorClass()), m.Text() + FailureText("", failure, kOneTail), failure);
  }
}

py::object DecodeEvidence(py::handle row) {
  py::dict kw;
  kw["seq"] = row["seq"];
  kw["grade"] = contracts::RequireStoredMember(py::handle(contracts::GradeClass()), row["grade"], py::str("grade"));
  for (const char* name : {"observer", "source_type", "source_id", "content"}) kw[name] = row[name];
  kw["observed_at"] = ParseTime(row["observed_at"]);
  kw["event_at"] = ParseTime(row["event_at"]);
  kw["confidence"] = row["confidence"];
  kw["operation_id"] = row["operation_id"];
  kw["error_kind"] = contracts::RequireStoredMember(py::handle(contracts::ErrorKindClass()), row["error_kind"], py::str("error_kind"));
  return contracts::RebuildEvidence(py::reinterpret_borrow<py::kwargs>(kw));
}

py::object DecodeEvidenceRow(py::handle row) {
  try {
    return DecodeEvidence(row);
  } catch (py::error_already_set& e) {
    if (!qo::py::IsOrdinary(e) || e.matches(contracts::PredictionErrorClass())) throw;
    py::object failure = e.value();
    contracts::Message m;
    m << "evidence row seq=" << contracts::Render(row["seq"]) << " on prediction " << contracts::Render(row["prediction_id"])
      << " cannot be rebuilt from its stored row: ";
    contracts::RaiseFrom(py::handle(contracts::ValidationErrorClass()),
                         m.Text() + FailureText("", failure,
                                        ". The ledger decides settlement, so a row nobody can rebuild is refused "
                                        "rather than dropped or defaulted; `list()` reports the prediction it "
                                        "belongs to as unreadable and its siblings are unaffected"),
                 failure);
  }
}

py::object WithdrawnUnadjudicated(py::handle id, py::handle withheld) {
  contracts::Message m;
  m << "prediction " << contracts::Render(id) << " was WITHDRAWN and no verdict was derived for it: " << py::str(withheld)
    << ". Withdrawal writes one column and needs only the row's identity, so a row nobody can rebuild does not "
       "refuse it; a VIEW does, because deriving one is the thing that cannot be done";
  return NewValidationError(m.Text());
}

// (rebuilt rows in seq order, refusals lowest seq first) of a ledger's raw rows.
std::pair<py::list, py::list> DecodedEvidence(const std::vector<Row>& rows, py::handle id) {
  py::list found, refused;
  for (const Row& raw : rows) {
    py::dict row = RowDict(raw, qo::prediction::kEvidenceFields);
    row["prediction_id"] = id;
    try {
      found.append(DecodeEvidenceRow(row));
    } catch (py::error_already_set& e) {
      if (!e.matches(contracts::PredictionErrorClass())) throw;
      refused.append(e.value());
    }
  }
  return {found, refused};
}

std::string InsertText(py::handle table, py::handle values, bool replace) {
  std::string columns, marks;
  for (py::handle key : values) {
    if (!columns.empty()) {
      columns += ", ";
      marks += ", ";
    }
    columns += py::cast<std::string>(py::str(key));
    marks += "?";
  }
  return std::string(replace ? "INSERT OR REPLACE" : "INSERT") + " INTO " + py::cast<std::string>(py::str(table)) +
         " (" + columns + ") VALUES (" + marks + ")";
}

}  // namespace qo::mod::runtime::prediction::sqlite_store
