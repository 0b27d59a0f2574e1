// quarlo.memory.retrieval: one ranked memory hit (RetrievalResult) and the per-signal detail of its
// score (ScoreBreakdown).
#include "quarlo/memory/retrieval.hpp"

#include "bridge/bridge.hpp"
#include "bridge/record_fields.hpp"

namespace qo::mod::memory::retrieval {

namespace py = pybind11;

// A search hands out one of each per hit, most with no weights or metadata: those dicts are made on
// first read, and a breakdown of numbers alone stays out of the cyclic collector.
struct ScoreBreakdown {
  py::object entity, concept_, keyword, recency, embedding, llm, total;
  qo::py::LazyDict weights;
};

struct RetrievalResult {
  py::object entry, score, strategy, breakdown;
  qo::py::LazyDict metadata;
};

py::object NewScoreBreakdownOf(const std::array<PyObject*, 7>& signals, std::span<PyObject* const> weights) {
  ScoreBreakdown b;
  py::object* const fields[] = {&b.entity, &b.concept_, &b.keyword, &b.recency, &b.embedding, &b.llm, &b.total};
  for (std::size_t i = 0; i < signals.size(); ++i) *fields[i] = py::reinterpret_borrow<py::object>(signals[i]);
  b.weights.AdoptItems(weights);
  return qo::py::NewInstance(std::move(b));
}

namespace {

void Bind(py::module_& m) {
  m.doc() = "Memory retrieval results: ranked hits with their score breakdown.";
  auto zero = qo::py::Factory([] { return py::float_(0.0); });
  qo::py::Record<ScoreBreakdown> breakdown(m, "ScoreBreakdown",
                                           "The signals behind a hit's score; unset signals stay 0.0.");
  breakdown.field("entity", &ScoreBreakdown::entity, zero)
      .field("concept", &ScoreBreakdown::concept_, zero)
      .field("keyword", &ScoreBreakdown::keyword, zero)
      .field("recency", &ScoreBreakdown::recency, zero)
      .field("embedding", &ScoreBreakdown::embedding, zero)
      .field("llm", &ScoreBreakdown::llm, zero)
      .field("total", &ScoreBreakdown::total, zero)
      .field("weights", &ScoreBreakdown::weights, qo::py::kNewDict)
      .untracked_while_atomic();
  PyObject* breakdown_cls = py::object(breakdown.cls()).release().ptr();
  qo::py::Record<RetrievalResult> result(m, "RetrievalResult",
                                         "One ranked hit: the memory, its score, the strategy that found it.");
  result.field("entry", &RetrievalResult::entry)
      .field("score", &RetrievalResult::score)
      .field("strategy", &RetrievalResult::strategy)
      .field("breakdown", &RetrievalResult::breakdown,
             qo::py::Factory([breakdown_cls] { return py::handle(breakdown_cls)(); }))
      .field("metadata", &RetrievalResult::metadata, qo::py::kNewDict);
  qo::py::SetRecordSignature(m.attr("ScoreBreakdown"), 0);
  qo::py::SetRecordSignature(m.attr("RetrievalResult"), 3);
  m.attr("__all__") = py::list(py::make_tuple("ScoreBreakdown", "RetrievalResult"));
}

}  // namespace

}  // namespace qo::mod::memory::retrieval

namespace qo::modules {
void BindMemoryRetrieval(pybind11::module_& m) { qo::mod::memory::retrieval::Bind(m); }
}  // namespace qo::modules
