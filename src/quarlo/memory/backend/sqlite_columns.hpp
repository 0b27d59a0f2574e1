// Python values to the SQLite memory store's column values (module quarlo.memory.backend.sqlite):
// parameters, texts the caller passes, and a record's whole row as a put writes it.
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include <optional>
#include <string>

#include "bridge/bridge.hpp"
#include "lib/memstore/store.hpp"

namespace qo::mod::memory::backend::sqlite {
namespace py = pybind11;

// A Python value as a column value: None, bool, int, float or str; sqlite3's ProgrammingError for
// any other type, naming the parameter as column + 1 (`column` counts from 0).
qo::memstore::Value ToValue(py::handle v, int column);
// The same for a record's field: an int past 64 bits is refused with an OverflowError naming the field.
qo::memstore::Value FieldValue(py::handle v, int column, const char* field);

// An enum member's value; any other object as it is.
py::object EnumValueOrSame(py::handle v);

// A str's UTF-8 text (lone surrogates refused).
std::string TextOf(py::handle v);

// The text of a str argument `name`, or nullopt for None; TypeError for any other type.
std::optional<std::string> OptText(py::handle v, const char* name);

// The text of a str argument `name`; TypeError for any other type.
std::string Text(py::handle v, const char* name);

// A record's row as a put writes it.
struct PutJob {
  qo::memstore::RecordRow row;
  bool vector_unusable = false;  // an embedding is stored whose values are not all numbers
};

PutJob RowOf(py::handle record);

}  // namespace qo::mod::memory::backend::sqlite
