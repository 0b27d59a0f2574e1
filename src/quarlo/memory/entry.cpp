// quarlo.memory.entry: MemoryEntry, the ten-field legacy memory record with its dictionary form and
// time-to-live test; the creation time is ISO-8601 text.
#include "bridge/bridge.hpp"
#include "quarlo/time_checks.hpp"
#include "bridge/iso_time.hpp"
#include "bridge/names.hpp"
#include "bridge/record_fields.hpp"
#include "quarlo/memory/types.hpp"

namespace qo::mod::memory::entry {

namespace py = pybind11;

// The metadata dict is made on first read; an entry of texts, numbers and enumeration members stays
// out of the cyclic collector until something it holds could close a cycle.
struct MemoryEntry {
  // type and lifecycle must hold enumeration members, not their texts: ToDict reads `value` from
  // both, and FromDict turns the texts into members before it constructs an entry.
  py::object id, type, content, tenant, timestamp, lifecycle;
  qo::py::LazyDict metadata;
  // A ttl of None means the entry never expires; otherwise it is compared with a number of elapsed
  // seconds.
  py::object embedding, ttl, version;
};

namespace {

// The package's wall clock as naive local time, in ISO 8601.
py::object NowText() { return qo::py::LocalNow().attr("isoformat")(); }

// A naive datetime answers None from utcoffset(); text ending in an offset such as +02:00 parses
// to one that answers a timedelta.
bool IsAware(py::handle dt) { return !dt.attr("utcoffset")().is_none(); }

// The comparison is strict: with a ttl of 60, an age of exactly 60.0 seconds is not yet expired
// and 60.5 is. A timestamp ahead of the clock gives a negative age, which a ttl of zero or more
// never counts as expired.
bool IsExpired(py::object self) {
  MemoryEntry& e = qo::py::Self<MemoryEntry>(self);
  if (e.ttl.is_none()) return false;
  // The text is parsed only once a ttl is known to be set, so an entry without one answers False
  // even if its timestamp is not valid ISO 8601.
  py::object stamp = qo::py::FromIsoformat(e.timestamp);
  py::object now = qo::py::LocalNow();
  // A stamp with an offset is compared as an instant against the same clock reading in the local zone.
  if (IsAware(stamp) && !IsAware(now)) now = now.attr("astimezone")();
  // Python raises TypeError when a naive and an aware datetime are subtracted, so the conversion
  // above has to come first.
  py::object elapsed = (now - stamp).attr("total_seconds")();
  // The result is 1, 0 or -1, where -1 means that the comparison raised, for instance on a ttl
  // that does not compare with a float. That Python error is already set and must be thrown, not
  // returned as False.
  int gt = PyObject_RichCompareBool(elapsed.ptr(), e.ttl.ptr(), Py_GT);
  if (gt < 0) throw py::error_already_set();
  return gt == 1;
}

// The copy is shallow: content, embedding and metadata are the entry's own objects, so changing
// them through the result changes the entry. The value texts for type and lifecycle are the form
// FromDict accepts back.
py::dict ToDict(py::object self) {
  MemoryEntry& e = qo::py::Self<MemoryEntry>(self);
  py::dict out;
  out["id"] = e.id;
  out["type"] = e.type.attr("value");
  out["content"] = e.content;
  out["tenant"] = e.tenant;
  out["timestamp"] = e.timestamp;
  out["lifecycle"] = e.lifecycle.attr("value");
  out["metadata"] = e.metadata.Get();  // the entry's own dict, as the attribute gives it
  qo::py::TrackAgain(self);            // which may now come to refer to the entry
  out["embedding"] = e.embedding;
  out["ttl"] = e.ttl;
  out["version"] = e.version;
  return out;
}

// Defaults apply to absent keys only: a key present with None passes None on, so {"tenant": None}
// does not become "default". Keys other than the ten are ignored.
py::object FromDict(py::object cls, py::object data) {
  // Presence is asked before indexing, so a mapping that makes up values for missing keys, such as
  // a defaultdict, is not made to add one.
  auto has = [&](const char* key) { return data.attr("__contains__")(py::str(key)).cast<bool>(); };
  auto get = [&](const char* key) -> py::object {
    if (!has(key)) qo::py::Raise(py::handle(PyExc_KeyError), py::str(key));
    return data[py::str(key)];
  };
  py::object id = get("id");
  // Conversion happens in reading order, so a type text the class rejects is reported before a
  // missing content key.
  py::object type = types::MemoryTypeClass()(get("type"));
  py::object content = get("content");
  py::object tenant = has("tenant") ? get("tenant") : py::str("default");
  py::object timestamp = has("timestamp") ? get("timestamp") : NowText();
  // The default goes through the same conversion as a stored text, so the constructor receives a
  // member either way.
  py::object lifecycle = types::LifecycleStateClass()(has("lifecycle") ? get("lifecycle") : py::str("created"));
  py::object metadata = has("metadata") ? get("metadata") : py::dict();
  py::object embedding = has("embedding") ? get("embedding") : py::none();
  py::object ttl = has("ttl") ? get("ttl") : py::none();
  py::object version = has("version") ? get("version") : py::int_(1);
  // Calling cls rather than building the struct lets a subclass get an instance of its own type;
  // its constructor must accept these ten keyword names.
  return cls(py::arg("id") = id, py::arg("type") = type, py::arg("content") = content, py::arg("tenant") = tenant,
             py::arg("timestamp") = timestamp, py::arg("lifecycle") = lifecycle, py::arg("metadata") = metadata,
             py::arg("embedding") = embedding, py::arg("ttl") = ttl, py::arg("version") = version);
}

void Bind(py::module_& m) {
  m.doc() = "The legacy memory entry: ten fields, a dictionary form and a time-to-live test.";
  // release() gives up ownership without dropping the reference, so the member stays alive for as
  // long as the default factory below may run. The factory captures the bare pointer and takes a
  // new reference on each call.
  PyObject* created = py::object(types::LifecycleStateClass().attr("CREATED")).release().ptr();
  qo::py::Record<MemoryEntry> rec(m, "MemoryEntry",
                                  "A legacy memory record; `timestamp` defaults to the local time as ISO-8601 text.");
  rec.field("id", &MemoryEntry::id)
      .field("type", &MemoryEntry::type)
      .field("content", &MemoryEntry::content)
      .field("tenant", &MemoryEntry::tenant, qo::py::Factory([] { return py::str("default"); }))
      .field("timestamp", &MemoryEntry::timestamp, qo::py::UnshownFactory([] { return NowText(); }))
      .field("lifecycle", &MemoryEntry::lifecycle,
             qo::py::Factory([created] { return py::reinterpret_borrow<py::object>(created); }))
      .field("metadata", &MemoryEntry::metadata, qo::py::kNewDict)
      .field("embedding", &MemoryEntry::embedding, qo::py::kNone)
      .field("ttl", &MemoryEntry::ttl, qo::py::kNone)
      .field("version", &MemoryEntry::version, qo::py::Factory([] { return py::int_(1); }))
      .untracked_while_atomic();
  // The check reads ttl and discards the result, so the field keeps the object the caller passed.
  qo::mod::time_checks::CheckTimesAfterInit(rec.cls(), "MemoryEntry", [](const MemoryEntry& e) {
    qo::py::ReadTime(e.ttl, "MemoryEntry ttl", qo::py::kKeptAsGiven);
  });
  py::object cls = rec.cls();
  qo::py::DefEagerFunction(cls, "is_expired", py::cpp_function(&IsExpired), "self",
                       "True when `ttl` is set and more than `ttl` seconds have passed since `timestamp`.");
  qo::py::DefEagerFunction(cls, "to_dict", py::cpp_function(&ToDict), "self",
                       "The ten fields keyed by name; type and lifecycle as their value texts.");
  qo::py::DefEagerClassMethod(cls, "from_dict", py::cpp_function(&FromDict), "cls, data",
                          "An entry from its dictionary form: id, type and content required.");
  // Both enumerations are the very objects from the types module, so members reached through
  // either module are identical.
  m.attr("MemoryType") = types::MemoryTypeClass();
  m.attr("LifecycleState") = types::LifecycleStateClass();
  qo::py::SetRecordSignature(m.attr("MemoryEntry"), 3, {"timestamp"});
  m.attr("__all__") = py::list(py::make_tuple("MemoryEntry", "MemoryType", "LifecycleState"));
}

}  // namespace

}  // namespace qo::mod::memory::entry

namespace qo::modules {
void BindMemoryEntry(pybind11::module_& m) { qo::mod::memory::entry::Bind(m); }
}  // namespace qo::modules
