// quarlo.memory.reranker.keyword: KeywordReranker, IDF-weighted keyword overlap between the query
// and each hit's content, with the hits of the call as the corpus. The tokenising and weighting run
// in src/lib/memory.
#include <string>
#include <vector>

#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"
#include "lib/memory/scoring.hpp"
#include "lib/memory/text.hpp"
#include "quarlo/memory/reranker/hit_order.hpp"
#include "quarlo/memory/strategy/ranking.hpp"
#include "bridge/names.hpp"
#include "bridge/numbers.hpp"

namespace qo::mod::memory::reranker::keyword {

namespace py = pybind11;
namespace hit_order = ::qo::mod::memory::reranker::hit_order;
namespace ranking = ::qo::mod::memory::strategy::ranking;

namespace {

// Does the whole rerank synchronously, first reading all the contents and then scoring, since a
// word's weight depends on the full set of hits.
py::object RerankNow(py::object query, py::object results) {
  std::vector<std::string> q = qo::memory::DistinctInOrder(qo::memory::Tokenize(values::Text(query, "query")));
  if (!PyList_Check(results.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "results must be a list of RetrievalResult, got " + qo::py::TypeName(results));
  }
  // Returns before the sort too, so the list keeps its order as well as its scores.
  if (q.empty() || PyList_GET_SIZE(results.ptr()) == 0) return results;
  py::list hits = qo::py::Steal<py::list>(PySequence_List(results.ptr()));
  std::vector<std::string> contents;
  // All contents are read before a hit is changed, so a hit without an entry or content raises
  // while the scores are still the old ones.
  for (py::handle hit : hits) contents.push_back(values::Text(py::object(hit.attr("entry").attr("content")), "content"));
  qo::memory::KeywordIndex index;
  // Fitted anew on this call's contents, so the same hit can score differently when it arrives in
  // other company.
  index.Fit(contents, {}, false);
  qo::memory::QueryWeights weights = qo::memory::WeighQuery(index, q);
  std::size_t i = 0;
  for (py::handle hit : hits) {
    // i advances in step with the loop; this relies on contents having been filled from the same
    // private copy in the same order.
    double score = qo::memory::OverlapScore(weights, qo::memory::TermCounts(weights, index.At(i++), false));
    // Read before the breakdown is replaced below, or the earlier embedding signal would be lost.
    // With a previous embedding of 0.8 and a keyword score of 0.5, the new breakdown has keyword
    // 0.5, embedding 0.8 and total 0.5.
    py::object previous = qo::py::AttrOr(hit, "breakdown", Py_None);
    double embedding = previous.is_none() ? 0.0 : *qo::py::ReadNumber(qo::py::AttrOr(previous, "embedding", py::float_(0.0)), "breakdown embedding", qo::py::kAsReal);
    py::setattr(hit, "score", py::float_(score));
    py::dict signals;
    signals["keyword"] = score;
    signals["embedding"] = embedding;
    signals["total"] = score;
    py::setattr(hit, "breakdown", ranking::NewBreakdown(signals));
  }
  hit_order::SortHits(results);
  return results;
}

// A coroutine only so that it can be awaited like the other rerankers; it has no co_await, so once
// started it runs to its end.
qo::py::Task<py::object> Rerank(py::object, py::object query, py::object results) {
  co_return RerankNow(std::move(query), std::move(results));
}

void Bind(py::module_& m) {
  m.doc() = "The keyword reranker: IDF-weighted overlap of the query's words with each hit's content.";
  py::object base = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kMemoryReranker));
  py::dict ns;
  // Empty slots keep this class from adding a per-instance __dict__ of its own.
  ns["__slots__"] = py::tuple();
  py::object cls = qo::py::MakePlainClass(
      m, "KeywordReranker", py::make_tuple(base), ns,
      "Reranks hits by the IDF-weighted share of the query's distinct words found in each hit's content, the "
      "hits of the call being the corpus. Needs no model; never suspends.");
  qo::py::DefAsync(cls, "rerank", &Rerank, "self, query, results",
                   "Replaces every hit's score and breakdown (keyword = total = the new score; the previous "
                   "embedding signal kept) and sorts the list in place. A query without words or an empty list "
                   "comes back untouched.");
  qo::py::FinishAbstractClass(cls);
  m.attr("__all__") = py::list(py::make_tuple("KeywordReranker"));
}

}  // namespace

}  // namespace qo::mod::memory::reranker::keyword

namespace qo::modules {
void BindMemoryRerankerKeyword(pybind11::module_& m) { qo::mod::memory::reranker::keyword::Bind(m); }
}  // namespace qo::modules
