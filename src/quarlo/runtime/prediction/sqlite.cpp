// quarlo.runtime.prediction.sqlite: the durable prediction store. One SQLite database holds every
// namespace's ledger (the engine and its SQL are lib/prediction); this module encodes records into
// column values, rebuilds records from rows through the read-path gates, and runs every operation
// as one job on a worker thread under the database's lock, each write one immediate transaction.
//
// Concurrency: the public operations run on the event loop; argument checks, tenant resolution and
// encoding happen there, the statements on a worker thread without the GIL. Append and abandon
// decide inside their transaction: their worker takes the GIL to rebuild the stored row (and run
// the abandon guard). Every thread that waits for the database's lock holds no GIL (the
// constructor and close() release it first), so taking the GIL under that lock cannot deadlock.
// Listings rebuild their rows on the event loop after the worker has fetched them.
#include <datetime.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/owned_ref.hpp"
#include "bridge/sqlite_error.hpp"
#include "lib/prediction/ledger.hpp"
#include "quarlo/runtime/prediction/contracts.hpp"
#include "quarlo/runtime/prediction/tenancy.hpp"

namespace qo::mod::runtime::prediction::sqlite_store {

namespace py = pybind11;
namespace c = qo::mod::runtime::prediction::contracts;
using qo::prediction::Row;
using qo::py::Task;

struct SqliteStore {
  std::shared_ptr<qo::prediction::Ledger> ledger;
  py::object path;  // the path as given (a str)
  bool durable = false;
};

// datetime.datetime.fromisoformat and datetime.datetime.isoformat, looked up once.
py::handle FromIsoformat() {
  static py::handle fn = qo::py::Imported(qo::py::ImportName::kDatetimeDatetimeFromisoformat);
  return fn;
}
py::handle Isoformat() {
  static py::handle fn = qo::py::Imported(qo::py::ImportName::kDatetimeDatetimeIsoformat);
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
  return py::cast<double>(value);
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
  PyObject* value = PyObject_GetItem(row.ptr(), Key(name));
  if (value == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(value);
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
  return Row{py::cast<int64_t>(c::ExactNumber(e.attr("seq"))),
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

// ---- decoding ----

py::object Loads(py::handle text) {
  if (PyUnicode_Check(text.ptr())) return qo::py::LoadsJson(qo::py::Utf8(text));
  // Stored JSON is UTF-8, so stored bytes are read as UTF-8.
  if (PyBytes_Check(text.ptr())) {
    return qo::py::LoadsJson({PyBytes_AS_STRING(text.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(text.ptr()))});
  }
  qo::py::RaiseBuiltin(PyExc_TypeError, "the JSON object must be str, bytes or bytearray, not " + qo::py::TypeName(text));
}
PyDateTime_CAPI* DateTimeApi() {
  static PyDateTime_CAPI* api = [] {
    auto* p = static_cast<PyDateTime_CAPI*>(PyCapsule_Import(PyDateTime_CAPSULE_NAME, 0));
    if (p == nullptr) throw py::error_already_set();
    return p;
  }();
  return api;
}

// The digits text[at, at + n) as a number, or -1 when any is not an ASCII digit.
int Digits(const char* text, int at, int n) {
  int v = 0;
  for (int i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

bool ValidDate(int y, int m, int d) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || m < 1 || m > 12 || d < 1) return false;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

// The stored timestamp as datetime.fromisoformat reads it. What isoformat() writes for a naive or
// UTC datetime ("YYYY-MM-DDTHH:MM:SS", optional ".ffffff", optional "+00:00") is read here in C++;
// every other text goes to fromisoformat itself, which accepts or refuses it.
py::object ParseTime(py::handle text) {
  if (PyUnicode_CheckExact(text.ptr()) && PyUnicode_IS_ASCII(text.ptr())) {
    const char* t = reinterpret_cast<const char*>(PyUnicode_DATA(text.ptr()));
    Py_ssize_t n = PyUnicode_GET_LENGTH(text.ptr());
    bool utc = n >= 6 && std::string_view(t + n - 6, 6) == "+00:00";
    Py_ssize_t body = utc ? n - 6 : n;
    if ((body == 19 || body == 26) && t[4] == '-' && t[7] == '-' && t[10] == 'T' && t[13] == ':' && t[16] == ':' &&
        (body == 19 || t[19] == '.')) {
      int y = Digits(t, 0, 4), mo = Digits(t, 5, 2), d = Digits(t, 8, 2);
      int h = Digits(t, 11, 2), mi = Digits(t, 14, 2), sec = Digits(t, 17, 2);
      int us = body == 26 ? Digits(t, 20, 6) : 0;
      if (mo >= 0 && d >= 0 && h >= 0 && mi >= 0 && sec >= 0 && us >= 0 && ValidDate(y, mo, d) && h < 24 &&
          mi < 60 && sec < 60) {
        PyDateTime_CAPI* api = DateTimeApi();
        PyObject* value = api->DateTime_FromDateAndTime(y, mo, d, h, mi, sec, us, utc ? api->TimeZone_UTC : Py_None,
                                                        api->DateTimeType);
        if (value == nullptr) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(value);
      }
    }
  }
  return FromIsoformat()(text);
}

py::object DecodePrior(py::handle blob) {
  py::object o = Loads(blob);
  if (!PyDict_Check(o.ptr())) qo::py::RaiseBuiltin(PyExc_TypeError, "prior_at_creation is not a JSON object");
  py::dict values;
  Set(values, "stated", Col(o, "stated"));
  Set(values, "calibrated", Col(o, "calibrated"));
  Set(values, "basis", c::HydrateMember(py::handle(c::CalibrationBasisClass()), Col(o, "basis")));
  Set(values, "n_settled", Col(o, "n_settled"));
  return c::Hydrate(py::handle(c::PriorClass()), values);
}

// A prediction row's column by name: from a mapping (the codec's Python entry points), or straight
// from the fetched values (listings), which saves building a dict per row.
py::object Field(py::handle row, const char* name) { return Col(row, name); }

py::object Field(const Row& row, const char* name) {
  static auto* index = new std::unordered_map<std::string_view, size_t>([] {
    std::unordered_map<std::string_view, size_t> out;
    for (size_t i = 0; i < qo::prediction::kPredictionFields.size(); ++i) out[qo::prediction::kPredictionFields[i]] = i;
    return out;
  }());
  return ToPython(row.at(index->at(name)));
}

// The column's text as fetched, when the row holds fetched values (a mapping row has none).
const std::string* RawText(py::handle, const char*) { return nullptr; }
const std::string* RawText(const Row& row, const char* name) {
  static auto* index = new std::unordered_map<std::string_view, size_t>([] {
    std::unordered_map<std::string_view, size_t> out;
    for (size_t i = 0; i < qo::prediction::kPredictionFields.size(); ++i) out[qo::prediction::kPredictionFields[i]] = i;
    return out;
  }());
  return qo::sqlite::TextOf(row.at(index->at(name)));
}

// Whether every number in `j` is an integer: the C++ reader turns an integer past 64 bits (and
// every fraction) into a double, where json.loads gives an int or its own float, so such values are
// left to the full reader.
bool IntegersOnly(const qo::Json& j) {
  if (j.is_number_float()) return false;
  if (j.is_structured()) {
    for (const auto& item : j) {
      if (!IntegersOnly(item)) return false;
    }
  }
  return true;
}

// A stored JSON column read in C++ when it is plain JSON, so that a listing makes only the values
// it keeps and none of the containers json.loads would build around them. Anything else (no text,
// a NUL, a byte order mark, a text the C++ reader refuses, a fraction) is left to Loads, which
// reads or refuses it as json.loads does.
std::optional<qo::Json> PlainJson(const std::string* text) {
  if (text == nullptr || text->find('\0') != std::string::npos || text->starts_with("\xEF\xBB\xBF")) return std::nullopt;
  qo::Json parsed = qo::Json::parse(text->begin(), text->end(), nullptr, /*allow_exceptions=*/false);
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

py::tuple TupleOf(const qo::Json& array) {
  py::tuple out(array.size());
  for (size_t i = 0; i < array.size(); ++i) {
    PyTuple_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), qo::py::FromJson(array[i]).release().ptr());
  }
  return out;
}

template <class R>
py::object DecodeGeneric(const R& row);
template <class R>
py::object DecodeRest(const R& row, c::Prediction p, py::handle prior_blob);

template <class R>
py::object DecodePrediction(const R& row) {
  std::optional<qo::Json> plain = PlainJson(RawText(row, "falsifier"));
  if (plain && !(HasMembers(*plain, {"comparator", "expected_outcome", "tolerance", "required_source_types"}) &&
                 (*plain)["required_source_types"].is_array())) {
    plain.reset();
  }
  if (plain) {
    c::Prediction p;
    py::object prior_blob = Field(row, "prior_at_creation");
    p.id = Field(row, "id");
    p.tenant = Field(row, "tenant");
    p.question = Field(row, "question");
    p.hypothesis = Field(row, "hypothesis");
    const qo::Json& f = *plain;
    p.falsifier = c::NewFalsifier(qo::py::FromJson(f["comparator"]), qo::py::FromJson(f["expected_outcome"]),
                                  qo::py::FromJson(f["tolerance"]), TupleOf(f["required_source_types"]));
    std::optional<qo::Json> assumptions = PlainJson(RawText(row, "assumptions"));
    p.assumptions = assumptions && assumptions->is_array() ? TupleOf(*assumptions)
                                                           : py::tuple(Loads(Field(row, "assumptions")));
    std::optional<qo::Json> refs = PlainJson(RawText(row, "basis"));
    bool plain_refs = refs && refs->is_array();
    for (size_t i = 0; plain_refs && i < refs->size(); ++i) plain_refs = HasMembers((*refs)[i], {"source_type", "source_id"});
    if (plain_refs) {
      py::tuple basis(refs->size());
      for (size_t i = 0; i < refs->size(); ++i) {
        const qo::Json& ref = (*refs)[i];
        py::object made = c::NewBasisRef(qo::py::FromJson(ref["source_type"]), qo::py::FromJson(ref["source_id"]));
        PyTuple_SET_ITEM(basis.ptr(), static_cast<Py_ssize_t>(i), made.release().ptr());
      }
      p.basis = basis;
    } else {
      py::list basis;
      for (py::handle ref : Loads(Field(row, "basis"))) {
        py::object source_type = Col(ref, "source_type");
        py::object source_id = Col(ref, "source_id");
        basis.append(c::NewBasisRef(source_type, source_id));
      }
      p.basis = py::tuple(basis);
    }
    return DecodeRest(row, std::move(p), prior_blob);
  }
  return DecodeGeneric(row);
}

template <class R>
py::object DecodeGeneric(const R& row) {
  py::object falsifier_json = Loads(Field(row, "falsifier"));
  py::object prior_blob = Field(row, "prior_at_creation");
  c::Prediction p;
  p.id = Field(row, "id");
  p.tenant = Field(row, "tenant");
  p.question = Field(row, "question");
  p.hypothesis = Field(row, "hypothesis");
  if (!PyDict_Check(falsifier_json.ptr())) qo::py::RaiseBuiltin(PyExc_TypeError, "falsifier is not a JSON object");
  py::object comparator = Col(falsifier_json, "comparator");
  py::object expected = Col(falsifier_json, "expected_outcome");
  py::object tolerance = Col(falsifier_json, "tolerance");
  py::object required = py::tuple(Col(falsifier_json, "required_source_types"));
  p.falsifier = c::NewFalsifier(comparator, expected, tolerance, required);
  p.assumptions = py::tuple(Loads(Field(row, "assumptions")));
  py::list basis;
  for (py::handle ref : Loads(Field(row, "basis"))) {
    py::object source_type = Col(ref, "source_type");
    py::object source_id = Col(ref, "source_id");
    basis.append(c::NewBasisRef(source_type, source_id));
  }
  p.basis = py::tuple(basis);
  return DecodeRest(row, std::move(p), prior_blob);
}

// The fields after the basis, in the decode's order, and the rebuild.
template <class R>
py::object DecodeRest(const R& row, c::Prediction p, py::handle prior_blob) {
  p.stated_confidence = Field(row, "stated_confidence");
  p.opens_at = ParseTime(Field(row, "opens_at"));
  p.horizon_at = ParseTime(Field(row, "horizon_at"));
  p.created_at = ParseTime(Field(row, "created_at"));
  p.created_by = Field(row, "created_by");
  p.origin = c::HydrateMember(py::handle(c::OriginClass()), Field(row, "origin"));
  p.reference_class = Field(row, "reference_class");
  p.hypothesis_set = Field(row, "hypothesis_set");
  p.prior_at_creation = prior_blob.is_none() ? py::object(py::none()) : DecodePrior(prior_blob);
  p.abandoned_reason = Field(row, "abandoned_reason");
  return c::RebuildPredictionRecord(std::move(p));
}

template <class R>
py::object Skeleton(const R& row) {
  py::dict v;
  for (const char* name : {"id", "tenant", "question", "hypothesis", "stated_confidence", "created_by"}) {
    v[name] = Field(row, name);
  }
  v["origin"] = c::HydrateMember(py::handle(c::OriginClass()), Field(row, "origin"));
  for (const char* name : {"reference_class", "hypothesis_set", "abandoned_reason"}) v[name] = Field(row, name);
  for (const char* name : {"falsifier", "opens_at", "horizon_at", "created_at", "prior_at_creation"}) {
    v[name] = py::none();
  }
  v["assumptions"] = py::tuple();
  v["basis"] = py::tuple();
  return c::Hydrate(py::handle(c::PredictionClass()), v);
}

py::object NewValidationError(py::str message) { return py::handle(c::ValidationErrorClass())(message); }

py::str FailureText(const char* head, py::handle failure, const char* tail) {
  c::Message m;
  m << head << c::TypeName(failure) << ": " << py::str(failure) << tail;
  return m.Text();
}

constexpr const char* kListedTail =
    ". The row is listed and counted as unreadable rather than dropped, and is excluded from every rate; `get()` on "
    "it refuses, typed";
constexpr const char* kOneTail =
    ". `list()` still reports it, as an UnreadablePrediction; this route answers about one row and has nothing "
    "honest to return";

template <class R>
py::object DecodeRow(const R& row) {
  try {
    return DecodePrediction(row);
  } catch (py::error_already_set& e) {
    if (!qo::py::IsOrdinary(e)) throw;
    py::object failure = e.value();
    c::Message m;
    m << "prediction " << c::Render(Field(row, "id")) << " cannot be rebuilt from its stored row: ";
    py::object error = NewValidationError(m.Text() + FailureText("", failure, kListedTail));
    return py::handle(c::UnreadableClass())(py::arg("prediction") = Skeleton(row), py::arg("error") = error);
  }
}

py::object DecodeOne(py::handle row) {
  try {
    return DecodePrediction(row);
  } catch (py::error_already_set& e) {
    if (!qo::py::IsOrdinary(e) || e.matches(c::PredictionErrorClass())) throw;
    py::object failure = e.value();
    c::Message m;
    m << "prediction " << c::Render(row["id"]) << " cannot be rebuilt from its stored row: ";
    c::RaiseFrom(py::handle(c::ValidationErrorClass()), m.Text() + FailureText("", failure, kOneTail), failure);
  }
}

py::object DecodeEvidence(py::handle row) {
  py::dict kw;
  kw["seq"] = row["seq"];
  kw["grade"] = c::RequireStoredMember(py::handle(c::GradeClass()), row["grade"], py::str("grade"));
  for (const char* name : {"observer", "source_type", "source_id", "content"}) kw[name] = row[name];
  kw["observed_at"] = ParseTime(row["observed_at"]);
  kw["event_at"] = ParseTime(row["event_at"]);
  kw["confidence"] = row["confidence"];
  kw["operation_id"] = row["operation_id"];
  kw["error_kind"] = c::RequireStoredMember(py::handle(c::ErrorKindClass()), row["error_kind"], py::str("error_kind"));
  return c::RebuildEvidence(py::reinterpret_borrow<py::kwargs>(kw));
}

py::object DecodeEvidenceRow(py::handle row) {
  try {
    return DecodeEvidence(row);
  } catch (py::error_already_set& e) {
    if (!qo::py::IsOrdinary(e) || e.matches(c::PredictionErrorClass())) throw;
    py::object failure = e.value();
    c::Message m;
    m << "evidence row seq=" << c::Render(row["seq"]) << " on prediction " << c::Render(row["prediction_id"])
      << " cannot be rebuilt from its stored row: ";
    c::RaiseFrom(py::handle(c::ValidationErrorClass()),
                 m.Text() + FailureText("", failure,
                                        ". The ledger decides settlement, so a row nobody can rebuild is refused "
                                        "rather than dropped or defaulted; `list()` reports the prediction it "
                                        "belongs to as unreadable and its siblings are unaffected"),
                 failure);
  }
}

py::object WithdrawnUnadjudicated(py::handle id, py::handle withheld) {
  c::Message m;
  m << "prediction " << c::Render(id) << " was WITHDRAWN and no verdict was derived for it: " << py::str(withheld)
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
      if (!e.matches(c::PredictionErrorClass())) throw;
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

// ---- the store ----

[[noreturn]] void RaiseStoreError(py::handle path, const qo::sqlite::Error& error, const char* doing) {
  py::object cause = qo::py::SqliteErrorObject(error);
  c::Message m;
  m << qo::py::SqliteErrorKind(error.code()) << doing << c::Render(path) << ": " << py::str(error.what());
  c::RaiseFrom(qo::py::Imported(qo::py::ImportName::kPredictionStoreError), m.Text(), cause);
}

constexpr const char* kFrom = " from the prediction store at ";

SqliteStore& State(py::handle self) { return qo::py::Self<SqliteStore>(self); }

std::string Namespace(py::handle tenant) { return qo::py::Utf8(tenancy::ResolveTenant(tenant)); }

std::string RowId(const char* name, py::handle id) {
  c::RequireText(py::str(name), id, py::str(c::kRowIdWhy));
  return qo::py::Utf8(id);
}

py::str ColumnList(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  py::list out;
  for (const auto& name : names) out.append(qo::py::FromUtf8(name));
  return c::Render(out);
}

void CheckColumns(const char* head, const std::vector<std::string>& found, std::vector<std::string> expected,
                  const char* tail) {
  std::vector<std::string> missing, extra;
  for (const auto& name : expected) {
    if (std::find(found.begin(), found.end(), name) == found.end()) missing.push_back(name);
  }
  for (const auto& name : found) {
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) extra.push_back(name);
  }
  if (missing.empty() && extra.empty()) return;
  c::Message m;
  m << head << ColumnList(missing) << ", extra " << ColumnList(extra) << tail;
  qo::py::Raise(qo::py::Imported(qo::py::ImportName::kPredictionStoreError), m.Text());
}

SqliteStore Construct(py::object path) {
  if (!PyUnicode_Check(path.ptr())) {
    c::Message m;
    m << "path is a " << c::TypeName(path) << " (" << c::Render(path) << "), not a string";
    c::Refuse(m);
  }
  SqliteStore s{std::make_shared<qo::prediction::Ledger>(qo::py::Utf8Strict(path, "path")), path, false};
  qo::prediction::SchemaInfo info;
  try {
    py::gil_scoped_release release;
    info = s.ledger->Open();
  } catch (const qo::sqlite::Error& e) {
    RaiseStoreError(path, e, " opening the prediction store at ");
  }
  std::vector<std::string> expected = qo::prediction::kPredictionFields;
  expected.push_back("namespace");
  CheckColumns("the `predictions` table and `Prediction` disagree: columns missing ", info.prediction_columns,
               expected, ". A field with no column is written by nothing and read back as absent");
  expected = qo::prediction::kEvidenceFields;
  expected.push_back("namespace");
  expected.push_back("prediction_id");
  CheckColumns("the `prediction_evidence` table and `Evidence` disagree: columns missing ", info.evidence_columns,
               expected, "");
  s.durable = info.durable;
  return s;
}

[[noreturn]] void NotFound(py::handle id) {
  c::Message m;
  m << "no prediction " << c::Render(id) << " in this namespace";
  qo::py::Raise(qo::py::Imported(qo::py::ImportName::kPredictionNotFoundError), m.Text());
}

Task<py::object> Put(py::object self, py::object prediction, py::object tenant) {
  SqliteStore& s = State(self);
  std::string ns = Namespace(tenant);
  Row fields;
  try {
    fields = EncodePrediction(prediction);
  } catch (py::error_already_set& e) {
    if (!qo::py::IsOrdinary(e) || e.matches(c::PredictionErrorClass())) throw;
    py::object failure = e.value();
    c::Message m;
    m << "prediction " << c::Render(prediction.attr("id")) << " cannot be encoded for storage: ";
    c::RaiseFrom(py::handle(c::ValidationErrorClass()),
                 m.Text() + FailureText("", failure,
                                        ". A durable store writes every nested value as JSON, so a value json cannot "
                                        "serialise is a prediction this store would accept and never read back -- "
                                        "and one the in-memory store accepts silently"),
                 failure);
  }
  auto ledger = s.ledger;
  auto job = [ledger, ns, fields] { ledger->Put(ns, fields); };
  try {
    co_await qo::py::ToThread(job);
  } catch (const qo::sqlite::Error& e) {
    RaiseStoreError(State(self).path, e, kFrom);
  }
  co_return py::none();
}

Task<py::object> Get(py::object self, py::object id, py::object tenant) {
  std::string key = RowId("get() id", id);
  SqliteStore& s = State(self);
  std::string ns = Namespace(tenant);
  auto ledger = s.ledger;
  auto job = [ledger, ns, key] { return ledger->Get(ns, key); };
  std::optional<Row> row;
  try {
    row = co_await qo::py::ToThread(job);
  } catch (const qo::sqlite::Error& e) {
    RaiseStoreError(State(self).path, e, kFrom);
  }
  if (!row) co_return py::none();
  co_return DecodeOne(RowDict(*row, qo::prediction::kPredictionFields));
}

Task<std::vector<Row>> ListRows(py::object self, std::string ns, qo::prediction::Filter filter) {
  auto ledger = State(self).ledger;
  auto job = [ledger, ns, filter] { return ledger->List(ns, filter); };
  try {
    co_return co_await qo::py::ToThread(job);
  } catch (const qo::sqlite::Error& e) {
    RaiseStoreError(State(self).path, e, kFrom);
  }
}

py::list SortedByKey(const py::list& rows, const char* field) {
  std::vector<std::pair<py::object, py::object>> keyed;
  for (py::handle row : rows) {
    keyed.emplace_back(c::ChronologicalKey(row.attr(field)), py::reinterpret_borrow<py::object>(row));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return c::Less(a.first, b.first); });
  py::list out;
  for (const auto& entry : keyed) out.append(entry.second);
  return out;
}

Task<py::object> ListByStatus(py::object self, py::object status, py::object limit, py::object tenant) {
  py::object wanted = c::CoerceStatus(status);
  std::string ns = Namespace(tenant);
  bool abandoned_only = !wanted.is_none() && wanted.ptr() == py::handle(c::StatusClass()).attr("ABANDONED").ptr();
  qo::prediction::Filter filter = wanted.is_none() ? qo::prediction::Filter::kAll
                                  : abandoned_only ? qo::prediction::Filter::kAbandoned
                                                   : qo::prediction::Filter::kOpen;
  std::vector<Row> rows = co_await ListRows(self, ns, filter);
  py::list readable, placeholders;
  qo::py::LoopSlicer slicer;
  for (const Row& raw : rows) {
    py::object decoded = DecodeRow(raw);
    if (c::IsInstance(decoded, c::UnreadableClass())) {
      placeholders.append(decoded);
      continue;
    }
    bool is_abandoned = !py::object(decoded.attr("abandoned_reason")).is_none();
    if (wanted.is_none() || is_abandoned == abandoned_only) readable.append(decoded);
    co_await slicer.Pass();
  }
  py::list all = SortedByKey(readable, "created_at");
  for (py::handle p : placeholders) all.append(p);
  co_return c::TruncateRows(all, limit);
}

Task<py::object> ListDue(py::object self, py::object before, py::object limit, py::object tenant) {
  c::RequireDueBefore(before);
  std::string ns = Namespace(tenant);
  std::vector<Row> rows = co_await ListRows(self, ns, qo::prediction::Filter::kOpen);
  py::list open;
  qo::py::LoopSlicer slicer;
  for (const Row& raw : rows) {
    py::object decoded = DecodeRow(raw);
    if (c::IsInstance(decoded, c::UnreadableClass()) || py::object(decoded.attr("abandoned_reason")).is_none()) {
      open.append(decoded);
    }
    co_await slicer.Pass();
  }
  py::tuple parts = c::PartitionDue(open, before);
  py::list all(parts[0]);
  for (py::handle row : py::list(parts[1])) all.append(row);
  co_return c::TruncateRows(all, limit);
}

Task<py::object> ListEvidence(py::object self, py::object id, py::object after_seq, py::object limit,
                              py::object tenant) {
  c::RequireRowLimit(py::str("limit"), limit,
                     py::str("a negative bound slices a ledger from the END, dropping the NEWEST evidence -- the rows "
                             "a settlement turns on -- while the read answers successfully with a shorter list"));
  std::string key = RowId("list_evidence() id", id);
  if (!after_seq.is_none()) c::RequireRowSequence(py::str("list_evidence() after_seq"), after_seq);
  std::string ns = Namespace(tenant);
  auto ledger = State(self).ledger;
  auto job = [ledger, ns, key] { return ledger->Evidence(ns, key); };
  std::vector<Row> rows;
  try {
    rows = co_await qo::py::ToThread(job);
  } catch (const qo::sqlite::Error& e) {
    RaiseStoreError(State(self).path, e, kFrom);
  }
  auto [found, refused] = DecodedEvidence(rows, id);
  if (!refused.empty()) qo::py::ThrowException(refused[0]);
  py::list kept;
  for (py::handle row : found) {
    if (after_seq.is_none() || c::Less(after_seq, row.attr("seq"))) kept.append(row);
  }
  co_return c::TruncateRows(kept, limit);
}

Task<py::object> Namespaces(py::object self) {
  auto ledger = State(self).ledger;
  auto job = [ledger] { return ledger->Namespaces(); };
  std::vector<std::string> names;
  try {
    names = co_await qo::py::ToThread(job);
  } catch (const qo::sqlite::Error& e) {
    RaiseStoreError(State(self).path, e, kFrom);
  }
  py::list out;
  for (const auto& name : names) out.append(qo::py::FromUtf8(name));
  co_return out;
}

// What abandon()'s decision, which runs on the ledger's worker thread, shares with the coroutine:
// its arguments and the answer it makes.
struct AbandonCall {
  qo::py::OwnedRefNoGil id, reason, guard, result;
};

Task<py::object> AppendEvidence(py::object self, py::object id, py::object evidence, py::object tenant) {
  std::string key = RowId("append_evidence() id", id);
  std::string ns = Namespace(tenant);
  Row fields = EncodeEvidence(evidence);
  auto ledger = State(self).ledger;
  auto check = [](const Row& row) {
    py::gil_scoped_acquire gil;
    DecodeOne(RowDict(row, qo::prediction::kPredictionFields));
  };
  auto job = [ledger, ns, key, fields, check] { return ledger->Append(ns, key, fields, check); };
  qo::prediction::AppendResult result;
  try {
    result = co_await qo::py::ToThread(job);
  } catch (const qo::sqlite::Error& e) {
    RaiseStoreError(State(self).path, e, kFrom);
  }
  using Kind = qo::prediction::AppendResult::Kind;
  if (result.kind == Kind::kNotFound) NotFound(id);
  if (result.kind == Kind::kAbandoned) {
    c::Message m;
    m << "prediction was abandoned; evidence cannot be appended";
    c::Refuse(m);
  }
  co_return py::int_(result.seq);
}

Task<py::object> Abandon(py::object self, py::object id, py::object reason, py::object guard, py::object tenant) {
  std::string key = RowId("abandon() id", id);
  std::string ns = Namespace(tenant);
  auto held = std::make_shared<AbandonCall>();
  held->id = id;
  held->reason = reason;
  held->guard = guard;
  auto decide = [held](const Row& raw, const std::vector<Row>& evidence) -> std::string {
    py::gil_scoped_acquire gil;
    py::dict row = RowDict(raw, qo::prediction::kPredictionFields);
    py::object prediction, rebuild_error;
    try {
      prediction = DecodeOne(row);
    } catch (py::error_already_set& e) {
      if (!qo::py::IsOrdinary(e)) throw;
      rebuild_error = e.value();
    }
    if (rebuild_error) {
      py::object stamped = c::StampAbandoned(Skeleton(row), held->reason.get());
      held->result = py::handle(c::UnreadableClass())(
          py::arg("prediction") = stamped, py::arg("error") = WithdrawnUnadjudicated(held->id.get(), rebuild_error));
      return qo::py::Utf8(held->reason.get());
    }
    auto [found, refused] = DecodedEvidence(evidence, held->id.get());
    held->guard.get()(prediction, found);
    py::object withdrawn = c::StampAbandoned(prediction, held->reason.get());
    held->result = refused.empty()
                       ? withdrawn
                       : py::handle(c::UnreadableClass())(
                             py::arg("prediction") = withdrawn,
                             py::arg("error") = WithdrawnUnadjudicated(held->id.get(), refused[0]));
    return qo::py::Utf8(held->reason.get());
  };
  auto ledger = State(self).ledger;
  auto job = [ledger, ns, key, decide] { return ledger->Abandon(ns, key, decide); };
  bool found = false;
  try {
    found = co_await qo::py::ToThread(job);
  } catch (const qo::sqlite::Error& e) {
    RaiseStoreError(State(self).path, e, kFrom);
  }
  if (!found) NotFound(id);
  co_return held->result.get();
}

void Close(py::object self) {
  auto ledger = State(self).ledger;
  py::gil_scoped_release release;
  ledger->Close();
}

}  // namespace qo::mod::runtime::prediction::sqlite_store

namespace qo::modules {

void BindRuntimePredictionSqlite(py::module_& m) {
  namespace s = qo::mod::runtime::prediction::sqlite_store;
  namespace c = qo::mod::runtime::prediction::contracts;
  using qo::py::DefAsync;
  using qo::py::MakeFast;
  m.doc() = "The durable prediction store: one SQLite database holding every namespace's ledger.";
  py::module_::import("quarlo.runtime.prediction.contracts");
  py::module_::import("quarlo.runtime.prediction.errors");
  py::module_::import("quarlo.runtime.prediction.store");

  m.attr("_T") = qo::py::Imported(qo::py::ImportName::kTypingTypeVar)("_T");
  m.attr("_PREDICTION_FIELDS") = qo::py::Imported(qo::py::ImportName::kPredictionRecord).attr("__match_args__");
  m.attr("_EVIDENCE_FIELDS") = qo::py::Imported(qo::py::ImportName::kPredictionEvidence).attr("__match_args__");
  m.attr("_NAMESPACE_COLUMN") = py::str("namespace");
  m.attr("_EVIDENCE_KEY_COLUMNS") = py::make_tuple("namespace", "prediction_id");
  m.attr("_CREATE_PREDICTIONS") = py::str(qo::prediction::kCreatePredictions);
  m.attr("_CREATE_EVIDENCE") = py::str(qo::prediction::kCreateEvidence);
  m.attr("_INDEX_EVIDENCE_BY_PREDICTION") = py::str(qo::prediction::kIndexEvidenceByPrediction);

  // The row codec, for rows given as mappings of column name to value.
  qo::py::DefFunction(
      m, "_encode_prediction",
      [](py::object p) {
        py::dict out;
        s::Row row = s::EncodePrediction(p);
        for (size_t i = 0; i < row.size(); ++i) out[py::str(qo::prediction::kPredictionFields[i])] = s::ToPython(row[i]);
        return out;
      },
      "prediction", "The 17 prediction columns (all but namespace) of a prediction.");
  qo::py::DefFunction(
      m, "_encode_evidence",
      [](py::object e, py::object ns, py::object prediction_id, py::object seq) {
        py::dict out;
        out["namespace"] = ns;
        out["prediction_id"] = prediction_id;
        out["seq"] = seq;
        s::Row row = s::EncodeEvidence(e);
        for (size_t i = 1; i < row.size(); ++i) out[py::str(qo::prediction::kEvidenceFields[i])] = s::ToPython(row[i]);
        return out;
      },
      "evidence, *, namespace, prediction_id, seq", "All 13 evidence columns of an evidence row.");
  qo::py::DefFunction(
      m, "_insert",
      [](py::object table, py::object values, py::object replace) {
        return s::InsertText(table, values, qo::py::Truthy(replace));
      },
      "table, values, *, replace", "The insert statement for the mapping's columns.");
  qo::py::DefFunction(m, "_decode_prediction", [](py::object row) { return s::DecodePrediction(row); }, "row",
                      "Rebuilds a prediction from its row; every failure propagates.");
  qo::py::DefFunction(m, "_decode_prior", [](py::object blob) { return s::DecodePrior(blob); }, "blob",
                      "Rebuilds a stored calibrated prior.");
  qo::py::DefFunction(m, "_decode_row", [](py::object row) { return s::DecodeRow(row); }, "row",
                      "The listing form of a row: a Prediction, or an UnreadablePrediction.");
  qo::py::DefFunction(m, "_decode_one", [](py::object row) { return s::DecodeOne(row); }, "row",
                      "The by-id form of a row: a Prediction, or PredictionValidationError.");
  qo::py::DefFunction(m, "_undecodable_skeleton", [](py::object row) { return s::Skeleton(row); }, "row",
                      "The partial prediction made of a row's plain columns.");
  qo::py::DefFunction(m, "_decode_evidence", [](py::object row) { return s::DecodeEvidence(row); }, "row",
                      "Rebuilds an evidence row; every failure propagates.");
  qo::py::DefFunction(m, "_decode_evidence_row", [](py::object row) { return s::DecodeEvidenceRow(row); }, "row",
                      "Rebuilds an evidence row, refusing one that cannot be rebuilt.");
  qo::py::DefFunction(
      m, "_withdrawn_unadjudicated",
      [](py::object id, py::object withheld) { return s::WithdrawnUnadjudicated(id, withheld); }, "id, withheld",
      "The error reported when a withdrawal succeeded but no verdict could be derived.");

  qo::py::TranslateSqliteLayerErrors();
  py::class_<s::SqliteStore> cls(
      m, "SQLitePredictionStore",
      "The durable prediction store: one SQLite database (\":memory:\" by default), every namespace's ledger in the\n"
      "tables predictions and prediction_evidence. Each operation runs as one job on a worker thread under the\n"
      "store's lock; each write is one BEGIN IMMEDIATE transaction, atomic also against other connections to the\n"
      "file. Database failures arrive as PredictionStoreError naming the sqlite3 error kind and the path.");
  cls.def(py::init([](py::object path) { return s::Construct(path); }), py::arg("path") = ":memory:");
  cls.attr("_BEGIN") = py::str("BEGIN IMMEDIATE");
  cls.attr("supports_calibration_persistence") = py::bool_(false);
  cls.def_property_readonly("durable", [](s::SqliteStore& st) { return st.durable; });
  cls.def_property_readonly("_path", [](s::SqliteStore& st) { return st.path; });
  DefAsync(cls, "put", MakeFast("put", &s::Put), "self, prediction, *, tenant=None",
           "Files the prediction under its id in the tenant's namespace (INSERT OR REPLACE); its evidence stays.");
  DefAsync(cls, "abandon", MakeFast("abandon", &s::Abandon), "self, id, *, reason, guard, tenant=None",
           "In one transaction: finds the prediction, calls guard(prediction, ledger), writes the reason; answers\n"
           "the stamped prediction, or an UnreadablePrediction when it or its ledger cannot be rebuilt.");
  DefAsync(cls, "append_evidence", MakeFast("append_evidence", &s::AppendEvidence),
           "self, id, evidence, *, tenant=None",
           "In one transaction: refuses an unknown, unreadable or abandoned prediction, answers the seq already\n"
           "carrying the operation_id, else inserts the row with the namespace's next seq and answers it.");
  DefAsync(cls, "get", MakeFast("get", &s::Get), "self, id, *, tenant=None",
           "The prediction filed under id, or None; PredictionValidationError for a row that cannot be rebuilt.");
  DefAsync(cls, "list_by_status", MakeFast("list_by_status", &s::ListByStatus),
           "self, status=None, *, limit=None, tenant=None",
           "Predictions by the stored abandonment mark, unreadable rows first, then oldest created_at first.");
  DefAsync(cls, "list_due", MakeFast("list_due", &s::ListDue), "self, before, *, limit=None, tenant=None",
           "Open predictions whose horizon_at is at or before `before`, after unreadable and incomparable rows.");
  DefAsync(cls, "list_evidence", MakeFast("list_evidence", &s::ListEvidence),
           "self, id, *, after_seq=None, limit=None, tenant=None",
           "The prediction's evidence in seq order above after_seq, then the first `limit`; refuses the whole\n"
           "read when a row cannot be rebuilt.");
  DefAsync(cls, "namespaces", MakeFast("namespaces", &s::Namespaces), "self",
           "The namespaces holding at least one prediction, sorted.");
  cls.def("close", [](py::object self) { s::Close(self); },
          "Closes the connection (a later operation opens it again); a second call does nothing.");
}

}  // namespace qo::modules
