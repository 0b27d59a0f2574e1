// quarlo.interfaces.rag.rerankers.rrf: the RAG reciprocal-rank reranker: position alone decides;
// the kept candidates get 1 / (k + position) written into their score, in place.
//
// Concurrency: event loop thread, GIL held; never suspends.
#include <climits>
#include <vector>

#include "quarlo/interfaces/rag/rerankers/candidates.hpp"
#include "bridge/names.hpp"

namespace qo::mod::interfaces::rag::rerankers::rrf {

namespace py = pybind11;

namespace {

// Gives each candidate the score 1 / (k + position), with positions from 1, and returns the first
// top_k. The query and the old scores play no part. Rerank checks top_k, computes every score, and
// then writes scores into just the kept records, which are the caller's own objects.
struct Rrf {
  int64_t k = 60;
};

py::list Rerank(py::handle self, py::object query, py::object candidates, py::object top_k) {
  (void)query;
  qo::py::CheckCount(top_k, "top_k", LLONG_MIN);  // before an empty list is answered
  py::list items(candidates);
  py::list out;
  if (py::len(items) == 0) return out;
  int64_t k = qo::py::Self<Rrf>(self).k;
  std::vector<double> scores;
  for (size_t p = 0; p < py::len(items); ++p) {
    // p counts from 0, hence the added 1: with k = 60 the first two candidates get 1 / 61 and 1 /
    // 62.
    double denominator = static_cast<double>(k) + static_cast<double>(p) + 1.0;
    // A negative k can reach zero: k = -2 fails at the second candidate. The raise comes before
    // the writing loop, so no record has been changed by then.
    if (denominator == 0.0) qo::py::RaiseBuiltin(PyExc_ZeroDivisionError, "float division by zero");
    scores.push_back(1.0 / denominator);
  }
  std::vector<size_t> order(scores.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return scores[a] > scores[b]; });
  size_t keep = Keep(order.size(), top_k);
  // With 5 candidates and a top_k of 2, the other three keep the scores they came with.
  for (size_t i = 0; i < keep; ++i) {
    py::object c = items[order[i]];
    SetScore(c, py::float_(scores[order[i]]));
    out.append(c);
  }
  return out;
}

void Bind(py::module_& m) {
  m.doc() = "The RAG reciprocal-rank reranker: RRFReranker.";
  py::object base = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kRagReranker));
  py::class_<Rrf> cls(m, "RRFReranker",
                      "Rescores candidates by position alone (1 / (k + position), positions from 1) in place and "
                      "keeps the first top_k.");
  cls.def(py::init([](py::object k) { return Rrf{qo::py::ReadCount(k, "k", qo::py::kNoFloor)}; }), py::arg("k") = 60);
  cls.def_property_readonly("_k", [](Rrf& r) { return r.k; });
  qo::py::DefAsyncImmediate(cls, "rerank", qo::py::MakeFast("rerank", &Rerank),
                            "self, query: str, candidates: list[RetrievalCandidate], top_k: int",
                            "The first top_k candidates (the same records) with their reciprocal-rank score written in.");
  base.attr("register")(cls);
  m.attr("__all__") = py::list(py::make_tuple("RRFReranker"));
}

}  // namespace

}  // namespace qo::mod::interfaces::rag::rerankers::rrf

namespace qo::modules {
void BindInterfacesRagRerankersRrf(pybind11::module_& m) { qo::mod::interfaces::rag::rerankers::rrf::Bind(m); }
}  // namespace qo::modules
