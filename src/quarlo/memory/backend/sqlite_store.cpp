/*
 * Turns a backend object into a shared store handle, which keeps the store alive for its holder,
 * and words its path for errors.
 */
#include "quarlo/memory/backend/sqlite_store.hpp"

#include "bridge/methods.hpp"

namespace qo::mod::memory::backend::sqlite {

StorePtr StoreOf(py::handle self) {
  SQLiteBackend* b = qo::py::SelfPtr<SQLiteBackend>(self.ptr());
  if (b == nullptr) throw py::error_already_set();
  return b->store;
}

std::string StoreLabel(const std::string& path) { return qo::py::SqliteStoreLabel("memory store", path); }

}  // namespace qo::mod::memory::backend::sqlite
