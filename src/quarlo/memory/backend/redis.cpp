// quarlo.memory.backend.redis: RedisBackend, the memory store that keeps each record as a Redis hash
// of 35 text fields under prefix "record:" tenant NUL id, one id set per tenant under prefix
// "tenant:" tenant, and still reads and removes hashes of the older layout prefix "record:" tenant
// ":" id. Records whose ttl is set and not zero also get a server-side expiry.
//
// Concurrency: operations run on the event loop thread; every server exchange runs on a worker
// thread (GIL released) over the store's one client, which pools its connections. Encoding and
// decoding of records happen on the loop thread; an answer of many hashes (a listing, a batch read,
// a large command reply) is decoded a slice at a time and its C++ strings freed on a worker. The key
// layout and every server exchange live in the store's engine (lib/redis/memory).
#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/numbers.hpp"
#include "bridge/names.hpp"
#include "quarlo/memory/record.hpp"
#include "bridge/abc.hpp"
#include "bridge/async.hpp"
#include "bridge/free_on_worker.hpp"
#include "bridge/instance.hpp"
#include "bridge/iso_time.hpp"
#include "bridge/methods.hpp"
#include "lib/redis/client.hpp"
#include "lib/redis/memory.hpp"
#include "quarlo/memory/backend/store_values.hpp"
#include "bridge/bridge.hpp"
#include "bridge/owned_items.hpp"
#include "quarlo/memory/values.hpp"
#include "quarlo/memory/pipeline/steps.hpp"

namespace qo::mod::memory::backend::redis {

namespace py = pybind11;
namespace rl = ::qo::redis;
namespace rm = ::qo::redis::memory;

namespace {

// Feeds the signature text handed to WrapInit in BindBackend. The constructor's own lambda takes
// both arguments without defaults, so a new default URL is set here and nowhere else in this code.
constexpr const char* kDefaultUrl = "redis://127.0.0.1:6379/0";
// Starts with a space because the `tenants` binding puts the class name in front of it.
constexpr const char* kTenantsRefusal =
    " does not enumerate tenants. Implement `tenants()` (e.g. SELECT DISTINCT tenant) to make per-tenant "
    "maintenance loopable over this backend.";

// The store's settings and its client. `client` is null until GetClient makes it and again after
// Close. Each operation copies the shared pointer into its worker job, so a Close during an
// exchange drops this reference but leaves the running job its client.
struct RedisBackend {
  std::string url;
  std::string prefix;
  std::shared_ptr<rl::Client> client;
};

// The Python-side holder of a client. One made from Python with no arguments has a null client,
// which ClientOf refuses; one made by MakeHandle shares the backend's client and keeps it alive
// even after the backend is closed.
struct ClientHandle {
  std::shared_ptr<rl::Client> client;
};

std::shared_ptr<rl::Client> ClientOf(py::handle handle) {
  ClientHandle* c = &qo::py::Self<ClientHandle>(handle);
  if (!c->client) qo::py::RaiseBuiltin(PyExc_RuntimeError, "this Redis client is closed");
  return c->client;
}

// Only None means "no tenant". An empty text stays a tenant of its own, so clear(tenant="") goes
// to ClearTenant and not to the path that removes everything under the prefix.
std::optional<std::string> OptTenant(py::handle tenant) {
  if (tenant.is_none()) return std::nullopt;
  return qo::py::Utf8(tenant, "tenant");
}

// The URL is parsed here, on the first operation, not in the constructor, which just stores the
// text. There is no lock around the test and the assignment: it relies on being called on the loop
// thread, as every operation does before its first await.
std::shared_ptr<rl::Client> GetClient(RedisBackend& b) {
  if (!b.client) b.client = std::make_shared<rl::Client>(rl::Endpoint::Parse(b.url));
  return b.client;
}

// ---- record hash encoding ----

enum class Kind { kText, kMemoryType, kLifecycle, kInt, kJson, kTime, kReal, kFlag, kOptText, kOptInt, kOptTime, kEmbedding };

// How one record field is kept as text. `required` makes Deserialize raise KeyError when the hash
// lacks the field. `missing` is decoded by DecodeField just as a stored text would be, so it has
// to be valid for its `kind`; with nullptr the field reads as None.
struct FieldSpec {
  const char* name;
  Kind kind;
  bool required;
  const char* missing;  // the text read when the field is missing; nullptr: absent
};

// The position of an entry is the field's index in the record: Serialize passes it to PeekField
// and Deserialize fills `values` by it, so "id" must stay 0 and "ttl" 25. A field added, moved or
// removed here has to change in the record's own field list in the same way.
constexpr FieldSpec kFields[] = {
    {"id", Kind::kText, true, nullptr},
    {"content", Kind::kText, true, nullptr},
    {"memory_type", Kind::kMemoryType, true, nullptr},
    {"tenant", Kind::kText, true, nullptr},
    {"version", Kind::kInt, true, nullptr},
    {"metadata", Kind::kJson, false, "{}"},
    {"created_at", Kind::kTime, true, nullptr},
    {"updated_at", Kind::kTime, true, nullptr},
    {"category", Kind::kText, false, ""},
    {"tags", Kind::kJson, false, "[]"},
    {"user_id", Kind::kText, false, ""},
    {"session_id", Kind::kOptText, false, nullptr},
    {"source_id", Kind::kText, false, ""},
    {"source_type", Kind::kText, false, ""},
    {"source_reliability", Kind::kReal, false, "0.5"},
    {"is_confirmed", Kind::kFlag, false, "False"},
    {"is_disputed", Kind::kFlag, false, "False"},
    {"related_to", Kind::kJson, false, "[]"},
    {"derived_from", Kind::kJson, false, "[]"},
    {"contradicts", Kind::kJson, false, "[]"},
    {"supports", Kind::kJson, false, "[]"},
    {"importance_score", Kind::kReal, false, "0.0"},
    {"confidence_score", Kind::kReal, false, "0.0"},
    {"quality_score", Kind::kReal, false, "0.0"},
    {"embedding", Kind::kEmbedding, false, "null"},
    {"ttl", Kind::kOptInt, false, nullptr},
    {"lifecycle", Kind::kLifecycle, false, "created"},
    {"previous_version", Kind::kOptText, false, nullptr},
    {"accessed_at", Kind::kOptTime, false, nullptr},
    {"expires_at", Kind::kOptTime, false, nullptr},
    {"archived_at", Kind::kOptTime, false, nullptr},
    {"deleted_at", Kind::kOptTime, false, nullptr},
    {"needs_review", Kind::kFlag, false, "False"},
    {"is_archived", Kind::kFlag, false, "False"},
    {"is_deleted", Kind::kFlag, false, "False"},
};

// Keeps the loops over kFields within the `values` array of Deserialize. It compares the counts
// and not the order, so two entries swapped in kFields would still compile.
static_assert(std::size(kFields) == qo::mod::memory::record::kFieldCount);

// Serves the fixed names Count asks for, so a miss is a mistake in this code and not bad data,
// hence logic_error.
const FieldSpec& SpecOf(std::string_view name) {
  for (const FieldSpec& f : kFields) {
    if (name == f.name) return f;
  }
  throw std::logic_error("no record hash field " + std::string(name));
}

// Being noreturn, it lets the cases of EncodeField go on after a failed check without a return of
// their own. A float given as version reads "MemoryRecord.version must be int, not float".
[[noreturn]] void WrongKind(const FieldSpec& f, py::handle v, const char* expected) {
  qo::py::RaiseBuiltin(PyExc_TypeError, std::string("MemoryRecord.") + f.name + " must be " + expected + ", not " +
                                            Py_TYPE(v.ptr())->tp_name);
}

// The writing half of the pair with DecodeField: a change to the text of a kind here needs the
// matching change there, and hashes already stored keep the old text. None becomes "" for optional
// texts, integers and times, and "null" for JSON and embeddings. Since "" is the mark for None, an
// empty session_id is read back as None.
py::str EncodeField(const FieldSpec& f, py::handle v) {
  switch (f.kind) {
    case Kind::kText:
      if (!PyUnicode_Check(v.ptr())) WrongKind(f, v, "str");
      return py::reinterpret_borrow<py::str>(v);
    case Kind::kOptText:
      if (v.is_none()) return py::str("");
      if (!PyUnicode_Check(v.ptr())) WrongKind(f, v, "str or None");
      return py::reinterpret_borrow<py::str>(v);
    case Kind::kMemoryType:
      // Calling the enumeration class turns a member or its plain value into the member, so a
      // record holding either one stores the same text.
      return py::str(store_values::MemoryTypeClass()(v).attr("value"));
    case Kind::kLifecycle:
      return py::str(store_values::LifecycleClass()(v).attr("value"));
    case Kind::kInt:
    case Kind::kOptInt: {
      // None is settled before the integer checks: for ttl it is a legal value with the text "",
      // while for version it is refused with "must be int, not NoneType".
      if (v.is_none()) {
        if (f.kind == Kind::kOptInt) return py::str("");
        WrongKind(f, v, "int");
      }
      if (PyFloat_Check(v.ptr()) || !PyIndex_Check(v.ptr())) WrongKind(f, v, "int");
      // own number: an int (a bool as 0 or 1) or an object with __index__, checked above, stored whole
      return py::str(qo::py::Steal(PyNumber_Index(v.ptr())));
    }
    case Kind::kReal: {
      if (!PyNumber_Check(v.ptr())) WrongKind(f, v, "float");
      // own number: a number, checked above, stored as float() gives it
      double d = PyFloat_AsDouble(v.ptr());
      // -1.0 is both a legal result and the mark of a failed conversion, so the pending Python
      // error tells them apart. Without the second test a score of -1.0 could not be stored.
      if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
      // repr gives the shortest text that reads back as the same double, so 0.1 is stored as "0.1"
      // and no score drifts when a record is read and written again.
      return py::repr(py::float_(d));
    }
    case Kind::kFlag:
      // The exact spelling matters: DecodeField takes "True" as true and every other text as
      // false.
      return py::str(qo::py::Truthy(v) ? "True" : "False");
    case Kind::kEmbedding:
      // An empty embedding is no embedding, as every store reads it back.
      if (v.is_none() || (PyList_Check(v.ptr()) && PyList_GET_SIZE(v.ptr()) == 0)) return py::str("null");
      return py::str(store_values::JsonDumps(v));
    case Kind::kJson:
      if (v.is_none()) return py::str("null");
      // An exact empty list, and likewise an exact empty dict on the next line, is written without
      // running the JSON encoder. The texts equal the `missing` defaults of these fields, so a
      // stored empty container and an absent one read back alike. Instances of subclasses go
      // through JsonDumps.
      if (PyList_CheckExact(v.ptr()) && PyList_GET_SIZE(v.ptr()) == 0) return py::str("[]");
      if (PyDict_CheckExact(v.ptr()) && PyDict_GET_SIZE(v.ptr()) == 0) return py::str("{}");
      return py::str(store_values::JsonDumps(v));
    case Kind::kTime:
    case Kind::kOptTime:
      // For created_at and updated_at None goes on to the check below and is refused there, since
      // a record without those times could not be read back.
      if (v.is_none() && f.kind == Kind::kOptTime) return py::str("");
      if (!store_values::IsDateTime(v)) WrongKind(f, v, f.kind == Kind::kTime ? "datetime" : "datetime or None");
      return py::str(v.attr("isoformat")());
  }
  // Each Kind has a case above that returns or raises. A new Kind without a case would come out
  // here as an empty text, so add its case together with the enumerator.
  return py::str("");
}

// The field names as interned Python texts, in field order (made once, kept for the process).
const std::vector<PyObject*>& FieldNames() {
  // The vector is allocated and not deleted, so code running late in the process cannot find it
  // destroyed. Making the names creates Python texts, so the first call needs the GIL.
  static const std::vector<PyObject*>* names = [] {
    auto* v = new std::vector<PyObject*>();
    for (const FieldSpec& f : kFields) v->push_back(qo::py::Name(f.name));
    return v;
  }();
  return *names;
}

// Returns a dict in kFields order, all fields present. The first field of a wrong kind raises and
// ends the encoding, and as Put encodes before it sends anything, a bad record leaves the server
// untouched.
py::dict Serialize(py::handle record) {
  py::dict out;
  const auto& names = FieldNames();
  for (std::size_t i = 0; i < std::size(kFields); ++i) {
    // The hash fields are the record's in field order. Read without making the lists and dict the
    // record has not made: writing a record out leaves it as cheap as it was.
    py::object v = record::PeekField(record, static_cast<int>(i), names[i]);
    out[py::handle(names[i])] = EncodeField(kFields[i], v);
  }
  return out;
}

// Copies the Python texts into C++ strings on the loop thread, so that the worker job can send
// them without the GIL.
rl::Hash ToWire(const py::dict& fields) {
  rl::Hash h;
  h.reserve(py::len(fields));
  for (auto item : fields) h.emplace_back(qo::py::Utf8(item.first, "field name"), qo::py::Utf8(item.second, "field value"));
  return h;
}

// Narrower than Python's int(), which also takes surrounding spaces and underscores. "7", "+7" and
// "-12" pass; "", "-", " 7" and "1_000" do not. For "-" the sign moves i to 1, which equals the
// size, so the text is refused for having no digit.
bool IsDecimalInteger(const std::string& s) {
  std::size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  if (i >= s.size()) return false;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// Shows the stored text through repr, so quotes, blanks and control characters can be seen: stored
// memory hash field 'ttl' holds '1.5', not a decimal integer.
[[noreturn]] void BadStored(const FieldSpec& f, const std::string& text, const char* expected) {
  qo::py::RaiseBuiltin(PyExc_ValueError, std::string("stored memory hash field '") + f.name + "' holds " +
                                             py::str(py::repr(qo::py::FromUtf8(text))).cast<std::string>() + ", not " + expected);
}

// Reads one field's text back into its Python value. Three kinds of text come through here: those
// of a whole hash, the `missing` defaults of kFields, and the created_at and ttl that Count
// fetches on their own.
py::object DecodeField(const FieldSpec& f, const std::string& text) {
  switch (f.kind) {
    case Kind::kText:
      return qo::py::FromUtf8(text);
    case Kind::kOptText:
      return text.empty() ? py::object(py::none()) : py::object(qo::py::FromUtf8(text));
    case Kind::kMemoryType:
      return store_values::MemoryTypeClass()(qo::py::FromUtf8(text));
    case Kind::kLifecycle:
      return store_values::LifecycleClass()(qo::py::FromUtf8(text));
    case Kind::kInt:
    case Kind::kOptInt:
      if (text.empty() && f.kind == Kind::kOptInt) return py::none();
      if (!IsDecimalInteger(text)) BadStored(f, text, "a decimal integer");
      {
        // The digit check above also rules out a NUL byte, so c_str() ends where the text ends. A
        // Python int is made directly, with no 64-bit step, so a long version number keeps all its
        // digits.
        return qo::py::Steal(PyLong_FromString(text.c_str(), nullptr, 10));
      }
    case Kind::kReal: {
      PyObject* d = PyFloat_FromString(qo::py::FromUtf8(text).ptr());
      if (d == nullptr) {
        // PyFloat_FromString has set its own error, which must be cleared before BadStored raises
        // the one that names the field. Texts float() takes, such as "nan" and "inf", are read as
        // numbers, which is what repr writes for those values.
        PyErr_Clear();
        BadStored(f, text, "a real number");
      }
      return py::reinterpret_steal<py::object>(d);
    }
    case Kind::kFlag:
      // Nothing is refused here: "true", "1" and an empty text all read as False.
      return py::bool_(text == "True");
    case Kind::kJson:
    case Kind::kEmbedding:
      return store_values::LoadStoredJson(text);
    case Kind::kTime:
    case Kind::kOptTime:
      // An empty text is None for the optional times alone; for a required time it goes on to the
      // ISO reader.
      if (text.empty() && f.kind == Kind::kOptTime) return py::none();
      return qo::py::FromIsoformat(std::string_view(text));
  }
  return py::none();
}

// Builds a record from a hash in any field order, since each field is looked up by name; names
// that are not in kFields are ignored. A required field that is absent raises KeyError with the
// field's name, which also ends the listing or batch the hash belongs to.
py::object Deserialize(const rl::Hash& hash) {
  std::array<py::object, record::kFieldCount> values;
  const auto& names = FieldNames();
  for (std::size_t i = 0; i < std::size(kFields); ++i) {
    const FieldSpec& f = kFields[i];
    const std::string* text = rm::Field(hash, f.name);
    if (text == nullptr && f.required) qo::py::Raise(PyExc_KeyError, py::handle(names[i]));
    // A field that is present but empty counts as stored and does not take the default. A hash
    // without source_reliability reads 0.5 and one without lifecycle reads created, while an
    // absent ttl, having no default text, reads None.
    py::object v = text != nullptr      ? DecodeField(f, *text)
                   : f.missing != nullptr ? DecodeField(f, f.missing)
                                          : py::object(py::none());
    // An empty list or dict is left to the record, which makes it on first read: most records
    // carry empty ones, and one holding no container costs the collector nothing.
    if (f.kind == Kind::kJson && ((PyList_CheckExact(v.ptr()) && PyList_GET_SIZE(v.ptr()) == 0) ||
                                  (PyDict_CheckExact(v.ptr()) && PyDict_GET_SIZE(v.ptr()) == 0))) {
      // Skipping leaves the slot a null py::object, which is not the same as the None put in for
      // an absent optional field.
      continue;
    }
    values[i] = std::move(v);
  }
  return record::MakeRecord(values);
}

rl::Hash HashFromDict(py::handle data) {
  rl::Hash h;
  for (auto item : py::reinterpret_borrow<py::dict>(data)) {
    h.emplace_back(qo::py::Utf8(item.first, "hash field name"), qo::py::Utf8(item.second, "hash field value"));
  }
  return h;
}

py::dict HashToDict(const rl::Hash& h) {
  py::dict d;
  for (const auto& [k, v] : h) d[qo::py::FromUtf8(k)] = qo::py::FromUtf8(v);
  return d;
}

// Confirms the owner from the record itself, because an older-layout key does not settle it:
// tenant "a" with id "b:c" and tenant "a:b" with id "c" both give "a:b:c". Without this test a
// read or delete for one tenant could reach another's record. A tenant that is no str matches
// nobody.
bool TenantIs(py::handle record, const std::string& tenant) {
  py::object t = record.attr("tenant");
  return PyUnicode_Check(t.ptr()) && qo::py::Utf8(t, "tenant") == tenant;
}

// An error reply becomes an rl::Error, which Bind has translated to RedisError. Arrays are
// converted by recursion, so an error nested anywhere in an array raises for the whole reply and
// the elements already made are dropped.
py::object ReplyToPython(const rl::Reply& r) {
  switch (r.kind) {
    case rl::Reply::Kind::kNil:
      return py::none();
    case rl::Reply::Kind::kString:
    case rl::Reply::Kind::kStatus:
      return qo::py::FromUtf8(r.str);
    case rl::Reply::Kind::kInteger:
      return py::int_(r.integer);
    case rl::Reply::Kind::kError:
      throw rl::Error(r.str);
    case rl::Reply::Kind::kArray: {
      py::list out;
      for (const rl::Reply& e : r.elements) out.append(ReplyToPython(e));
      return out;
    }
  }
  return py::none();
}

// A command's reply: a top-level array (KEYS, SMEMBERS, a SCAN of a large database) made an element
// at a time, a slice at a time.
qo::py::Task<py::object> ReplyToPythonSliced(rl::Reply r) {
  // Anything but an array is converted in one go. For an array the pauses fall between top-level
  // elements, so one nested array is still converted without a break.
  if (r.kind != rl::Reply::Kind::kArray) co_return ReplyToPython(r);
  py::list out;
  {
    qo::py::LoopSlicer slicer;
    // The reply was taken by value, so its elements live in the coroutine's own frame and this
    // reference stays valid across each pause.
    for (const rl::Reply& e : r.elements) {
      out.append(ReplyToPython(e));
      co_await slicer.Pass();
    }
  }
  // The elements may be moved out only now, with the loop over them ended and every text copied
  // into Python objects.
  co_await qo::py::FreeLastFirst(std::move(r.elements));
  co_return out;
}

// ---- operations ----

// The server-side expiry EXPIRE can take: seconds whose count of milliseconds from now fits the
// server's 64-bit clock (about 31 million years either way).
constexpr long long kMaxExpirySeconds = 1000000000000000LL;

// The record's ttl for EXPIRE; ValueError naming the record for one the server cannot take.
std::optional<long long> TtlOf(py::handle record) {
  py::object ttl = record.attr("ttl");
  if (ttl.is_none()) return std::nullopt;
  // int() of it: a number (a real truncated), a bool or a text holding an int; past 64 bits out of range.
  const long long n =
      *qo::py::ReadCount(ttl, "ttl", qo::py::kNoFloor, qo::py::kAsInt);
  // Both limits are themselves allowed. At 10^15 seconds the server counts 10^18 milliseconds,
  // which fits below the 64-bit limit of about 9.22 * 10^18; ten times as many seconds would not.
  // Negative values and zero within the range pass through unchanged.
  if (n < -kMaxExpirySeconds || n > kMaxExpirySeconds) {
    qo::py::RaiseBuiltin(PyExc_ValueError, store_values::RecordPrefix(record) + "ttl " + py::str(ttl).cast<std::string>() +
                                               " is out of range; ttl must be None or a whole number of seconds "
                                               "between -1000000000000000 and 1000000000000000 (what a Redis "
                                               "expiry holds)");
  }
  return n;
}

// Everything that can refuse the record runs before the first await: the storable check, the
// encoding of each field, the ttl range and the key. The record is then already copied to plain
// strings, so changes made to it while the worker runs do not reach the write.
qo::py::Task<py::object> Put(py::object self, py::object record) {
  // The reference points into the object held by `self`, which the coroutine keeps for its whole
  // run, so it stays valid over the awaits. The other operations rely on the same.
  RedisBackend& b = qo::py::Self<RedisBackend>(self);
  auto client = GetClient(b);
  store_values::CheckStorable(record);
  py::dict fields = Serialize(record);
  rl::Hash wire = ToWire(fields);
  // Taken from the encoded fields and not from the record again, so the key and the id field
  // inside the hash cannot differ.
  std::string id = qo::py::Utf8(fields["id"], "record id");
  std::string tenant = qo::py::Utf8(fields["tenant"], "record tenant");
  std::optional<long long> ttl = TtlOf(record);
  rm::Layout layout{b.prefix};
  layout.Key(id, tenant);  // refuses a NUL before anything is sent
  // The job holds copies of C++ values and no Python object, because it runs on a worker without
  // the GIL.
  auto job = [client, layout, id, tenant, wire, ttl] { rm::Put(*client, layout, id, tenant, wire, ttl); };
  co_await qo::py::ToThread(job);
  co_return py::none();
}

// The hashes under `keys`, or, without keys, under every key that holds `id` (found and read in
// one worker-thread job).
qo::py::Task<rm::Keyed> ReadKeys(const std::shared_ptr<rl::Client>& client, std::optional<std::vector<std::string>> keys,
                                 const rm::Layout& layout, const std::string& id) {
  // No value and an empty list differ: without a value the job searches the server for the id,
  // with a list it reads exactly those keys, even if there are none.
  auto job = [client, keys = std::move(keys), layout, id] {
    return keys ? rm::HashesAt(*client, *keys) : rm::HashesForId(*client, layout, id);
  };
  rm::Keyed got = co_await qo::py::ToThread(job);
  co_return got;
}

// The decoded records held under `keys` (non-empty hashes only), with their keys.
struct DecodedRecords {
  std::vector<std::string> keys;
  std::vector<py::object> records;
  // Distinct owners, not records. A tenant holding a copy of the id in both layouts counts as 1
  // and so does not make the id ambiguous.
  std::size_t tenants = 0;
};

// Expects one hash for each key, at the same index. An empty hash is passed over together with its
// key, so the results stay paired: keys a, b, c with an empty first hash give keys b, c and their
// two records.
DecodedRecords Decode(const std::vector<std::string>& keys, const std::vector<rl::Hash>& hashes) {
  DecodedRecords held;
  py::set tenants;
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    if (hashes[i].empty()) continue;
    py::object r = Deserialize(hashes[i]);
    qo::py::SetAdd(tenants, r.attr("tenant"));
    held.keys.push_back(keys[i]);
    held.records.push_back(std::move(r));
  }
  held.tenants = py::len(tenants);
  return held;
}

// With a tenant the record is read by its key and then checked for owner and expiry; without one
// every key holding the id is searched. A record of another tenant and an expired one both answer
// None, so the caller cannot tell them from an absent id.
qo::py::Task<py::object> Get(py::object self, py::object id_obj, py::object tenant_obj) {
  RedisBackend& b = qo::py::Self<RedisBackend>(self);
  auto client = GetClient(b);
  std::string id = qo::py::Utf8(id_obj, "id");
  std::optional<std::string> tenant = OptTenant(tenant_obj);
  rm::Layout layout{b.prefix};
  if (tenant) {
    // Called for its check alone: a NUL in the id or tenant is refused here, on the loop thread,
    // before a job is started.
    layout.Key(id, *tenant);
    std::string t = *tenant;
    auto job = [client, layout, id, t] { return rm::ReadHash(*client, layout, id, t); };
    std::optional<rl::Hash> hash = co_await qo::py::ToThread(job);
    if (!hash) co_return py::none();
    py::object record = Deserialize(*hash);
    if (!TenantIs(record, *tenant) || store_values::IsExpired(record)) co_return py::none();
    co_return record;
  }
  rm::Keyed found = co_await ReadKeys(client, std::nullopt, layout, id);
  DecodedRecords held = Decode(found.keys, found.hashes);
  if (held.records.empty()) co_return py::none();
  // Expired copies are still among the records counted here, so an id held by two tenants is
  // refused even when one of the copies has expired.
  if (held.tenants > 1) store_values::RaiseAmbiguousId(id_obj, held.tenants, "get");
  // One tenant is left at this point, so several records can only be copies of that tenant's own,
  // and the first one found is used.
  py::object record = held.records.front();
  if (store_values::IsExpired(record)) co_return py::none();
  co_return record;
}

qo::py::Task<py::object> GetBatch(py::object self, py::object ids_obj) {
  RedisBackend& b = qo::py::Self<RedisBackend>(self);
  auto client = GetClient(b);
  // Shared so that copying the job copies a pointer and not the whole list of ids. The vector is
  // complete before the job is made and is not changed afterwards.
  auto ids = std::make_shared<std::vector<std::string>>();
  qo::py::LoopSlicer slicer;  // a caller's list of many ids is read, and their records made, a slice at a time
  for (py::handle id : py::iter(ids_obj)) {
    ids->push_back(qo::py::Utf8(id, "id"));
    co_await slicer.Pass();
  }
  rm::Layout layout{b.prefix};
  auto job = [client, layout, ids] { return rm::HashesForIds(*client, layout, *ids); };
  std::vector<std::vector<rl::Hash>> per_id = co_await qo::py::ToThread(job);
  py::list result;
  for (const auto& hashes : per_id) {
    // Made anew for each entry, so it drops the second copy of a record found twice under one id
    // but does not compare across ids.
    py::set seen;
    for (const rl::Hash& h : hashes) {
      if (h.empty()) continue;
      py::object record = Deserialize(h);
      py::tuple scope = py::make_tuple(record.attr("tenant"), record.attr("id"));
      // An expired copy is passed over without being noted in `seen`, so a live copy of the same
      // tenant and id further on is still returned.
      if (seen.contains(scope) || store_values::IsExpired(record)) continue;
      qo::py::SetAdd(seen, scope);
      result.append(record);
    }
    co_await slicer.Pass();
  }
  co_await qo::py::FreeLastFirst(std::move(per_id));
  co_return result;
}

// The reference parameters point at the caller's variables, so the task has to be awaited while
// those exist, as DeleteOf does. The same holds for ReadKeys, DeleteOf and Listing. The answer is
// true whenever rm::Remove returns without throwing.
qo::py::Task<bool> Remove(const std::shared_ptr<rl::Client>& client, const rm::Layout& layout, const std::string& key,
                          const std::string& id, const std::string& tenant) {
  auto job = [client, layout, key, id, tenant] { rm::Remove(*client, layout, key, id, tenant); };
  co_await qo::py::ToThread(job);
  co_return true;
}

// Shared by Delete and DeleteExpired. It reads the record before removing it, because the owner,
// needed for the tenant's id set, is taken from the record and is not known beforehand when no
// tenant is given. Expiry plays no part, so expired records can be removed too.
qo::py::Task<bool> DeleteOf(const std::shared_ptr<rl::Client>& client, const rm::Layout& layout, const std::string& id,
                            const std::optional<std::string>& tenant, py::object id_obj) {
  std::optional<std::vector<std::string>> keys;
  // The current-layout key comes first, so where both copies exist the loop below meets the
  // current one first and passes that key to Remove.
  if (tenant) keys = std::vector<std::string>{layout.Key(id, *tenant), layout.LegacyKey(id, *tenant)};
  rm::Keyed found = co_await ReadKeys(client, std::move(keys), layout, id);
  DecodedRecords held = Decode(found.keys, found.hashes);
  // Raised before anything is removed. With a tenant the test is not needed, as records of other
  // owners are passed over in the loop.
  if (!tenant && held.tenants > 1) store_values::RaiseAmbiguousId(id_obj, held.tenants, "delete");
  for (std::size_t i = 0; i < held.records.size(); ++i) {
    py::handle record = held.records[i];
    if (tenant && !TenantIs(record, *tenant)) continue;
    std::string owner = qo::py::Utf8(record.attr("tenant"), "record tenant");
    bool done = co_await Remove(client, layout, held.keys[i], id, owner);
    // The first matching record ends the search. False below means that no key held a record of
    // this tenant.
    co_return done;
  }
  co_return false;
}

qo::py::Task<py::object> Delete(py::object self, py::object id_obj, py::object tenant_obj) {
  RedisBackend& b = qo::py::Self<RedisBackend>(self);
  auto client = GetClient(b);
  std::string id = qo::py::Utf8(id_obj, "id");
  std::optional<std::string> tenant = OptTenant(tenant_obj);
  rm::Layout layout{b.prefix};
  bool done = co_await DeleteOf(client, layout, id, tenant, id_obj);
  co_return py::bool_(done);
}

// The common source of entries, query, delete_expired and one of the two ways of count. It decodes
// every hash it gets and keeps expired records in the result, so each caller applies its own
// expiry rule.
qo::py::Task<py::list> Listing(const std::shared_ptr<rl::Client>& client, const rm::Layout& layout,
                               const std::optional<std::string>& tenant) {
  auto job = [client, layout, tenant] { return rm::Listing(*client, layout, tenant); };
  std::vector<rl::Hash> hashes = co_await qo::py::ToThread(job);
  py::list out;
  {
    qo::py::LoopSlicer slicer;  // every hash of a large tenant is decoded, a slice at a time
    for (const rl::Hash& h : hashes) {
      py::object record = Deserialize(h);
      if (!tenant || TenantIs(record, *tenant)) out.append(record);
      co_await slicer.Pass();
    }
  }
  co_await qo::py::FreeLastFirst(std::move(hashes));
  co_return out;
}

qo::py::Task<py::object> Entries(py::object self, py::object tenant_obj) {
  RedisBackend& b = qo::py::Self<RedisBackend>(self);
  auto client = GetClient(b);
  rm::Layout layout{b.prefix};
  std::optional<std::string> tenant = OptTenant(tenant_obj);
  py::list out = co_await Listing(client, layout, tenant);
  co_return out;
}

// Both sides are compared as the text ValueText gives for them, so the caller's list need not hold
// the very objects the records hold.
bool TypeMatches(py::handle record_type, py::handle types) {
  std::string text = store_values::ValueText(record_type);
  for (py::handle t : types) {
    if (store_values::ValueText(t) == text) return true;
  }
  return false;
}

// None, an empty text and anything that is no str all mean "no bound" and raise nothing. Only a
// non-empty text is parsed.
py::object Bound(py::handle text) {
  if (text.is_none() || !PyUnicode_Check(text.ptr()) || !qo::py::Truthy(text)) return py::none();
  return store_values::ParseTemporalBound(text);
}

// The bounds, the cutoff and the limit are read before the listing, so an argument that is refused
// costs no server exchange. The filters run here and not on the server: the whole listing is
// fetched and decoded even when `limit` is small.
qo::py::Task<py::object> Query(py::object self, py::object tenant_obj, py::object types, py::object after,
                               py::object before, py::object within_days, py::object limit) {
  RedisBackend& b = qo::py::Self<RedisBackend>(self);
  auto client = GetClient(b);
  py::object lower = Bound(after), upper = Bound(before);
  py::object cutoff = store_values::WithinDaysCutoff(within_days);
  // An empty list of types means no type filter; it does not mean that no record matches.
  bool filter_types = !types.is_none() && py::len(types) > 0;
  // No value means no limit. A limit of 0 is a real one and gives an empty list, since the length
  // is tested before the first record is added.
  std::optional<Py_ssize_t> cap;
  // int(limit), past 64 bits the largest limit there is.
  if (auto given = qo::py::ReadCount(limit, "limit", 0, true)) cap = static_cast<Py_ssize_t>(std::min<long long>(*given, PY_SSIZE_T_MAX));
  rm::Layout layout{b.prefix};
  std::optional<std::string> tenant = OptTenant(tenant_obj);
  py::list listed = co_await Listing(client, layout, tenant);
  py::list out;
  qo::py::LoopSlicer slicer;
  for (py::handle record : qo::py::ItemsCopy(listed)) {
    co_await slicer.Pass();
    if (cap && static_cast<Py_ssize_t>(py::len(out)) >= *cap) break;
    if (store_values::IsExpired(record)) continue;
    if (filter_types && !TypeMatches(record.attr("memory_type"), types)) continue;
    py::object created = record.attr("created_at");
    // A record is dropped only when strictly earlier than the bound, so one created exactly at
    // `after` stays. The next line swaps the arguments to get the same inclusive edge at `before`.
    if (!lower.is_none() && store_values::Earlier(created, lower)) continue;
    if (!upper.is_none() && store_values::Earlier(upper, created)) continue;
    if (!cutoff.is_none() && store_values::Earlier(created, cutoff)) continue;
    out.append(record);
  }
  co_return out;
}

// Counts in one of two ways. With the record's own expiry rule in place it fetches just the expiry
// fields and judges those; with a replaced rule it has to build every record, because the
// replacement may look at any field.
qo::py::Task<py::object> Count(py::object self, py::object tenant_obj) {
  RedisBackend& b = qo::py::Self<RedisBackend>(self);
  auto client = GetClient(b);
  rm::Layout layout{b.prefix};
  std::optional<std::string> tenant = OptTenant(tenant_obj);
  if (!qo::mod::memory::record::OwnExpiryRule()) {
    // MemoryRecord.is_expired replaced on the class: each record is asked, as get and
    // delete_expired ask it, rather than judged on its fields by the record's own rule.
    py::list listed = co_await Listing(client, layout, tenant);
    long long live = 0;
    qo::py::LoopSlicer slicer;
    for (py::handle record : qo::py::ItemsCopy(listed)) {
      co_await slicer.Pass();
      if (!store_values::IsExpired(record)) ++live;
    }
    co_return py::int_(live);
  }
  auto job = [client, layout, tenant] { return rm::Expiries(*client, layout, tenant); };
  std::vector<rm::ExpiryFields> held = co_await qo::py::ToThread(job);
  const FieldSpec& created_spec = SpecOf("created_at");
  const FieldSpec& ttl_spec = SpecOf("ttl");
  long long n = 0;
  {
    qo::py::LoopSlicer slicer;  // a record with a ttl is judged by its decoded fields, a slice at a time
    for (const rm::ExpiryFields& f : held) {
      // An empty ttl is how EncodeField writes None, so the record has no expiry and is counted
      // without making a Python object or giving the loop a turn. A ttl of "0" is not empty and is
      // left to ExpiredBy.
      if (f.ttl.empty()) {
        ++n;
        continue;
      }
      if (!qo::mod::memory::record::ExpiredBy(DecodeField(created_spec, f.created_at), DecodeField(ttl_spec, f.ttl))) ++n;
      co_await slicer.Pass();
    }
  }
  co_await qo::py::FreeLastFirst(std::move(held));
  co_return py::int_(n);
}

// Takes the full listing first and then deletes record by record. Each deletion reads the record's
// keys again through DeleteOf and removes the match in a second job, so the time taken grows with
// the number of expired records.
qo::py::Task<py::object> DeleteExpired(py::object self, py::object tenant_obj) {
  RedisBackend& b = qo::py::Self<RedisBackend>(self);
  auto client = GetClient(b);
  rm::Layout layout{b.prefix};
  std::optional<std::string> tenant = OptTenant(tenant_obj);
  py::list listed = co_await Listing(client, layout, tenant);
  long long n = 0;
  qo::py::LoopSlicer slicer;
  for (py::handle record : qo::py::ItemsCopy(listed)) {
    co_await slicer.Pass();
    if (!store_values::IsExpired(record)) continue;
    py::object id_obj = record.attr("id");
    std::string id = qo::py::Utf8(id_obj, "record id");
    // The owner comes from the record and not from the argument, so with no tenant given DeleteOf
    // still gets one and cannot raise for an id that several tenants hold.
    std::optional<std::string> owner = qo::py::Utf8(record.attr("tenant"), "record tenant");
    co_await DeleteOf(client, layout, id, owner, id_obj);
    ++n;
  }
  co_return py::int_(n);
}

qo::py::Task<py::object> Clear(py::object self, py::object tenant_obj) {
  RedisBackend& b = qo::py::Self<RedisBackend>(self);
  auto client = GetClient(b);
  rm::Layout layout{b.prefix};
  std::optional<std::string> tenant = OptTenant(tenant_obj);
  // Asks whether a tenant was given, not whether its text is empty. With an empty prefix a clear
  // for one tenant is still allowed; the refusal comes before any job is started.
  if (!tenant && layout.prefix.empty()) {
    qo::py::RaiseBuiltin(PyExc_ValueError,
                         "clear() without a tenant needs a non-empty key prefix: with prefix '' it would delete every "
                         "key of the Redis database. Construct the store with a prefix (default 'memory:') or pass a "
                         "tenant.");
  }
  auto job = [client, layout, tenant] {
    return tenant ? rm::ClearTenant(*client, layout, *tenant) : rm::ClearAll(*client, layout);
  };
  long long n = co_await qo::py::ToThread(job);
  co_return py::int_(n);
}

qo::py::Task<py::object> Close(py::object self) {
  RedisBackend& b = qo::py::Self<RedisBackend>(self);
  // Drops the backend's reference only. Running jobs and handles given out earlier keep the client
  // until they let go of it. Closing twice, or before any operation, does nothing, and GetClient
  // makes a new client from the same URL when next asked.
  b.client.reset();
  co_return py::none();
}

// Uses the client handed in, not the backend's own, together with the backend's prefix. The fields
// come back as raw texts: nothing is decoded, and neither the owner nor the expiry is checked,
// unlike in Get.
qo::py::Task<py::object> ReadHashOp(py::object self, py::object client_obj, py::object id_obj, py::object tenant_obj) {
  RedisBackend& b = qo::py::Self<RedisBackend>(self);
  auto client = ClientOf(client_obj);
  rm::Layout layout{b.prefix};
  std::string id = qo::py::Utf8(id_obj, "id"), tenant = qo::py::Utf8(tenant_obj, "tenant");
  layout.Key(id, tenant);
  auto job = [client, layout, id, tenant] { return rm::ReadHash(*client, layout, id, tenant); };
  std::optional<rl::Hash> hash = co_await qo::py::ToThread(job);
  if (!hash) co_return py::none();
  co_return HashToDict(*hash);
}

qo::py::Task<py::object> KeysForIdOp(py::object self, py::object client_obj, py::object id_obj) {
  RedisBackend& b = qo::py::Self<RedisBackend>(self);
  auto client = ClientOf(client_obj);
  rm::Layout layout{b.prefix};
  std::string id = qo::py::Utf8(id_obj, "id");
  auto job = [client, layout, id] { return rm::KeysForId(*client, layout, id); };
  std::vector<std::string> keys = co_await qo::py::ToThread(job);
  py::list out;
  for (const std::string& k : keys) out.append(qo::py::FromUtf8(k));
  co_return out;
}

// Makes a new Python object each time, even for the same client, which is why the handle class
// defines its own equality and hash.
py::object MakeHandle(std::shared_ptr<rl::Client> client) {
  ClientHandle handle;
  handle.client = std::move(client);
  return py::cast(std::move(handle));
}

// Each argument goes out as one unit and is not split at spaces, so "GET x" is a single argument
// and not a command with a key. Bytes are sent as given, a str as UTF-8, and anything else as its
// str(), so 5 goes as "5" and None as "None".
qo::py::Task<py::object> ExecuteCommand(py::object self, py::args args) {
  auto client = ClientOf(self);
  rl::Command cmd;
  for (py::handle a : args) {
    if (PyBytes_Check(a.ptr())) {
      cmd.push_back(py::cast<std::string>(a));
    } else if (PyUnicode_Check(a.ptr())) {
      cmd.push_back(qo::py::Utf8(a, "argument"));
    } else {
      cmd.push_back(py::str(a).cast<std::string>());
    }
  }
  if (cmd.empty()) qo::py::RaiseBuiltin(PyExc_TypeError, "execute_command() needs a command name");
  auto job = [client, cmd] { return client->Run(cmd); };
  rl::Reply reply = co_await qo::py::ToThread(job);
  co_return co_await ReplyToPythonSliced(std::move(reply));
}

void BindClient(py::module_& m) {
  py::class_<ClientHandle> cls(m, "_RedisClient",
                               "The store's Redis client: a pool of connections to one server, shared by every "
                               "operation of the store.");
  cls.def(py::init([] { return ClientHandle(); }));
  qo::py::DefAsync(cls, "execute_command",
                   py::cpp_function([](py::object self, py::args args) { return ExecuteCommand(std::move(self), std::move(args)); }),
                   "self, *args", "Sends one command (each argument its own bulk string); the decoded reply.");
  // Compares the clients and not the handles, so `_client` and `_get_client()` of one open store
  // are equal although each makes its own handle. For another type NotImplemented is returned,
  // which lets Python ask the other operand.
  cls.def("__eq__", [](const ClientHandle& a, py::object other) -> py::object {
    ClientHandle* o = py::isinstance<ClientHandle>(other) ? other.cast<ClientHandle*>() : nullptr;
    if (o == nullptr) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    return py::bool_(a.client == o->client);
  });
  // Hashes the same pointer that __eq__ compares, as equal handles must have equal hashes to work
  // in sets and dicts.
  cls.def("__hash__", [](const ClientHandle& a) { return std::hash<const void*>()(a.client.get()); });
}

void BindBackend(py::module_& m) {
  py::class_<RedisBackend> cls(
      m, "RedisBackend",
      "Memory store on a Redis server: one hash of 35 text fields per record under prefix + 'record:' + tenant + "
      "NUL + id, one set of ids per tenant under prefix + 'tenant:' + tenant, and a server-side expiry for records "
      "whose ttl is set and not zero. Hashes of the older layout (tenant ':' id) are still read and removed. The "
      "client opens on the first operation and is released by close(). Calls without a tenant act on every tenant "
      "(system operations); get and delete without a tenant refuse an id held by several tenants.");
  // Stores the two texts and nothing more: no connection is opened and the URL is not parsed yet.
  cls.def(py::init([](py::object url, py::object prefix) {
    RedisBackend b;
    b.url = qo::py::Utf8(url, "url");
    b.prefix = qo::py::Utf8(prefix, "prefix");
    return b;
  }));
  // Names both defaults in one signature text. The prefix 'memory:' is also quoted in the error
  // message of Clear, so a new default has to be changed there as well.
  pipeline::steps::WrapInit(cls, (std::string("self, url: str = '") + kDefaultUrl + "', prefix: str = 'memory:'").c_str());
  cls.def_property_readonly("_url", [](const RedisBackend& b) { return qo::py::FromUtf8(b.url); });
  cls.def_property_readonly("_prefix", [](const RedisBackend& b) { return qo::py::FromUtf8(b.prefix); });
  // Looks without creating: None before the first operation and after close(), whereas
  // `_get_client` below makes the client if there is none.
  cls.def_property_readonly("_client", [](const RedisBackend& b) -> py::object {
    if (!b.client) return py::none();
    return MakeHandle(b.client);
  });
  // One lambda answers False for all the flags in the list. A flag that is to become true has to
  // leave the loop and get a property of its own.
  for (auto [flag, doc] : {std::pair{"supports_vector_search", "False: the store has no similarity search."},
                           std::pair{"supports_feedback_persistence", "False: the store keeps no relevance feedback."},
                           std::pair{"supports_policy_persistence", "False: the store keeps no per-tenant scoring weights."},
                           std::pair{"supports_ordered_query", "False: `query` returns store order, not newest first."}}) {
    cls.def_property_readonly(flag, [](py::handle) { return false; }, doc);
  }
  qo::py::DefAsync(cls, "put", &Put, "self, record",
                   "Writes the record's hash, its server-side expiry (ttl set and not zero) and its tenant-set entry "
                   "as one transaction, removing the tenant's own older-layout copy. ValueError, and nothing written, "
                   "for a lone surrogate in any text, an embedding component outside single precision or a ttl "
                   "beyond what a Redis expiry holds.");
  qo::py::DefAsync(cls, "get", &Get, "self, id: str, tenant: str | None = None",
                   "The live record; without a tenant the one record with that id (MemoryOperationError "
                   "MEMORY_AMBIGUOUS_ID when several tenants hold it).");
  qo::py::DefAsync(cls, "get_batch", &GetBatch, "self, ids: list[str]",
                   "The live records of every tenant whose id is listed, in the order of `ids`.");
  qo::py::DefAsync(cls, "delete", &Delete, "self, id: str, tenant: str | None = None",
                   "Removes the record's hash and index entry; True when one was removed. Without a tenant, "
                   "MemoryOperationError MEMORY_AMBIGUOUS_ID when several tenants hold the id.");
  qo::py::DefAsync(cls, "query", &Query,
                   "self, *, tenant: str | None = None, types: list | None = None, after: str | None = None, before: "
                   "str | None = None, within_days: int | None = None, limit: int | None = None",
                   "The live records passing every filter (inclusive creation-time bounds), unordered; `limit` keeps "
                   "the first found.");
  store_values::DefQueryCandidates(cls);
  qo::py::DefAsync(cls, "count", &Count, "self, tenant: str | None = None",
                   "The number of live records of the tenant's id set, or (no tenant) of the record keys of both "
                   "layouts: expired records and ids whose hash the server has dropped are not counted, as `get` "
                   "does not read them.");
  qo::py::DefAsync(cls, "entries", &Entries,
                   "self, *, tenant: str | None = None", "Every stored record of the tenant, or of all, expired ones included.");
  qo::py::DefAsync(cls, "delete_expired", &DeleteExpired, "self, tenant: str | None = None",
                   "Deletes the expired records of the tenant, or of all; their number.");
  qo::py::DefAsync(cls, "clear", &Clear, "self, tenant: str | None = None",
                   "With a tenant: removes its records and id set, giving the set's size. Without: deletes every key "
                   "under the prefix, giving their number (refused for an empty prefix).");
  qo::py::DefAsync(cls, "close", &Close, "self", "Releases the client; the next operation opens a new one.");
  qo::py::DefAsyncImmediate(cls, "tenants", qo::py::MakeFast("tenants", [](py::handle) -> py::object {
                              qo::py::RaiseBuiltin(PyExc_NotImplementedError, std::string("RedisBackend") + kTenantsRefusal);
                            }),
                            "self", "Not supported: the store cannot list its tenants (NotImplementedError).");
  qo::py::DefAsyncImmediate(cls, "_get_client", qo::py::MakeFast("_get_client", [](py::handle self) {
                              return MakeHandle(GetClient(qo::py::Self<RedisBackend>(self)));
                            }),
                            "self", "The store's client, created on the first call.");
  qo::py::DefAsync(cls, "_read_hash", &ReadHashOp, "self, client, id: str, tenant: str",
                   "The hash of the tenant's record (older layout as fallback), or None.");
  qo::py::DefAsync(cls, "_keys_for_id", &KeysForIdOp, "self, client, id: str",
                   "The keys holding a record of exactly `id`: current-layout keys, else older-layout keys.");
  qo::py::DefEagerFunction(cls, "_key", py::cpp_function([](py::handle self, py::object id, py::object tenant) {
                         return qo::py::FromUtf8(rm::Layout{qo::py::Self<RedisBackend>(self).prefix}.Key(qo::py::Utf8(id, "id"), qo::py::Utf8(tenant, "tenant")));
                       }),
                       "self, id: str, tenant: str", "The record hash key (ValueError for a NUL in tenant or id).");
  qo::py::DefEagerFunction(cls, "_legacy_key", py::cpp_function([](py::handle self, py::object id, py::object tenant) {
                         return qo::py::FromUtf8(rm::Layout{qo::py::Self<RedisBackend>(self).prefix}.LegacyKey(qo::py::Utf8(id, "id"), qo::py::Utf8(tenant, "tenant")));
                       }),
                       "self, id: str, tenant: str", "The older layout's record key.");
  qo::py::DefEagerFunction(cls, "_tenant_index_key", py::cpp_function([](py::handle self, py::object tenant) {
                         return qo::py::FromUtf8(rm::Layout{qo::py::Self<RedisBackend>(self).prefix}.TenantKey(qo::py::Utf8(tenant, "tenant")));
                       }),
                       "self, tenant: str", "The key of the tenant's id set.");
  qo::py::DefEagerFunction(cls, "_scan_patterns", py::cpp_function([](py::handle self, py::object id) {
                         auto p = rm::Layout{qo::py::Self<RedisBackend>(self).prefix}.ScanPatterns(qo::py::Utf8(id, "id"));
                         return py::make_tuple(qo::py::FromUtf8(p.first), qo::py::FromUtf8(p.second));
                       }),
                       "self, id: str", "The current-layout and older-layout scan patterns of `id`.");
  {
    qo::py::QualifiedName qn = qo::py::NameIn(cls, "_split_key");
    py::object fn = qo::py::MakeEagerFunction(py::cpp_function([](py::object rest) {
                                            auto p = rm::Layout::SplitKey(qo::py::Utf8(rest, "rest"));
                                            return py::make_tuple(qo::py::FromUtf8(p.first), qo::py::FromUtf8(p.second));
                                          }),
                                          "_split_key", qn.qualname.c_str(), qn.module.c_str(), "rest: str",
                                          "(tenant, id) of a record key's text after prefix 'record:': split at the "
                                          "first NUL, else the first colon.");
    // Wrapped as a staticmethod so that a call through an instance passes only `rest`, not the
    // instance in front of it.
    py::setattr(cls, "_split_key",
                py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyStaticMethod_Type))(fn));
  }
  qo::py::DefEagerFunction(cls, "_serialize", py::cpp_function([](py::handle, py::handle record) { return Serialize(record); }),
                       "self, record", "The record's 35 hash fields as texts, in field order.");
  // Turns the dict into the hash form the server's answers have, so it takes the same decoding
  // path, defaults and errors as a stored record.
  qo::py::DefEagerFunction(cls, "_deserialize",
                       py::cpp_function([](py::handle, py::handle data) { return Deserialize(HashFromDict(data)); }),
                       "self, data", "The record of a hash's fields (KeyError for a missing required field).");
  // Built with an explicit length of one: a NUL separator passed as a C string would end at once
  // and give an empty text.
  m.attr("_SEPARATOR") = py::str(std::string(1, rm::kSeparator));
  py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kMemoryBackend)).attr("register")(cls);
}

void Bind(py::module_& m) {
  m.doc() = "RedisBackend: the memory store on a Redis server.";
  py::object redis_error = qo::py::DefineException(m, "RedisError", PyExc_Exception,
                                                   "An error reply of the Redis server or a failed transaction.");
  // Built on both classes, so an unreachable server is caught by `except RedisError` as well as by
  // the builtin `except ConnectionError`. redis_error has to be defined first for this.
  py::tuple bases = py::make_tuple(redis_error, py::handle(PyExc_ConnectionError));
  py::object connection_error = qo::py::DefineException(
      m, "RedisConnectionError", bases, "The Redis server could not be reached, or the connection broke.");
  // The translators keep their classes for the process.
  qo::py::TranslateError<rl::Error>(redis_error.release());
  // pybind11 asks the translator registered last first, so keep the connection error after the
  // general one.
  qo::py::TranslateError<rl::ConnectionError>(connection_error.release());
  BindClient(m);
  BindBackend(m);
  // `_RedisClient` is left out, so a star import does not bring in the handle class.
  m.attr("__all__") = py::list(py::make_tuple("RedisBackend", "RedisError", "RedisConnectionError"));
}

}  // namespace

}  // namespace qo::mod::memory::backend::redis

namespace qo::modules {
void BindMemoryBackendRedis(pybind11::module_& m) { qo::mod::memory::backend::redis::Bind(m); }
}  // namespace qo::modules
