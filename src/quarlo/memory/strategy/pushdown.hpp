// The blended strategies served by the built-in SQLite store: when the repository is the built-in
// read repository over the built-in SQLite backend (exact types) and every input has a form the
// store's ranking reproduces, the composite keyword scoring, the cosine side, the blend, the sort
// and the cut run in the store (src/lib/memstore, worker thread, GIL released) and only the kept
// hits become records. Anything else takes the strategy's generic path, which gives the same hits.
//
// Concurrency: GIL held, event loop thread.
#pragma once

#include "bridge/bridge.hpp"
#include "quarlo/memory/strategy/ranking.hpp"

namespace qo::mod::memory::strategy::pushdown {
namespace py = pybind11;

// What the store's ranking reads of the strategy: its own scorer (the plan's learned weights may
// replace it), its embedder (None for the keyword strategy) and its semantic weight or fusion
// constant (None for the keyword strategy).
struct Settings {
  py::object scorer, embedder, weight;
};

// The built-in read repository (exact type) over exactly the built-in SQLite backend that answers for
// `repository`: `repository` itself, or the one the search pipeline's read adapter forwards to
// unchanged; None when `self` is not exactly `cls` or no such repository stands behind it.
py::object ServingRepository(py::handle self, py::handle cls, py::handle repository);

// The hybrid hits of `plan` for `policy` with the query's vector `query_vector` (a list, empty when
// the query has none) and the strategy's scorer and semantic weight, cut to plan.effective_k; None
// when the generic path must answer. Raises what the store's semantic search raises (a width
// mismatch).
qo::py::Task<py::object> Hybrid(Settings settings, py::object plan, py::object policy, py::object repository,
                                py::object query_vector);

// The rank-fusion hits likewise, with the strategy's fusion constant.
qo::py::Task<py::object> Fusion(Settings settings, py::object plan, py::object policy, py::object repository,
                                py::object query_vector);

// The keyword strategy's hits likewise: the composite score alone, equal scores by time ascending.
qo::py::Task<py::object> Keyword(Settings settings, py::object plan, py::object policy, py::object repository);

// What a blended strategy ranks: the store's own answer (`served`, not None) when the store could
// serve it, else the union of the semantic and lexical candidates for the generic path.
struct Loaded {
  py::object served;
  ::qo::mod::memory::strategy::ranking::Union u;
};

// One of Hybrid or Fusion above.
using Serve = qo::py::Task<py::object> (*)(Settings settings, py::object plan, py::object policy,
                                            py::object repository, py::object query_vector);

// The shared start of the hybrid and rank-fusion strategies: when a serving repository stands behind
// `repository` (self exactly `cls`), embeds the query once with the settings' embedder and asks
// `serve`; otherwise, or when it declines, loads the union.
qo::py::Task<Loaded> ServeOrLoad(py::object self, py::object cls, Settings settings, Serve serve, py::object plan,
                                 py::object policy, py::object repository);

}  // namespace qo::mod::memory::strategy::pushdown
