// quarlo.runtime.knowledge.incremental: incremental indexing: content hashes, the plan of what to
// index, delete and keep (diff_records), and the record managers that remember each namespace's
// record map between runs (in memory, or in SQLite through the one SQLite layer).
#include <memory>
#include <string>

#include "bridge/gil.hpp"
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/sqlite_error.hpp"
#include "lib/cache/keys.hpp"
#include "lib/knowledge/records.hpp"

namespace qo::mod::runtime::knowledge::incremental {

namespace py = pybind11;
using qo::py::Task;

namespace {

// Works out which records an ingest run must index, delete or leave alone, and keeps the record
// maps that the next run compares against. DiffRecords only compares two mappings and touches no
// storage, so the caller loads the old map from a manager and saves the new one itself. Both
// managers offer the same three operations: one answers at once from a dict of copies, the other
// goes to SQLite. The SQLite coroutines share one path: turn the Python arguments into C++ values,
// build a job that owns them, await it on a worker thread, then make the Python result.
struct IncrementalPlan {
  py::object to_index, to_delete, unchanged;
};

struct InMemoryManager {
  py::object store;  // namespace -> the manager's own copy of its record map
};

struct SqliteManager {
  // Shared so that each job can hold its own reference: the store then outlives a manager that is
  // dropped while a job still runs.
  std::shared_ptr<qo::knowledge::RecordStore> records;
  std::string where;  // names the file in the manager's errors
};

// Hashes the text exactly as given, with no normalization: "é" as one code point is two UTF-8
// bytes, as "e" plus a combining accent three, so the two give different hashes. An empty text is
// valid and hashes zero bytes.
std::string ContentHash(py::handle text) {
  if (!PyUnicode_Check(text.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "text must be str, not " + py::cast<std::string>(
                                                                          py::type::handle_of(text).attr("__name__")));
  }
  // The explicit size lets a text with embedded NUL characters be hashed whole. The buffer belongs
  // to the str object, so it is valid only while `text` is alive.
  Py_ssize_t size = 0;
  // Strict UTF-8: a lone surrogate raises the host's UnicodeEncodeError.
  const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (data == nullptr) throw py::error_already_set();
  return qo::Sha256Hex(std::string_view(data, static_cast<size_t>(size)));
}

// `key in mapping and mapping[key] == value`.
bool HoldsEqual(py::handle mapping, py::handle key, py::handle value) {
  // Dicts need a single lookup here. Dict subclasses take this path too, so a `__getitem__` or
  // `__missing__` they define is not called.
  if (PyDict_Check(mapping.ptr())) {
    PyObject* found = PyDict_GetItemWithError(mapping.ptr(), key.ptr());
    // Null means either an absent key or a failed lookup, such as an unhashable key; only the
    // error indicator tells them apart.
    if (found == nullptr) {
      if (PyErr_Occurred()) throw py::error_already_set();
      return false;
    }
    return qo::py::Equal(found, value);
  }
  // Other mappings need two steps, since indexing a missing key would raise. The membership test
  // returns -1 when it raised, which must not be read as true.
  int has = PySequence_Contains(mapping.ptr(), key.ptr());
  if (has < 0) throw py::error_already_set();
  return has == 1 && qo::py::Equal(mapping[key], value);
}

// With new {"a": "1", "b": "2", "c": "3"} and existing {"a": "1", "b": "9", "d": "4"}, "a" is
// unchanged, "b" (other hash) and "c" (absent) go to to_index, and "d" goes to to_delete. A
// changed key is listed only for indexing, not for deletion as well.
py::object DiffRecords(py::object new_records, py::object existing) {
  py::list to_index, to_delete, unchanged;
  for (py::handle item : new_records.attr("items")()) {
    py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
    (HoldsEqual(existing, pair[0], pair[1]) ? unchanged : to_index).append(pair[0]);
  }
  // The second pass asks only whether the key still exists; a differing hash was already handled
  // by the first pass.
  for (py::handle key : py::iter(existing)) {
    int has = PySequence_Contains(new_records.ptr(), key.ptr());
    if (has < 0) throw py::error_already_set();
    if (has == 0) to_delete.append(key);
  }
  py::handle plan = qo::py::Imported(qo::py::ImportName::kIncrementalPlan);
  return plan(py::arg("to_index") = to_index, py::arg("to_delete") = to_delete, py::arg("unchanged") = unchanged);
}

std::string TextArg(py::handle value, const char* what) { return qo::py::Utf8(value, what); }

// dict(mapping): always a new dict, in the mapping's order.
py::dict CopyDict(py::handle mapping) {
  return qo::py::Steal<py::dict>(PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyDict_Type), mapping.ptr()));
}

// Keeps the mapping's order in a flat sequence of pairs. A key or hash that TextArg rejects ends
// the conversion with an exception, and no partial map is returned.
qo::knowledge::RecordMap ToRecordMap(py::handle records) {
  qo::knowledge::RecordMap out;
  for (py::handle item : records.attr("items")()) {
    py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
    out.emplace_back(TextArg(pair[0], "record key"), TextArg(pair[1], "record hash"));
  }
  return out;
}

// The job captures the store and the namespace by value and no Python object, so the worker thread
// has no Python reference to touch or release.
Task<py::object> SqliteListKeys(py::object self, py::object ns) {
  std::shared_ptr<qo::knowledge::RecordStore> store = qo::py::Self<SqliteManager>(self).records;
  std::string name = TextArg(ns, "namespace");
  auto job = qo::py::NamingSqliteFile(qo::py::Self<SqliteManager>(self).where,
                                      [store, name] { return store->ListKeys(name); });
  qo::knowledge::RecordMap rows = co_await qo::py::ToThread(job);
  py::dict out;
  // Python strings are made only here, after the await, because the job itself returns plain C++
  // rows.
  for (const auto& [key, hash] : rows) out[qo::py::FromUtf8(key)] = qo::py::FromUtf8(hash);
  co_return std::move(out);
}

// The records are converted before the job exists, so a bad key or hash fails before the database
// is touched, and a later change to the caller's dict cannot alter the write.
Task<py::object> SqliteSetKeys(py::object self, py::object ns, py::object records) {
  std::shared_ptr<qo::knowledge::RecordStore> store = qo::py::Self<SqliteManager>(self).records;
  std::string name = TextArg(ns, "namespace");
  // Held by shared_ptr so that copies of the job share one map instead of duplicating every row.
  auto rows = std::make_shared<qo::knowledge::RecordMap>(ToRecordMap(records));
  auto job = qo::py::NamingSqliteFile(qo::py::Self<SqliteManager>(self).where,
                                      [store, name, rows] { store->SetKeys(name, *rows); });
  co_await qo::py::ToThread(job);
  co_return py::none();
}

Task<py::object> SqliteDeleteNamespace(py::object self, py::object ns) {
  std::shared_ptr<qo::knowledge::RecordStore> store = qo::py::Self<SqliteManager>(self).records;
  std::string name = TextArg(ns, "namespace");
  auto job = qo::py::NamingSqliteFile(qo::py::Self<SqliteManager>(self).where,
                                      [store, name] { store->DeleteNamespace(name); });
  co_await qo::py::ToThread(job);
  co_return py::none();
}

void BindPlan(py::module_& m) {
  // DiffRecords passes these field names as keywords, so renaming one here without changing that
  // call breaks it at run time.
  qo::py::Record<IncrementalPlan>(m, "IncrementalPlan",
                                  "What an ingest run does: keys to index, keys to delete, keys left unchanged.")
      .field("to_index", &IncrementalPlan::to_index)
      .field("to_delete", &IncrementalPlan::to_delete)
      .field("unchanged", &IncrementalPlan::unchanged);
  qo::py::DefFunction(
      m, "content_hash", [](py::object text) { return ContentHash(text); }, "text: str",
      "The SHA-256 digest of the text's UTF-8 bytes as 64 lower-case hexadecimal characters. UnicodeEncodeError\n"
      "for a text holding a lone surrogate.");
  qo::py::DefFunction(
      m, "diff_records", [](py::object new_records, py::object existing) { return DiffRecords(new_records, existing); },
      "new_records: dict[str, str], existing: dict[str, str]",
      "The IncrementalPlan from the current record map to the stored one: new or changed keys to index (new\n"
      "map's order), keys with the same hash unchanged, keys only the stored map has to delete (its order).");
}

void BindManagers(py::module_& m) {
  py::object base = qo::py::MakeAbstractClass(
      m, "RecordManager", "Remembers each namespace's record map (key -> content hash) between ingest runs.");
  qo::py::AbstractAsyncMethod(base, "list_keys", "self, namespace: str",
                              "The namespace's record map: a new dict, empty when it has no records.");
  qo::py::AbstractAsyncMethod(base, "set_keys", "self, namespace: str, records: dict[str, str]",
                              "Replaces the namespace's records with exactly `records`.");
  qo::py::AbstractAsyncMethod(base, "delete_namespace", "self, namespace: str",
                              "Removes every record of the namespace (none is no error).");
  qo::py::FinishAbstractClass(base);

  py::class_<InMemoryManager> memory(m, "InMemoryRecordManager",
                                     "Record maps in process memory; every read and write copies the map.",
                                     qo::py::GcMembers<InMemoryManager, &InMemoryManager::store>());
  // Each manager starts with a dict of its own, so two instances share no namespaces.
  memory.def(py::init([] { return InMemoryManager{py::dict()}; }));
  qo::py::DefAsyncImmediate(memory, "list_keys", qo::py::MakeFast("list_keys", [](py::object self, py::object ns) {
                              InMemoryManager& s = qo::py::Self<InMemoryManager>(self);
                              PyObject* found = PyDict_GetItemWithError(s.store.ptr(), ns.ptr());
                              if (found == nullptr && PyErr_Occurred()) throw py::error_already_set();
                              // The stored dict is never handed out here; the caller can edit the
                              // result without changing the manager's map.
                              return found == nullptr ? py::dict() : CopyDict(found);
                            }),
                            "self, namespace: str", "The namespace's record map (a new dict), empty when it has none.");
  qo::py::DefAsyncImmediate(memory, "set_keys",
                            qo::py::MakeFast("set_keys",
                                             [](py::object self, py::object ns, py::object records) {
                                               InMemoryManager& s = qo::py::Self<InMemoryManager>(self);
                                               // Copied before the store is touched: when `records`
                                               // cannot be turned into a dict, the exception leaves
                                               // the namespace's old map in place.
                                               py::dict copy = CopyDict(records);
                                               // Replaces the whole map, with no merge: keys
                                               // missing from `records` are gone. An empty map
                                               // stays stored as {}, which list_keys reports just
                                               // like an unknown namespace.
                                               if (PyDict_SetItem(s.store.ptr(), ns.ptr(), copy.ptr()) != 0) {
                                                 throw py::error_already_set();
                                               }
                                             }),
                            "self, namespace: str, records: dict[str, str]",
                            "Stores a copy of `records` as the namespace's whole record map.");
  qo::py::DefAsyncImmediate(memory, "delete_namespace",
                            qo::py::MakeFast("delete_namespace",
                                             [](py::object self, py::object ns) {
                                               InMemoryManager& s = qo::py::Self<InMemoryManager>(self);
                                               // The None default makes forgetting an unknown
                                               // namespace a no-op instead of a KeyError.
                                               s.store.attr("pop")(ns, py::none());
                                             }),
                            "self, namespace: str", "Forgets the namespace's records.");
  // Returns the live dict and not a copy, so a change made through it changes the manager.
  memory.def_property_readonly("_store", [](InMemoryManager& s) { return s.store; });
  base.attr("register")(memory);

  qo::py::TranslateSqliteLayerErrors();
  py::class_<SqliteManager> sqlite(m, "SQLiteRecordManager",
                                   "Record maps in the SQLite table knowledge_index_records; one connection behind one "
                                   "lock, every operation one job on a worker thread. Database errors arrive as the "
                                   "sqlite3 module's exceptions, their messages naming the database file.");
  sqlite.def(py::init([](py::object path) {
               std::string p = TextArg(path, "path");
               std::string where = qo::py::SqliteStoreLabel("record manager's database", p);
               // The path and label are already C++ strings, so opening the database, which may
               // block on the disk, needs no Python object and other threads can run meanwhile.
               qo::py::ReleasedGil release;
               try {
                 // Braced initializers are evaluated left to right, so the store opens before
                 // `where` is moved from. If opening throws, the handler below still has the full
                 // label for its message.
                 return SqliteManager{std::make_shared<qo::knowledge::RecordStore>(p), std::move(where)};
               } catch (const qo::sqlite::Error& e) {
                 throw qo::py::NamedSqliteError("opening " + where, e);
               }
             }),
             py::arg("path") = ":memory:");
  sqlite.def_property_readonly("_path", [](SqliteManager& s) { return qo::py::FromUtf8(s.records->path()); });
  qo::py::DefAsync(sqlite, "list_keys", &SqliteListKeys, "self, namespace: str",
                   "The namespace's record map (a new dict), empty when it has none.");
  qo::py::DefAsync(sqlite, "set_keys", &SqliteSetKeys, "self, namespace: str, records: dict[str, str]",
                   "Replaces the namespace's records with `records` in one transaction.");
  qo::py::DefAsync(sqlite, "delete_namespace", &SqliteDeleteNamespace, "self, namespace: str",
                   "Removes the namespace's records.");
  base.attr("register")(sqlite);
}

void Bind(py::module_& m) {
  m.doc() = "Incremental indexing: content_hash, IncrementalPlan, diff_records and the record managers.";
  BindPlan(m);
  BindManagers(m);
  m.attr("__all__") = py::list(py::make_tuple("IncrementalPlan", "InMemoryRecordManager", "RecordManager",
                                              "SQLiteRecordManager", "content_hash", "diff_records"));
}

}  // namespace

}  // namespace qo::mod::runtime::knowledge::incremental

namespace qo::modules {
void BindRuntimeKnowledgeIncremental(pybind11::module_& m) { qo::mod::runtime::knowledge::incremental::Bind(m); }
}  // namespace qo::modules
