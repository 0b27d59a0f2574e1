// quarlo.memory.record: MemoryRecord, the unit of long-term memory, with its time-to-live test and
// its dictionary form (what every store persists and the Qdrant backend keeps as payload).
#include <algorithm>
#include <cstring>
#include <memory>

#include "quarlo/memory/record.hpp"

#include "bridge/bridge.hpp"
#include "bridge/iso_time.hpp"
#include "bridge/names.hpp"
#include "bridge/record_fields.hpp"
#include "bridge/record_untrack.hpp"
#include "quarlo/memory/types.hpp"
#include "quarlo/time_checks.hpp"

namespace qo::mod::memory::record {

namespace py = pybind11;

// The five relation lists, the metadata dict and the vector cost nothing until read: most records
// carry empty ones, and a record holding no container stays out of the cyclic collector (its
// class opts in below). They come first: the collector's visit of a record reads the fields that
// may hold a container and skips those known to hold texts and numbers, so with these together
// after the object's header the visit stays within the record's first cache lines. The fields'
// order for Python is the binding's (kFields), not this one.
struct MemoryRecord {
  qo::py::LazyDict metadata;
  qo::py::LazyList tags, related_to, derived_from, contradicts, supports;
  qo::py::VectorField embedding;
  py::object id, content, memory_type, tenant, version;
  py::object created_at, updated_at, category;
  py::object user_id, session_id, source_id, source_type, source_reliability, is_confirmed, is_disputed;
  py::object importance_score, confidence_score, quality_score;
  py::object ttl, lifecycle, previous_version, accessed_at, expires_at, archived_at, deleted_at, needs_review,
      is_archived, is_deleted;
};
// A store or a caller may hold millions of records, and every full collection walks each one. With
// pybind11's instance header and the collector's own, a record takes 384 bytes: six whole cache
// lines, so records side by side in the allocator's pools lie a fixed number of lines apart, which
// the CPU's prefetcher follows. At 432 bytes (a record whose lazy fields took two words each) the
// same walk took 1.3 to 1.6 times as long, and a slotted Python class's did too at that size. A field
// added here, or a change of order, moves what the walk reads: measure bench/records_memory.py and
// bench/bridge_exit_stress.py --times (record-drops) before and after.
static_assert(sizeof(MemoryRecord) == 312, "a memory record's size, chosen for the collector's walk (above)");

namespace {

// How from_dict reads a key.
enum class Read {
  kRequired,      // KeyError when absent
  kDefault,       // the fixed default when absent, the value unchanged when present
  kMemoryType,    // required, converted to MemoryType
  kLifecycle,     // CREATED when absent, converted to LifecycleState when present
  kDateTime,      // required, parsed from ISO-8601 text
  kOptionalTime,  // None when absent or empty, parsed otherwise
};

// How a field is held: a plain object, or one of the forms made on first read.
enum class Held { kObject, kDict, kList, kVector };

struct FieldSpec {
  const char* name;
  py::object MemoryRecord::*member;  // for Held::kObject
  Read read;
  // The from_dict default for kDefault fields: 0 text "", 1 "default", 2 int 1, 3 new dict, 4 new
  // list, 5 None, 6 0.5, 7 False, 8 0.0.
  int fallback;
  bool is_time;  // to_dict writes ISO-8601 text
  Held held = Held::kObject;
};

const FieldSpec kFields[] = {
    {"id", &MemoryRecord::id, Read::kRequired, 0, false},
    {"content", &MemoryRecord::content, Read::kRequired, 0, false},
    {"memory_type", &MemoryRecord::memory_type, Read::kMemoryType, 0, false},
    {"tenant", &MemoryRecord::tenant, Read::kDefault, 1, false},
    {"version", &MemoryRecord::version, Read::kDefault, 2, false},
    {"metadata", nullptr, Read::kDefault, 3, false, Held::kDict},
    {"created_at", &MemoryRecord::created_at, Read::kDateTime, 0, true},
    {"updated_at", &MemoryRecord::updated_at, Read::kDateTime, 0, true},
    {"category", &MemoryRecord::category, Read::kDefault, 0, false},
    {"tags", nullptr, Read::kDefault, 4, false, Held::kList},
    {"user_id", &MemoryRecord::user_id, Read::kDefault, 0, false},
    {"session_id", &MemoryRecord::session_id, Read::kDefault, 5, false},
    {"source_id", &MemoryRecord::source_id, Read::kDefault, 0, false},
    {"source_type", &MemoryRecord::source_type, Read::kDefault, 0, false},
    {"source_reliability", &MemoryRecord::source_reliability, Read::kDefault, 6, false},
    {"is_confirmed", &MemoryRecord::is_confirmed, Read::kDefault, 7, false},
    {"is_disputed", &MemoryRecord::is_disputed, Read::kDefault, 7, false},
    {"related_to", nullptr, Read::kDefault, 4, false, Held::kList},
    {"derived_from", nullptr, Read::kDefault, 4, false, Held::kList},
    {"contradicts", nullptr, Read::kDefault, 4, false, Held::kList},
    {"supports", nullptr, Read::kDefault, 4, false, Held::kList},
    {"importance_score", &MemoryRecord::importance_score, Read::kDefault, 8, false},
    {"confidence_score", &MemoryRecord::confidence_score, Read::kDefault, 8, false},
    {"quality_score", &MemoryRecord::quality_score, Read::kDefault, 8, false},
    {"embedding", nullptr, Read::kDefault, 5, false, Held::kVector},
    {"ttl", &MemoryRecord::ttl, Read::kDefault, 5, false},
    {"lifecycle", &MemoryRecord::lifecycle, Read::kLifecycle, 0, false},
    {"previous_version", &MemoryRecord::previous_version, Read::kDefault, 5, false},
    {"accessed_at", &MemoryRecord::accessed_at, Read::kOptionalTime, 0, true},
    {"expires_at", &MemoryRecord::expires_at, Read::kOptionalTime, 0, true},
    {"archived_at", &MemoryRecord::archived_at, Read::kOptionalTime, 0, true},
    {"deleted_at", &MemoryRecord::deleted_at, Read::kOptionalTime, 0, true},
    {"needs_review", &MemoryRecord::needs_review, Read::kDefault, 7, false},
    {"is_archived", &MemoryRecord::is_archived, Read::kDefault, 7, false},
    {"is_deleted", &MemoryRecord::is_deleted, Read::kDefault, 7, false},
};

py::object Fallback(int which) {
  // Floats are immutable: every record shares one object per default (a new one each would cost
  // 24 bytes a field a record).
  static PyObject* half = py::float_(0.5).release().ptr();
  static PyObject* zero = py::float_(0.0).release().ptr();
  switch (which) {
    case 0: return py::str("");
    case 1: return py::str("default");
    case 2: return py::int_(1);
    case 3: return py::dict();
    case 4: return py::list();
    case 6: return py::reinterpret_borrow<py::object>(half);
    case 7: return py::bool_(false);
    case 8: return py::reinterpret_borrow<py::object>(zero);
    default: return py::none();
  }
}

py::object ParseIso(py::handle value) {
  return qo::py::FromIsoformat(value);
}

py::object IsoOrNone(py::handle value) {
  if (value.is_none()) return py::none();
  return value.attr("isoformat")();
}

// True when `dt` carries a zone (utcoffset() is not None).
bool IsAware(py::handle dt) {
  py::object tz = dt.attr("tzinfo");
  return !tz.is_none() && !dt.attr("utcoffset")().is_none();
}

qo::py::LazyList MemoryRecord::*ListMember(const FieldSpec& f) {
  if (std::strcmp(f.name, "tags") == 0) return &MemoryRecord::tags;
  if (std::strcmp(f.name, "related_to") == 0) return &MemoryRecord::related_to;
  if (std::strcmp(f.name, "derived_from") == 0) return &MemoryRecord::derived_from;
  if (std::strcmp(f.name, "contradicts") == 0) return &MemoryRecord::contradicts;
  return &MemoryRecord::supports;
}

// A field's value for Python. `keep`: a container not made yet is made and kept (the record's own
// object from then on, as attribute reads give it); else a new empty one is handed out and the
// record is left as it was.
py::object FieldValue(MemoryRecord& r, const FieldSpec& f, bool keep) {
  switch (f.held) {
    case Held::kDict:
      return keep ? r.metadata.Get() : r.metadata.Peek();
    case Held::kList: {
      qo::py::LazyList& list = r.*ListMember(f);
      return keep ? list.Get() : list.Peek();
    }
    case Held::kVector:
      return keep ? r.embedding.Get() : r.embedding.Peek();
    case Held::kObject:
      break;
  }
  const py::object& v = r.*(f.member);
  return v ? v : py::none();
}

// Tracks `self` again, and has the collector visit the field, when reading a list, dict or vector
// field (`member`) made the container it now holds.
void TrackIfHolding(py::handle self, const void* member, py::handle value) {
  if (PyObject_IS_GC(value.ptr())) qo::py::TrackAgainAt(self, member);
}

// The member of a list, dict or vector field.
const void* HeldMember(MemoryRecord& r, const FieldSpec& f) {
  switch (f.held) {
    case Held::kDict:
      return &r.metadata;
    case Held::kList:
      return &(r.*ListMember(f));
    case Held::kVector:
      return &r.embedding;
    case Held::kObject:
      break;
  }
  return &(r.*(f.member));
}

}  // namespace

// Seconds since `created` by the package's wall clock, read as the naive local time. A zone-aware
// `created` is compared as an instant with the same clock reading taken in the local zone, so a
// record read back with an offset is tested instead of failing.
double ElapsedSeconds(py::handle created) {
  py::object now = qo::py::LocalNow();
  if (IsAware(created) && !IsAware(now)) now = now.attr("astimezone")();
  // own number: a timedelta's seconds
  return (now - py::reinterpret_borrow<py::object>(created)).attr("total_seconds")().cast<double>();
}

bool ExpiredBy(py::handle created_at, py::handle ttl) {
  if (ttl.is_none()) return false;
  py::object elapsed = py::float_(ElapsedSeconds(created_at));
  int gt = PyObject_RichCompareBool(elapsed.ptr(), ttl.ptr(), Py_GT);
  if (gt < 0) throw py::error_already_set();
  return gt == 1;
}

py::object MakeRecord(std::array<py::object, kFieldCount>& values, std::span<const double> embedding) {
  static_assert(std::size(kFields) == kFieldCount);
  MemoryRecord r;
  for (int i = 0; i < kFieldCount; ++i) {
    const FieldSpec& f = kFields[i];
    py::object& v = values[i];
    switch (f.held) {
      case Held::kDict:
        if (v) r.metadata.Adopt(v);
        break;
      case Held::kList:
        if (v) (r.*ListMember(f)).Adopt(v);
        break;
      case Held::kVector:
        if (!v && !embedding.empty()) {
          r.embedding.SetValues(embedding);
        } else {
          r.embedding.Set(v ? py::handle(v) : py::handle(Py_None));
        }
        break;
      case Held::kObject:
        if (v) {
          r.*(f.member) = std::move(v);
        } else {
          r.*(f.member) = py::none();
        }
        break;
    }
  }
  py::object made = qo::py::NewInstance(std::move(r));
  // A record that refers to no object the collector tracks, counting the lists and dict a store
  // decoded for it alone, is left out of the collector, as the constructor leaves one.
  qo::py::UntrackIfOwnedAtomic(made, /*decoded=*/true);
  return made;
}

py::object PeekField(py::handle record, int index, PyObject* name) {
  if (qo::py::AsExactly<MemoryRecord>(record) != nullptr) {
    return FieldValue(qo::py::Self<MemoryRecord>(record), kFields[index], /*keep=*/false);
  }
  return qo::py::Steal(PyObject_GetAttr(record.ptr(), name));
}

py::object PeekFieldOr(py::handle record, const char* name, py::handle fallback) {
  if (qo::py::AsExactly<MemoryRecord>(record) != nullptr) {
    for (const FieldSpec& f : kFields) {
      if (std::strcmp(f.name, name) == 0) return FieldValue(qo::py::Self<MemoryRecord>(record), f, /*keep=*/false);
    }
  }
  return qo::py::AttrOr(record, name, fallback);
}

bool PackedEmbedding(py::handle record, std::vector<double>& out) {
  if (qo::py::AsExactly<MemoryRecord>(record) == nullptr) return false;
  const qo::py::VectorField& v = qo::py::Self<MemoryRecord>(record).embedding;
  const std::uint32_t n = v.packed_size();
  if (n == 0) return false;
  out.resize(n);
  if (const std::shared_ptr<const float[]>& narrow = v.narrow()) {
    for (std::uint32_t i = 0; i < n; ++i) out[i] = static_cast<double>(narrow[i]);
  } else {
    std::span<const double> wide = v.wide();
    std::copy(wide.begin(), wide.end(), out.begin());
  }
  return true;
}

py::dict PeekDict(py::handle record) {
  if (qo::py::AsExactly<MemoryRecord>(record) == nullptr) return record.attr("to_dict")();
  MemoryRecord& r = qo::py::Self<MemoryRecord>(record);
  py::dict out;
  for (const FieldSpec& f : kFields) {
    py::object value = FieldValue(r, f, /*keep=*/false);
    if (f.is_time) {
      value = IsoOrNone(value);
    } else if (f.read == Read::kMemoryType || f.read == Read::kLifecycle) {
      value = value.attr("value");
    }
    out[f.name] = value;
  }
  return out;
}

namespace {

// from_dict's value for field `f`, whose key `key` is absent: KeyError for a required one, a null
// for a list or dict (the record makes it on first read) and for the vector (None).
py::object AbsentValue(const FieldSpec& f, py::handle key) {
  switch (f.read) {
    case Read::kRequired:
    case Read::kMemoryType:
    case Read::kDateTime:
      qo::py::Raise(py::handle(PyExc_KeyError), key);
    case Read::kLifecycle:
      return py::reinterpret_borrow<py::object>(
          qo::py::Once([] { return py::object(types::LifecycleStateClass().attr("CREATED")); }));
    case Read::kOptionalTime:
      return py::none();
    case Read::kDefault:
      break;
  }
  return f.held == Held::kObject ? Fallback(f.fallback) : py::object();
}

// from_dict's keeping of the present value of field `f`, converted: a NaN ttl refused, and an empty
// list or dict left to the record (a null), None staying None.
void KeepValue(const FieldSpec& f, py::object& value) {
  if (f.member == &MemoryRecord::ttl) qo::py::ReadTime(value, "MemoryRecord ttl", qo::py::kKeptAsGiven);
  PyObject* v = value.ptr();
  const bool empty = (PyList_CheckExact(v) && PyList_GET_SIZE(v) == 0) || (PyDict_CheckExact(v) && PyDict_GET_SIZE(v) == 0);
  if (empty && (f.held == Held::kList || f.held == Held::kDict)) value = py::object();
}

}  // namespace

const char* FieldName(int index) { return kFields[index].name; }

py::object MakeRecordFromRead(std::array<py::object, kFieldCount>& values) {
  for (int i = 0; i < kFieldCount; ++i) {
    const FieldSpec& f = kFields[i];
    if (!values[i]) {
      values[i] = AbsentValue(f, py::str(f.name));
    } else {
      KeepValue(f, values[i]);
    }
  }
  return MakeRecord(values);
}

py::object MakeRecordFromDict(py::dict data) {
  std::array<py::object, kFieldCount> values;
  for (int i = 0; i < kFieldCount; ++i) {
    const FieldSpec& f = kFields[i];
    py::str key(f.name);
    PyObject* got = PyDict_GetItemWithError(data.ptr(), key.ptr());
    if (got == nullptr && PyErr_Occurred()) throw py::error_already_set();
    if (got == nullptr) {
      values[i] = AbsentValue(f, key);
      continue;
    }
    py::object value = py::reinterpret_borrow<py::object>(got);
    switch (f.read) {
      case Read::kMemoryType:
        value = types::MemoryTypeClass()(value);
        break;
      case Read::kLifecycle:
        value = types::LifecycleStateClass()(value);
        break;
      case Read::kDateTime:
        value = ParseIso(value);
        break;
      case Read::kOptionalTime:
        value = py::bool_(value) ? ParseIso(value) : py::none();
        break;
      default:
        break;
    }
    KeepValue(f, value);
    values[i] = std::move(value);
  }
  return MakeRecord(values);
}

namespace {

PyObject* IsExpired(PyObject* self, PyObject*) {
  try {
    MemoryRecord& r = qo::py::Self<MemoryRecord>(self);
    return PyBool_FromLong(ExpiredBy(r.created_at, r.ttl));
  } catch (...) {
    qo::py::SetPythonError(::qo::py::CurrentError());
    return nullptr;
  }
}

PyObject* ToDict(PyObject* self, PyObject*) {
  try {
    MemoryRecord& r = qo::py::Self<MemoryRecord>(self);
    py::dict out;
    for (const FieldSpec& f : kFields) {
      // The record's own lists and dict: made and kept now if they were not yet.
      py::object value = FieldValue(r, f, /*keep=*/true);
      if (f.held != Held::kObject) TrackIfHolding(self, HeldMember(r, f), value);
      if (f.is_time) {
        value = IsoOrNone(value);
      } else if (f.read == Read::kMemoryType || f.read == Read::kLifecycle) {
        value = value.attr("value");
      }
      out[f.name] = value;
    }
    return out.release().ptr();
  } catch (...) {
    qo::py::SetPythonError(::qo::py::CurrentError());
    return nullptr;
  }
}

PyObject* FromDict(PyObject* cls, PyObject* data_ptr) {
  try {
    py::handle data(data_ptr);
    // The class itself leaves absent lists and dict to be made on first read; a subclass gets every
    // field by name, as its own constructor may expect.
    const bool exact = cls == reinterpret_cast<PyObject*>(qo::py::internal::RecordStorage<MemoryRecord>::type);
    bool metadata_absent = false;
    py::dict kwargs;
    for (const FieldSpec& f : kFields) {
      py::str key(f.name);
      bool present = data.attr("__contains__")(key).cast<bool>();
      if (!present && exact && f.held == Held::kList) continue;
      if (!present && exact && f.held == Held::kDict) metadata_absent = true;
      if (!present) {
        switch (f.read) {
          case Read::kRequired:
          case Read::kMemoryType:
          case Read::kDateTime:
            qo::py::Raise(py::handle(PyExc_KeyError), key);
          case Read::kLifecycle:
            kwargs[key] = types::LifecycleStateClass().attr("CREATED");
            break;
          case Read::kOptionalTime:
            kwargs[key] = py::none();
            break;
          case Read::kDefault:
            kwargs[key] = Fallback(f.fallback);
            break;
        }
        continue;
      }
      py::object value = data[key];
      switch (f.read) {
        case Read::kMemoryType:
          value = types::MemoryTypeClass()(value);
          break;
        case Read::kLifecycle:
          value = types::LifecycleStateClass()(value);
          break;
        case Read::kDateTime:
          value = ParseIso(value);
          break;
        case Read::kOptionalTime:
          value = py::bool_(value) ? ParseIso(value) : py::none();
          break;
        default:
          break;
      }
      kwargs[key] = value;
    }
    py::object made = py::handle(cls)(**kwargs);
    if (metadata_absent) {
      qo::py::Self<MemoryRecord>(made).metadata = qo::py::LazyDict();
      qo::py::UntrackIfOwnedAtomic(made);
    }
    return made.release().ptr();
  } catch (...) {
    qo::py::SetPythonError(::qo::py::CurrentError());
    return nullptr;
  }
}

PyMethodDef kIsExpired = {"is_expired", &IsExpired, METH_NOARGS,
                          "is_expired($self, /)\n--\n\nTrue when `ttl` is set and more than `ttl` seconds have passed since `created_at` "
                          "(by the local wall clock). `expires_at` and the lifecycle play no part."};
PyMethodDef kToDict = {"to_dict", &ToDict, METH_NOARGS,
                       "to_dict($self, /)\n--\n\nThe dictionary form: 35 entries keyed by field name in field order; enumerations as "
                       "their value texts, date-times as ISO-8601 text, lists and dictionaries the record's own."};
PyMethodDef kFromDict = {"from_dict", &FromDict, METH_O | METH_CLASS,
                         "from_dict($cls, data, /)\n--\n\nBuilds a record from its dictionary form. Requires id, content, memory_type, "
                         "created_at and updated_at (KeyError for the first one missing); fills absent keys "
                         "with defaults, takes present values unchanged, converts only the enumerations and "
                         "date-times, and ignores other keys."};

}  // namespace

bool OwnExpiryRule() {
  PyObject* rule = PyObject_GetAttrString(qo::py::Imported(qo::py::ImportName::kMemoryRecord).ptr(), "is_expired");
  if (rule == nullptr) {
    PyErr_Clear();
    return false;
  }
  const bool own = Py_IS_TYPE(rule, &PyMethodDescr_Type) &&
                   reinterpret_cast<PyMethodDescrObject*>(rule)->d_method == &kIsExpired;
  Py_DECREF(rule);
  return own;
}

namespace {

void Bind(py::module_& m) {
  m.doc() = "The memory record: one stored piece of text with its type, tenant, scores and lifecycle.";
  py::handle lifecycle = types::LifecycleStateClass();
  py::object created = lifecycle.attr("CREATED");
  PyObject* created_ptr = created.release().ptr();  // kept for the process
  qo::py::Record<MemoryRecord> rec(
      m, "MemoryRecord",
      "A memory record (35 fields). Construction converts nothing and checks one thing: a ttl of NaN, "
      "which no elapsed time exceeds, is a ValueError; date-times may be naive or zone-aware and keep "
      "their kind through to_dict/from_dict.");
  for (const FieldSpec& f : kFields) {
    std::string name = f.name;
    bool required = name == "id" || name == "content" || name == "memory_type" || name == "tenant" ||
                    name == "version" || name == "metadata" || name == "created_at" || name == "updated_at";
    if (f.held == Held::kDict) {
      rec.field(f.name, &MemoryRecord::metadata);
    } else if (f.held == Held::kList) {
      rec.field(f.name, ListMember(f), qo::py::kNewList);
    } else if (f.held == Held::kVector) {
      rec.field(f.name, &MemoryRecord::embedding, qo::py::kNone);
    } else if (required) {
      rec.field(f.name, f.member);
    } else if (f.read == Read::kLifecycle) {
      rec.field(f.name, f.member, qo::py::Factory([created_ptr] { return py::reinterpret_borrow<py::object>(created_ptr); }));
    } else if (f.read == Read::kOptionalTime) {
      rec.field(f.name, f.member, qo::py::kNone);
    } else {
      int which = f.fallback;
      if (which == 4) {
        rec.field(f.name, f.member, qo::py::kNewList);
      } else if (which == 5) {
        rec.field(f.name, f.member, qo::py::kNone);
      } else {
        rec.field(f.name, f.member, qo::py::Factory([which] { return Fallback(which); }));
      }
    }
  }
  // The two enumerations' members live as long as the package: a record holding them and no
  // container stays out of the collector.
  qo::py::TreatInstancesAsPermanent(types::MemoryTypeClass());
  qo::py::TreatInstancesAsPermanent(lifecycle);
  rec.untracked_while_atomic();
  py::handle cls = rec.cls();
  qo::py::AddMethod(cls, &kIsExpired);
  qo::py::AddMethod(cls, &kToDict);
  qo::py::DefEagerClassMethod(cls, "from_dict", py::cpp_function([](py::object klass, py::object data) {
                            return qo::py::Steal(FromDict(klass.ptr(), data.ptr()));
                          }),
                          "cls, data", kFromDict.ml_doc + std::strlen("from_dict($cls, data, /)\n--\n\n"));
  m.attr("MemoryType") = types::MemoryTypeClass();
  m.attr("LifecycleState") = lifecycle;
  qo::py::SetRecordSignature(m.attr("MemoryRecord"), 8);
  // The expiry test compares the elapsed seconds with ttl: a NaN would keep the record for ever in
  // memory and be stored as no ttl at all.
  qo::mod::time_checks::CheckTimesAfterInit<MemoryRecord>(
      m, "MemoryRecord", [](const MemoryRecord& r) { qo::py::ReadTime(r.ttl, "MemoryRecord ttl", qo::py::kKeptAsGiven); });
  m.attr("__all__") = py::list(py::make_tuple("MemoryRecord"));
}

}  // namespace

}  // namespace qo::mod::memory::record

namespace qo::modules {
void BindMemoryRecord(pybind11::module_& m) { qo::mod::memory::record::Bind(m); }
}  // namespace qo::modules
