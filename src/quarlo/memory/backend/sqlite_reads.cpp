/*
 * Reads records, counts and tenant names for Python callers. Each coroutine converts its arguments
 * to C++ values on the event loop thread, has the store read under its lock, and builds Python
 * objects once back on the loop. Get tries the read in place before it falls back to a worker. The
 * reads that return several records share RecordsSliced, which logs and leaves out a row it cannot
 * turn into a record, while Get raises for such a row.
 */
#include "quarlo/memory/backend/sqlite_reads.hpp"

#include <optional>

#include "bridge/error.hpp"
#include "bridge/names.hpp"
#include "quarlo/memory/backend/sqlite_columns.hpp"
#include "quarlo/memory/backend/sqlite_records.hpp"
#include "quarlo/memory/backend/sqlite_store.hpp"
#include "quarlo/memory/backend/store_values.hpp"
#include "quarlo/memory/values.hpp"

namespace qo::mod::memory::backend::sqlite {

using qo::memstore::Fetched;
using qo::memstore::MemoryStore;
using qo::memstore::Value;
using qo::py::Task;
using qo::py::ToThreadCancellable;

Task<py::object> Get(py::object self, py::object id, py::object tenant) {
  StorePtr store = StoreOf(self);
  std::string id_text = Text(id, "id");
  std::optional<std::string> t = OptText(tenant, "tenant");
  // A point read by key that can take the store's lock at once and needs no other connection's
  // lock runs here, without a worker hand-off (a few microseconds); otherwise on a worker thread.
  std::optional<Fetched> got = Here(store, [&] { return store->TryGet(id_text, t); });
  Fetched f;
  // An empty `got` means the read did not run here, not that the id is unknown: a read that finds
  // nothing still gives a Fetched, with no rows.
  if (got) {
    f = std::move(*got);
  } else {
    // This job runs on another thread, so it owns copies of its arguments, whereas the attempt
    // above runs in place and can refer to the locals.
    auto job = Locked(store, [id_text, t](MemoryStore& s) { return s.Get(id_text, t); });
    Fetched w = co_await ToThreadCancellable(job);
    f = std::move(w);
  }
  // Without a tenant, one id can match records of several tenants. Two or more rows are refused
  // here, so the code below can take row 0 as the only one.
  if (f.rows.rows.size() > 1) store_values::RaiseAmbiguousId(id, f.rows.rows.size(), "get");
  if (f.rows.rows.empty()) co_return py::none();
  // A point read hands a replaced _row_to_record no vector map: the embedding is the stored one.
  if (ReadsThroughOverride(self)) co_return ReadRecordThrough(self, f, 0, py::none(), store->path());
  co_return ReadRecord(Layout(f.rows), f.rows.rows[0], f.cached[0], f.embedding_col, store->path());
}

Task<py::object> GetBatch(py::object self, py::object ids) {
  StorePtr store = StoreOf(self);
  std::vector<std::string> wanted;
  // A long list of ids is read, and its rows made records, on the loop's slice clock.
  qo::py::LoopSlicer slicer;
  // The ids are all converted before the store is asked, so an element that is not a str raises
  // without any read.
  for (py::handle id : ids) {
    co_await slicer.Pass();
    wanted.push_back(Text(id, "ids element"));
  }
  auto job = Locked(store, [wanted](MemoryStore& s) { return s.GetBatch(wanted); });
  Fetched f = co_await ToThreadCancellable(job);
  // The rows are moved, not copied: RecordsSliced takes them over and frees a result of more than
  // 256 rows on a worker thread. The list can be shorter than the rows fetched, as unreadable ones
  // are left out.
  py::object records = co_await RecordsSliced(self, std::move(f));
  co_return records;
}

py::object NormalizeTemporalBound(py::handle value) {
  py::object parsed = store_values::ParseTemporalBound(value);
  if (parsed.is_none()) return parsed;
  return parsed.attr("isoformat")();
}

// Needs the GIL, since it iterates and converts Python objects. The result holds only C++ values,
// so a job can copy it to a worker thread. A filter that is not given leaves its field at the
// default.
qo::memstore::ScanArgs ScanArgsOf(py::handle tenant, py::handle types, py::handle after, py::handle before,
                                  py::handle within_days, py::handle limit, py::handle user) {
  qo::memstore::ScanArgs a;
  a.tenant = OptText(tenant, "tenant");
  a.user = OptText(user, "user");
  // None and an empty collection both leave a.types empty, so they ask for the same scan.
  if (!types.is_none()) {
    for (py::handle t : types) {
      // Members and plain texts can be mixed. A text is not checked against the enum here, so an
      // unknown one goes to the scan as it is.
      py::object v = EnumValueOrSame(t);
      if (!PyUnicode_Check(v.ptr())) {
        qo::py::RaiseBuiltin(PyExc_TypeError, "types entries must be MemoryType members or their value texts, got " +
                                                  qo::py::Repr(t));
      }
      a.types.push_back(TextOf(v));
    }
  }
  // Any falsy bound, such as "" or 0, counts as no bound and never reaches the parser.
  auto bound = [](py::handle v) -> std::optional<std::string> {
    if (v.is_none() || !qo::py::Truthy(v)) return std::nullopt;
    py::object b = NormalizeTemporalBound(v);
    if (b.is_none()) return std::nullopt;
    return TextOf(b);
  };
  a.after = bound(after);
  a.before = bound(before);
  // The cutoff has its own field and does not replace `after`; a call that gives both sends both
  // to the scan.
  py::object cutoff = store_values::WithinDaysCutoff(within_days);
  if (!cutoff.is_none()) a.cutoff = TextOf(cutoff.attr("isoformat")());
  // A limit past 64 bits is past every store's size: the largest (or, below, no limit).
  if (auto cap = qo::py::ReadCount(limit, "limit", 0, true)) a.limit = *cap;
  return a;
}

Task<py::object> Query(py::object self, py::object tenant, py::object types, py::object after, py::object before,
                       py::object within_days, py::object limit, py::object user) {
  StorePtr store = StoreOf(self);
  qo::memstore::ScanArgs args = ScanArgsOf(tenant, types, after, before, within_days, limit, user);
  auto job = Locked(store, [args](MemoryStore& s) { return s.Scan(args); });
  Fetched f = co_await ToThreadCancellable(job);
  py::object records = co_await RecordsSliced(self, std::move(f));
  co_return records;
}

Task<py::object> Count(py::object self, py::object tenant) {
  std::optional<std::string> t = OptText(tenant, "tenant");
  // No record is built for a count, so a row that Entries would log and leave out goes unnoticed
  // here.
  auto job = Locked(StoreOf(self), [t](MemoryStore& s) { return s.Count(t); });
  int64_t n = co_await ToThreadCancellable(job);
  co_return py::int_(n);
}

Task<py::object> Entries(py::object self, py::object tenant) {
  std::optional<std::string> t = OptText(tenant, "tenant");
  auto job = Locked(StoreOf(self), [t](MemoryStore& s) { return s.Entries(t); });
  Fetched f = co_await ToThreadCancellable(job);
  py::object records = co_await RecordsSliced(self, std::move(f));
  co_return records;
}

Task<py::object> RelationshipEntries(py::object self, py::object tenant) {
  std::optional<std::string> t = OptText(tenant, "tenant");
  auto job = Locked(StoreOf(self), [t](MemoryStore& s) { return s.RelationshipEntries(t); });
  Fetched f = co_await ToThreadCancellable(job);
  py::object records = co_await RecordsSliced(self, std::move(f));
  co_return records;
}

Task<py::object> Tenants(py::object self) {
  auto job = Locked(StoreOf(self), [](MemoryStore& s) { return s.Tenants(); });
  std::vector<std::string> names = co_await ToThreadCancellable(job);
  py::list out;
  // ToPython keeps bytes that are not valid UTF-8 as surrogate escapes, so one such name does not
  // fail the whole list.
  for (const auto& n : names) out.append(ToPython(Value(n)));
  co_return out;
}

}  // namespace qo::mod::memory::backend::sqlite
