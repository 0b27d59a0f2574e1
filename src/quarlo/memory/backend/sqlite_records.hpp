// The SQLite memory store's column values back to Python (module quarlo.memory.backend.sqlite):
// fetched rows turned into MemoryRecords, and the errors and warnings of stored rows that do not
// read as records.
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/bridge.hpp"
#include "lib/memstore/store.hpp"

namespace qo::mod::memory::backend::sqlite {
namespace py = pybind11;

// A column value as Python gives it: int, float, str (invalid UTF-8 kept as surrogate escapes) or
// None.
py::object ToPython(const qo::memstore::Value& v);

// A stored JSON column ("{}" and "[]" made without the reader).
py::object DecodeJsonCol(py::handle raw);

// NULL or an empty text.
bool EmptyValue(const qo::memstore::Value& v);

// The value's truth as Python's bool() of it.
bool Truth(const qo::memstore::Value& v);

// datetime.fromisoformat of a stored text.
py::object ParseIso(const qo::memstore::Value& v);

// Column positions of the record fields in one fetched row set (-1: not selected).
struct Layout {
  int col[35];
  explicit Layout(const qo::memstore::Rows& rows) {
    for (int i = 0; i < 35; ++i) col[i] = rows.Index(qo::memstore::kRecordColumns[i]);
  }
};

// The key of a fetched row, for messages.
std::pair<py::object, py::object> RowKey(const Layout& layout, const std::vector<qo::memstore::Value>& row);

// The error of a stored row that does not read as a record, as the same kind of error naming the
// record's id and tenant, with the original as its cause.
[[noreturn]] void RaiseUnreadable(py::error_already_set& e, const std::pair<py::object, py::object>& key,
                                  const std::string& path);

// One row turned into a record; a row that does not read raises RaiseUnreadable's error. `cached`
// is the vector the cache held for the row's key.
py::object ReadRecord(const Layout& layout, const std::vector<qo::memstore::Value>& row,
                      const std::optional<qo::memstore::Embedding>& cached, bool embedding_col, const std::string& path);

// Logs a stored row that does not read as a record and is left out of a listing.
void LogSkipped(const py::error_already_set& e);

// Whether the reads of `self` (a SQLiteBackend) turn rows into records through its own
// _row_to_record: a class that replaces that step has every row of every read decoded by it, as
// Python would call it; the built-in class decodes natively, with no Python call per row.
bool ReadsThroughOverride(py::handle self);

// Row `r` of `rows` as _row_to_record takes it: a dict of its column values by column name.
py::dict RowDict(const qo::memstore::Rows& rows, std::size_t r);

// The vector map a read hands _row_to_record: None when the read consulted no vector cache, else a
// dict {(tenant, id): (tenant, owner, vector, norm)} holding the cached vectors of the read's rows.
py::object VectorMap(const qo::memstore::Rows& rows, const std::vector<std::optional<qo::memstore::Embedding>>& cached,
                     bool embedding_col);
inline py::object VectorMap(const qo::memstore::Fetched& f) { return VectorMap(f.rows, f.cached, f.embedding_col); }

// SQLiteBackend._row_to_record: the MemoryRecord of one row given as a mapping by column name (a
// column the mapping lacks was not read), `vectors` the read's vector map or None. Errors as the
// native reader's, unwrapped.
py::object RowToRecordOfMapping(py::handle row, py::handle vectors, bool embedding_col);

// Row `r` of `f` turned into a record through self._row_to_record, with `vectors` (the read's
// vector map, or None). Its error leaves as RaiseUnreadable's. REQUIRES: ReadsThroughOverride(self).
py::object ReadRecordThrough(py::handle self, const qo::memstore::Fetched& f, std::size_t r, py::handle vectors,
                             const std::string& path);

// The records of the fetched rows for `self` (a SQLiteBackend); rows that do not read are left out
// with a warning naming them (one damaged row must not fail every search and scan of its tenant).
// `kept`, when given, gets the positions of the rows kept.
py::list Records(py::handle self, const qo::memstore::Fetched& f, std::vector<std::size_t>* kept = nullptr);

// Records above, a slice at a time with a loop pass between slices: a scan of a large tenant
// must not hold the event loop while its rows become records, nor while the rows are freed
// (hundreds of thousands of small blocks), which a worker thread does. `kept` as for Records (the
// caller's, alive until the task is done).
qo::py::Task<py::object> RecordsSliced(py::object self, qo::memstore::Fetched f,
                                       std::vector<std::size_t>* kept = nullptr);

}  // namespace qo::mod::memory::backend::sqlite
