// The SQLite layer's value types under the memory store's names: the store's engine and its
// binding speak of Value, Rows and Connection as the layer defines them.
//
// Concurrency: type names only.
#pragma once

#include "lib/sqlite/sqlite.hpp"

namespace qo::memstore {

using Value = qo::sqlite::Value;
using qo::sqlite::Connection;
using qo::sqlite::IsNull;
using qo::sqlite::Rows;
using qo::sqlite::TextOf;
using SqliteError = qo::sqlite::Error;

}  // namespace qo::memstore
