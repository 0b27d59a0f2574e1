// What other memory code needs of the SQLite store's Python side.
//
// Concurrency: needs the GIL (event loop thread).
#pragma once

#include <memory>

#include "bridge/bridge.hpp"

namespace qo::mod::memory::backend::sqlite {

// The rows a light scoring candidate of this store hydrates from (those of the whole read it came
// from, shared by its candidates), when `hydrate` is such a candidate's `_hydrate`; null for any
// other object. Holding them past the candidates lets the rows' many small blocks be freed on a
// worker thread (the holder touches no Python object).
std::shared_ptr<void> HeldRowOf(pybind11::handle hydrate);

}  // namespace qo::mod::memory::backend::sqlite
