// quarlo.runtime.knowledge.community.store_sqlite: SqliteCommunityStore, communities and reports in
// one SQLite database (lib/graph/community_sqlite), every statement on a worker thread under the
// store's lock. Records' fields are read and converted on the calling thread, before the job runs.
#include <climits>
#include <memory>
#include <optional>
#include <string>

#include "bridge/gil.hpp"
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/sqlite_error.hpp"
#include "lib/graph/community_sqlite.hpp"
#include "lib/text/utf8.hpp"
#include "quarlo/runtime/knowledge/community/store.hpp"
#include "quarlo/core/tenancy.hpp"

namespace qo::mod::runtime::knowledge::community::store_sqlite {

namespace py = pybind11;
using qo::graph::Row;
using qo::graph::SqliteCommunities;
using qo::py::Task;
using qo::sqlite::Value;

namespace {

// Per-instance state behind the Python class. An operation turns its arguments into C++ values,
// copies `db` into a job, awaits that job on a worker thread, and builds Python objects from the
// rows once it has resumed. The shared pointer lets a running job keep the database object alive
// on its own, whatever happens to the Python instance meanwhile.
struct Store {
  std::shared_ptr<SqliteCommunities> db;
  std::string where;  // names the file in the store's errors
};

// Returns the pointer by value so that a job's lambda owns a share. WhereOf below returns a
// reference into the Store instead, which holds only while `self` lives; the coroutines keep
// `self` in their frame, so they may call it again after a co_await.
std::shared_ptr<SqliteCommunities> DbOf(py::handle self) { return qo::py::Self<Store>(self).db; }
const std::string& WhereOf(py::handle self) { return qo::py::Self<Store>(self).where; }

// Called before the job is made, so the worker sees a plain std::string and the tenant is fixed
// before the coroutine first suspends.
std::string TenantKey(py::handle tenant) { return qo::py::Utf8(qo::mod::core::tenancy::ResolveTenant(tenant)); }

// A field as a bound value: None, int, float or str.
Value ToValue(py::handle v, const char* what) {
  if (v.is_none()) return Value();
  // bool is a subclass of int in Python, so True is bound as 1 and later reads back as the int 1,
  // not as True.
  if (PyBool_Check(v.ptr()) || PyLong_Check(v.ptr())) {
    int overflow = 0;
    // own number: a field's int, bound as it is
    long long n = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    // On overflow the conversion returns -1 and sets only the flag, so without this test 2**63
    // would be stored as -1.
    if (overflow != 0) qo::py::RaiseBuiltin(PyExc_OverflowError, std::string(what) + " does not fit in 64 bits");
    return Value(static_cast<int64_t>(n));
  }
  if (PyFloat_Check(v.ptr())) return Value(PyFloat_AS_DOUBLE(v.ptr()));
  if (PyUnicode_Check(v.ptr())) return Value(qo::py::Utf8(v));
  // Reached by every other type, such as a list or bytes. The error is raised while the arguments
  // are converted, so no job has started and nothing has been written.
  qo::py::RaiseBuiltin(PyExc_TypeError, std::string(what) + " must be str, int, float or None, not " +
                                            Py_TYPE(v.ptr())->tp_name);
}

// Counterpart of ToValue. A value that is neither an integer, a double nor text comes back as
// None, which is how a None bound by ToValue returns.
py::object FromValue(const Value& v) {
  if (const auto* i = std::get_if<int64_t>(&v)) return py::int_(*i);
  if (const auto* d = std::get_if<double>(&v)) return py::float_(*d);
  if (const auto* s = std::get_if<std::string>(&v)) return qo::py::FromUtf8(*s);
  return py::none();
}

// Takes any iterable, not just a set, and copies the ids into C++ strings, so the text can go into
// a Row that a worker reads without touching Python.
std::string DumpIds(py::handle ids) {
  std::vector<std::string> items;
  for (py::handle id : py::iter(ids)) items.push_back(qo::py::Utf8(id, "community id"));
  return qo::graph::DumpIds(std::move(items));
}

// A stored row whose id set does not read: sqlite3.DatabaseError naming the store's file, the
// community and the column, with the reader's error (if any) as its cause.
[[noreturn]] void RaiseBadIds(const std::string& where, const Row& row, const char* column, const std::string& fault,
                              py::object cause) {
  constexpr int kSqliteCorrupt = 11;  // SQLITE_CORRUPT, whose class is sqlite3.DatabaseError
  // Both callers' rows carry the community id in column 0, whichever id column is at fault, so the
  // message can point at the row.
  py::object error = qo::py::SqliteErrorClass(kSqliteCorrupt)(
      qo::py::MessageText(where + ": community " + qo::py::Repr(FromValue(row[0])) + " has a " + column + " that " + fault));
  // PyException_SetCause steals a reference, hence release(). A null `cause` means there is no
  // underlying error, as when the column is not text, and the step is skipped.
  if (cause) PyException_SetCause(error.ptr(), cause.release().ptr());
  qo::py::ThrowException(error);
}

// What a bad row's error shows of a value it holds: the start of its repr, or, for a value nested
// too deep for repr (another writer's row may nest as deep as the JSON reader takes), the start of
// reprlib's form, which stops a few levels down.
std::string Shown(py::handle value) {
  std::string text;
  try {
    text = qo::py::Repr(value);
  } catch (py::error_already_set& e) {
    // Only the nesting failure has a fallback; any other error from repr goes on to the caller
    // unchanged.
    if (!e.matches(PyExc_RecursionError)) throw;
    text = qo::py::Str(qo::py::Imported(qo::py::ImportName::kReprlibRepr)(value));
  }
  // Bounds the message, since a stored value can be of any length.
  return qo::text::Excerpt(text, 200);
}

// The id set of a stored id-array text (a JSON array of ids).
py::object LoadIds(const Row& row, int index, const char* column, const std::string& where) {
  const std::string* text = qo::sqlite::TextOf(row[index]);
  // RaiseBadIds does not return, so `text` is non-null from here on.
  if (text == nullptr) RaiseBadIds(where, row, column, "is not text (a JSON array of ids is stored there)", py::object());
  py::object value;
  try {
    value = qo::py::LoadsJson(*text);
  } catch (py::error_already_set& e) {
    // RecursionError is not a ValueError, so it needs its own test, while the JSON decoder's error
    // is one. Anything else, such as MemoryError, is not the row's fault and passes through
    // unchanged.
    const bool too_deep = e.matches(PyExc_RecursionError);
    if (!too_deep && !e.matches(PyExc_ValueError)) throw;
    py::object failure = e.value();
    RaiseBadIds(where, row, column, (too_deep ? "does not read (" : "is not JSON (") + qo::py::Str(failure) + ")",
                failure);
  }
  // The text may be valid JSON of another shape. Without this test py::set would accept it: {"a":
  // 1} would yield the id "a", and "xy" the ids "x" and "y".
  if (!PyList_Check(value.ptr())) {
    RaiseBadIds(where, row, column, "holds " + Shown(value) + ", not a JSON array of ids", py::object());
  }
  // Lists and dicts are unhashable, so building the set would raise a TypeError that names neither
  // file nor community. Hashable elements, numbers and null included, are let through as they are.
  for (py::handle id : value) {
    if (PyList_Check(id.ptr()) || PyDict_Check(id.ptr())) {
      RaiseBadIds(where, row, column, "holds " + Shown(id) + " among its ids", py::object());
    }
  }
  // Duplicates collapse here: ["a", "a", "b"] gives {"a", "b"}. An empty array gives an empty set.
  return py::set(value);
}

// The row's order is id, level, parent_id, members_json, children_json, while the record puts the
// members before the parent; that is why index 3 is read ahead of index 2. A change to either
// order must be matched here.
py::object RowToCommunity(const Row& row, const std::string& where) {
  return qo::py::NewInstance(Community{FromValue(row[0]), FromValue(row[1]), LoadIds(row, 3, "members_json", where),
                                       FromValue(row[2]), LoadIds(row, 4, "children_json", where)});
}

// A single row with an unreadable id set raises, so the caller gets the whole list or an error,
// never a shortened list.
py::list Communities(const std::vector<Row>& rows, const std::string& where) {
  py::list out;
  for (const Row& row : rows) out.append(RowToCommunity(row, where));
  return out;
}

Task<py::object> UpsertCommunity(py::object self, py::object c, py::object tenant) {
  std::string t = TenantKey(tenant);
  qo::py::CheckCount(qo::py::Attr(c, "level"), "level", qo::py::kNoFloor, qo::py::kKeptAsGiven);  // NaN binds as NULL, which the column refuses
  // The positions must match the indexes RowToCommunity reads: parent_id at 2, members at 3,
  // children at 4. The two id sets are stored as JSON text.
  Row row{ToValue(qo::py::Attr(c, "id"), "id"), ToValue(qo::py::Attr(c, "level"), "level"),
          ToValue(qo::py::Attr(c, "parent_id"), "parent_id"), Value(DumpIds(qo::py::Attr(c, "member_entity_ids"))),
          Value(DumpIds(qo::py::Attr(c, "child_ids")))};
  auto db = DbOf(self);
  // The lambda captures copies of C++ values and no Python object, so neither running it nor
  // destroying it on the worker touches a Python reference count.
  auto job = qo::py::NamingSqliteFile(WhereOf(self), [db, t, row] { db->UpsertCommunity(t, row); });
  co_await qo::py::ToThread(job);
  co_return py::none();
}

// Rows return from the worker as C++ values and become Python objects only after the co_await. A
// bad id set is therefore raised outside the job, beyond the reach of NamingSqliteFile, which is
// why the label is passed to Communities as well.
Task<py::object> ListLevel(py::object self, py::object level, py::object tenant) {
  qo::py::CheckCount(level, "level", LLONG_MIN);
  std::string t = TenantKey(tenant);
  Value l = ToValue(level, "level");
  auto db = DbOf(self);
  auto job = qo::py::NamingSqliteFile(WhereOf(self), [db, t, l] { return db->Communities(t, l); });
  std::vector<Row> rows = co_await qo::py::ToThread(job);
  co_return Communities(rows, WhereOf(self));
}

Task<py::object> ListAll(py::object self, py::object tenant) {
  std::string t = TenantKey(tenant);
  auto db = DbOf(self);
  auto job = qo::py::NamingSqliteFile(WhereOf(self), [db, t] { return db->AllCommunities(t); });
  std::vector<Row> rows = co_await qo::py::ToThread(job);
  co_return Communities(rows, WhereOf(self));
}

// The id goes through ToValue, not a text conversion, so an int is bound as an int rather than
// refused. No matching row gives None, whereas a row whose id set does not read raises.
Task<py::object> ById(py::object self, py::object id, py::object tenant) {
  std::string t = TenantKey(tenant);
  Value key = ToValue(id, "community_id");
  auto db = DbOf(self);
  auto job = qo::py::NamingSqliteFile(WhereOf(self), [db, t, key] { return db->CommunityById(t, key); });
  std::optional<Row> row = co_await qo::py::ToThread(job);
  if (!row) co_return py::none();
  co_return RowToCommunity(*row, WhereOf(self));
}

Task<py::object> UpsertReport(py::object self, py::object r, py::object tenant) {
  std::string t = TenantKey(tenant);
  qo::py::CheckCount(qo::py::Attr(r, "level"), "level", qo::py::kNoFloor, qo::py::kKeptAsGiven);  // NaN binds as NULL, which the column refuses
  // Same order as the fields of CommunityReport, so GetReport can fill the record from indexes 0
  // to 4 in turn. There are no id sets here, hence no JSON on either side.
  Row row{ToValue(qo::py::Attr(r, "community_id"), "community_id"), ToValue(qo::py::Attr(r, "level"), "level"),
          ToValue(qo::py::Attr(r, "title"), "title"), ToValue(qo::py::Attr(r, "summary"), "summary"),
          ToValue(qo::py::Attr(r, "rank"), "rank")};
  auto db = DbOf(self);
  auto job = qo::py::NamingSqliteFile(WhereOf(self), [db, t, row] { db->UpsertReport(t, row); });
  co_await qo::py::ToThread(job);
  co_return py::none();
}

Task<py::object> GetReport(py::object self, py::object id, py::object tenant) {
  std::string t = TenantKey(tenant);
  Value key = ToValue(id, "community_id");
  auto db = DbOf(self);
  auto job = qo::py::NamingSqliteFile(WhereOf(self), [db, t, key] { return db->Report(t, key); });
  std::optional<Row> row = co_await qo::py::ToThread(job);
  if (!row) co_return py::none();
  const Row& r = *row;
  co_return qo::py::NewInstance(
      CommunityReport{FromValue(r[0]), FromValue(r[1]), FromValue(r[2]), FromValue(r[3]), FromValue(r[4])});
}

Task<py::object> Clear(py::object self, py::object tenant) {
  std::string t = TenantKey(tenant);
  auto db = DbOf(self);
  auto job = qo::py::NamingSqliteFile(WhereOf(self), [db, t] { db->Clear(t); });
  co_await qo::py::ToThread(job);
  co_return py::none();
}

// The community database beside a graph database: "_communities" between the file name's stem and
// its suffix (from the last dot, when that dot is neither the name's first nor its last character).
py::str CommunitiesPath(py::object graph_path) {
  // For data/graph.db the slash is at 4, the name starts at 5 and the dot is at 10 of 13
  // characters, so the result is data/graph_communities.db.
  std::string path = qo::py::Utf8(graph_path, "graph_db_path");
  size_t slash = path.rfind('/');
  size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = path.rfind('.');
  // Comparing with name_at rules out a dot in a directory name: v1.2/graph gives
  // v1.2/graph_communities. Likewise .graph gives .graph_communities and "graph." gives
  // graph._communities, while a.tar.gz splits at its last dot into a.tar_communities.gz.
  bool suffix = dot != std::string::npos && dot > name_at && dot + 1 < path.size();
  if (!suffix) return qo::py::FromUtf8(path + "_communities");
  return qo::py::FromUtf8(path.substr(0, dot) + "_communities" + path.substr(dot));
}

void Bind(py::module_& m) {
  m.doc() = "SqliteCommunityStore: communities and reports in one SQLite database (tables communities, reports).";
  qo::py::TranslateSqliteLayerErrors();
  py::object base = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kCommunityStore));
  m.attr("resolve_tenant") = qo::py::Imported(qo::py::ImportName::kResolveTenant);
  qo::py::DefFunction(m, "_communities_path", &CommunitiesPath, "graph_db_path: str",
                      "The community database path beside a graph database: data/graph.db gives\n"
                      "data/graph_communities.db, graph gives graph_communities.");
  qo::py::DefFunction(m, "_dump_ids", [](py::object ids) { return qo::py::FromUtf8(DumpIds(ids)); }, "ids: set[str]",
                      "The id-array text: the ids sorted, as a JSON array with \", \" between elements.");
  // Has no row to name, so it does without LoadIds and its checks: errors from the JSON reader or
  // from building the set arrive as they are.
  qo::py::DefFunction(m, "_load_ids", [](py::object raw) { return py::set(qo::py::LoadsJson(qo::py::Utf8(raw, "raw"))); },
                      "raw: str", "The set of ids an id-array text holds.");
  py::class_<Store> cls(m, "SqliteCommunityStore",
                        "Communities and reports in SQLite: opened, with its tables, at construction; every operation\n"
                        "runs on a worker thread under the store's lock; after close() the next operation reopens it.\n"
                        "Database errors arrive as the sqlite3 module's exceptions, their messages naming the database file.");
  cls.def(py::init([](py::object path) {
            std::string p = qo::py::Utf8(path, "path");
            std::string where = qo::py::SqliteStoreLabel("community store", p);
            // The path and label are made before this point because they need Python; opening the
            // file may block, and other Python threads can run meanwhile.
            qo::py::ReleasedGil release;
            try {
              // Members are initialised in order, so if opening throws, `where` has not been moved
              // from yet and the handler can still use it. Unwinding then takes the GIL back
              // before the exception reaches Python.
              return Store{std::make_shared<SqliteCommunities>(p), std::move(where)};
            } catch (const qo::sqlite::Error& e) {
              throw qo::py::NamedSqliteError("opening " + where, e);
            }
          }),
          py::arg("path") = ":memory:");
  cls.def_property_readonly("_path", [](Store& s) { return qo::py::FromUtf8(s.db->path()); });
  cls.def(
      "close",
      [](Store& s) {
        // Copied while the GIL is still held, so the Store itself is not touched after the
        // release. Close() may block, and other Python threads go on running.
        auto db = s.db;
        qo::py::ReleasedGil release;
        db->Close();
      },
      "Closes the connection; a later operation opens it again.");
  qo::py::DefAsync(cls, "upsert_community", &UpsertCommunity, "self, community: Community, *, tenant: str | None = None",
                   "Files the community (INSERT OR REPLACE).");
  qo::py::DefAsync(cls, "communities", &ListLevel, "self, level: int, *, tenant: str | None = None",
                   "The namespace's communities of `level`, ascending by id.");
  qo::py::DefAsync(cls, "all_communities", &ListAll, "self, *, tenant: str | None = None",
                   "The namespace's communities, ascending by level, then id.");
  qo::py::DefAsync(cls, "community_by_id", &ById, "self, community_id: str, *, tenant: str | None = None",
                   "The namespace's community with that id, or None.");
  qo::py::DefAsync(cls, "upsert_report", &UpsertReport, "self, report: CommunityReport, *, tenant: str | None = None",
                   "Files the report (INSERT OR REPLACE).");
  qo::py::DefAsync(cls, "report", &GetReport, "self, community_id: str, *, tenant: str | None = None",
                   "The report filed under the id, or None.");
  qo::py::DefAsync(cls, "clear", &Clear, "self, *, tenant: str | None = None",
                   "Removes the namespace's communities and reports in one transaction.");
  // The class is declared without `base` as a parent, so nothing is inherited from it: `community`
  // has to be copied over by hand, and register() is what links the two.
  cls.attr("community") = base.attr("community");
  base.attr("register")(cls);
  m.attr("__all__") = py::list(py::make_tuple("SqliteCommunityStore"));
}

}  // namespace

}  // namespace qo::mod::runtime::knowledge::community::store_sqlite

namespace qo::modules {
void BindRuntimeKnowledgeCommunityStoreSqlite(pybind11::module_& m) {
  qo::mod::runtime::knowledge::community::store_sqlite::Bind(m);
}
}  // namespace qo::modules
