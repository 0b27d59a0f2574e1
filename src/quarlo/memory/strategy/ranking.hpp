// What the memory retrieval strategies rank with: hit and breakdown construction (the rerankers'
// breakdowns too), the list-slice cut, stable descending sorts, the time sort key, the lexical
// scoring step and the candidate union of the blended strategies.
//
// Concurrency: GIL held, event loop thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "bridge/bridge.hpp"
#include "quarlo/memory/values.hpp"

namespace qo::mod::memory::strategy::ranking {
namespace py = pybind11;

// A new ScoreBreakdown with the given keyword arguments.
py::object NewBreakdown(const py::dict& fields);

// A new RetrievalResult.
py::object NewResult(py::handle entry, double score, py::handle strategy, py::handle breakdown);

// How many of n ranked hits the plan's effective_k keeps: the list slice [:k], so that a negative k
// counts from the end.
std::size_t KeptCount(py::handle plan, std::size_t n);

// The longest list of scores sorted on the event loop thread (well under a millisecond of work);
// a longer one is sorted on a worker thread.
constexpr std::size_t kInlineSort = 2048;

// `order` (indices into *keys) sorted by descending key, stable: on the loop thread when short, on
// a worker thread when longer than kInlineSort.
qo::py::Task<std::vector<std::size_t>> DescendingOrder(std::shared_ptr<const std::vector<double>> keys,
                                                       std::vector<std::size_t> order);

// results[:k] (k None keeps all), a new list.
py::list Cut(const py::list& results, py::handle k);

// A new list of `entries` newest first by TimeKey, stable among equal times.
py::list NewestFirst(const py::list& entries);

// The entry's time (_timestamp) as microseconds since year 1, local time; zoned times are converted
// to the host's local time first, so zoned and zone-less times compare.
std::int64_t TimeKey(py::handle entry);

// The scorer a call uses: a new CompositeScorer over the plan's learned weights
// (metadata["scoring_policy"]) when present and non-empty, else `own`.
py::object ChooseScorer(py::handle own, py::handle plan);

// score() pairs of every candidate, after one fit: a list of (total, breakdown) tuples.
py::list FitAndScore(py::handle scorer, py::handle plan, const py::list& candidates);

// The candidate union of the blended strategies.
struct Union {
  py::object query_vector;  // list, possibly empty
  bool pushed_down = false;
  py::object sem_entries;  // list or None
  py::list candidates;
};

// Loads the union: embed the query, ask search_semantic when the query has a vector, always find.
qo::py::Task<Union> LoadUnion(py::object embedder, py::object plan, py::object policy, py::object repo);
// The same with the query's vector already embedded (a list, empty when the query has none).
qo::py::Task<Union> LoadUnionWith(py::object query_vector, py::object plan, py::object policy, py::object repo);

// The plan's effective_k.
py::object EffectiveK(py::handle plan);

// What tells two records apart when a search spans tenants: (tenant, id).
py::tuple RecordKey(py::handle record);

}  // namespace qo::mod::memory::strategy::ranking
