/*
 * Each coroutine reads its Python arguments on the event loop thread, hands Locked a job that
 * captures the converted values, and awaits it on a worker thread. The job's plain result, a flag,
 * an outcome or a count, becomes a Python value, warning or error after the await.
 */
#include "quarlo/memory/backend/sqlite_writes.hpp"

#include "bridge/error.hpp"
#include "quarlo/memory/backend/sqlite_columns.hpp"
#include "quarlo/memory/backend/sqlite_store.hpp"
#include "quarlo/memory/backend/store_values.hpp"

namespace qo::mod::memory::backend::sqlite {

using qo::memstore::MemoryStore;
using qo::py::Task;
using qo::py::ToThread;

Task<py::object> Put(py::object self, py::object record) {
  StorePtr store = StoreOf(self);
  // Raises before a job exists, so a refused record leaves both table and cache untouched.
  store_values::CheckStorable(record);  // the refusal text every memory store gives
  PutJob put = RowOf(record);
  auto job = Locked(store, [put](MemoryStore& s) {
    std::string error;
    bool ok = s.Put(put.row, &error);
    // The row is already committed here. Only a built cache can disagree with it, so an unusable
    // vector costs the cache and a warning, while the put still succeeds.
    if (ok && put.vector_unusable && s.CacheBuilt()) {
      ok = false;
      error = "the embedding is not a list of numbers";
    }
    // Dropped under the same lock hold as the write, so no other locked job meets the new row
    // beside a stale cache.
    if (!ok) s.DropCache();
    return std::make_pair(ok, error);
  });
  auto result = co_await ToThread(job);
  if (!result.first) {
    qo::py::LogWarning(kLogger, "memory store: vector cache update after a committed put failed (%s); cache dropped",
                             result.second);
  }
  co_return py::none();
}

Task<py::object> Delete(py::object self, py::object id, py::object tenant) {
  StorePtr store = StoreOf(self);
  std::string id_text = Text(id, "id");
  std::optional<std::string> t = OptText(tenant, "tenant");
  auto job = Locked(store, [id_text, t](MemoryStore& s) {
    int64_t holders = 0;
    auto r = s.Delete(id_text, t, &holders);
    return std::make_pair(r, holders);
  });
  auto result = co_await ToThread(job);
  if (result.first == qo::memstore::DeleteResult::kAmbiguous) {
    store_values::RaiseAmbiguousId(id, static_cast<std::size_t>(result.second), "delete");
  }
  // Any other outcome left here gives False rather than an error.
  co_return py::bool_(result.first == qo::memstore::DeleteResult::kDeleted);
}

Task<py::object> Clear(py::object self, py::object tenant) {
  std::optional<std::string> t = OptText(tenant, "tenant");
  auto job = Locked(StoreOf(self), [t](MemoryStore& s) { return s.Clear(t); });
  int64_t n = co_await ToThread(job);
  co_return py::int_(n);
}

Task<py::object> DeleteExpired(py::object self, py::object tenant) {
  std::optional<std::string> t = OptText(tenant, "tenant");
  auto job = Locked(StoreOf(self), [t](MemoryStore& s) { return s.DeleteExpired(t); });
  int64_t n = co_await ToThread(job);
  co_return py::int_(n);
}

}  // namespace qo::mod::memory::backend::sqlite
