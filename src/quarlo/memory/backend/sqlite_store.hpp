// The SQLite memory store's handle and how its operations reach the store (module
// quarlo.memory.backend.sqlite): the Python object's core, the words that name the store's file in
// errors, and the two ways to run a statement, on a worker thread under the store's lock or on the
// caller's thread when the lock is free at once.
//
// Concurrency: StoreOf and StoreLabel need the GIL; Locked's job runs on a worker thread without it.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "bridge/bridge.hpp"
#include "bridge/sqlite_error.hpp"
#include "lib/memstore/store.hpp"

namespace qo::mod::memory::backend::sqlite {
namespace py = pybind11;

using StorePtr = std::shared_ptr<qo::memstore::MemoryStore>;

class SearchQueue;  // sqlite_search.cpp

// The C++ side of SQLiteBackend: the store it opened, shared with the jobs under way, and the queue
// of its searches that wait for a worker (made by the first of them).
struct SQLiteBackend {
  StorePtr store;
  std::shared_ptr<SearchQueue> searches;
};

inline constexpr char kLogger[] = "quarlo.memory.backend.sqlite";

// The store of a SQLiteBackend; raises the pending error when `self` is no SQLiteBackend.
StorePtr StoreOf(py::handle self);

// "the memory store at '<path>'": the words that name the store's file in its errors.
std::string StoreLabel(const std::string& path);

// Runs fn(store) on a worker thread under the store's lock. A read whose caller was cancelled while
// it waited for the lock gives the store up at once (writes run to their end).
// A database error it meets leaves with the store's file named. REQUIRES: the GIL (to word the name).
template <class F>
auto Locked(StorePtr store, F fn) {
  std::string where = StoreLabel(store->path());
  return qo::py::NamingSqliteFile(std::move(where), [store = std::move(store), fn = std::move(fn)]() {
    std::lock_guard<std::mutex> lock(store->mutex());
    qo::py::ThrowIfAbandoned();
    return fn(*store);
  });
}

// A read tried on the caller's thread (TryGet, TrySearch, TryBlend), its database error naming the
// store's file as Locked's do.
template <class F>
auto Here(const StorePtr& store, F fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const qo::sqlite::Error& e) {
    throw qo::py::NamedSqliteError(StoreLabel(store->path()), e);
  }
}

}  // namespace qo::mod::memory::backend::sqlite
