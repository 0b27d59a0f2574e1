// The SQLite prediction store's row codec (sqlite_rows.cpp), for the store (sqlite.cpp): the
// column values of a prediction and of an evidence row, and the records rebuilt from rows, as a
// mapping of column name to value or as a listed row whose JSON and timestamp columns its worker
// has read.
//
// Concurrency: Prepare is pure C++ and runs on a worker thread without the GIL; every other
// function needs the GIL.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/bridge.hpp"
#include "lib/json/json.hpp"
#include "lib/prediction/ledger.hpp"

namespace qo::mod::runtime::prediction::sqlite_store {

namespace py = pybind11;
using qo::prediction::Row;

// A naive or UTC timestamp as the time reader (lib/time/iso8601.hpp) reads it, in its parts; ordered
// as the datetimes are, naive ones first (the chronological key of the listings).
struct Stamp {
  std::array<int, 8> key{};  // utc, year, month, day, hour, minute, second, microsecond
};

// A listed row as its worker leaves it: the column values, and what of them reads without Python
// (the JSON columns in their plain form, the naive or UTC timestamps), read there.
struct FetchedRow {
  Row values;
  std::optional<qo::Json> falsifier, assumptions, basis;
  std::optional<Stamp> opens_at, horizon_at, created_at;
};

// A column value as Python reads it (None, int, float or str).
py::object ToPython(const qo::sqlite::Value& v);
// The mapping of `fields` to the row's values.
py::dict RowDict(const Row& row, const std::vector<std::string>& fields);

Row EncodePrediction(py::handle p);
Row EncodeEvidence(py::handle e);

// A fetched row with its plain JSON and naive or UTC timestamps read. Pure C++.
FetchedRow Prepare(Row values);

// "<head><type name>: <failure><tail>".
py::str FailureText(const char* head, py::handle failure, const char* tail);

// The prediction of a mapping row; every failure propagates.
py::object DecodePrediction(py::handle row);
py::object DecodePrior(py::handle blob);
// The listing form of a row: the prediction, or an UnreadablePrediction naming what failed.
py::object DecodeRow(py::handle row);
py::object DecodeRow(const FetchedRow& row);
// The by-id form of a mapping row: the prediction, or PredictionValidationError.
py::object DecodeOne(py::handle row);
// The partial prediction made of a mapping row's plain columns.
py::object Skeleton(py::handle row);

py::object DecodeEvidence(py::handle row);
// DecodeEvidence, refusing a row that cannot be rebuilt with PredictionValidationError.
py::object DecodeEvidenceRow(py::handle row);
py::object WithdrawnUnadjudicated(py::handle id, py::handle withheld);
// (rebuilt rows in seq order, refusals lowest seq first) of a ledger's raw rows.
std::pair<py::list, py::list> DecodedEvidence(const std::vector<Row>& rows, py::handle id);

// The insert statement for the mapping's columns.
std::string InsertText(py::handle table, py::handle values, bool replace);

}  // namespace qo::mod::runtime::prediction::sqlite_store
