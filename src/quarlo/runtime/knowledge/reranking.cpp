// quarlo.runtime.knowledge.reranking: the reciprocal-rank reranker "rrf" and the min-max score
// normaliser of weighted fusion.
//
// Concurrency: event loop thread, GIL held; both are plain computations over their arguments.
#include <cmath>
#include <vector>

#include "quarlo/runtime/knowledge/retrieval.hpp"
#include "bridge/numbers.hpp"
#include "bridge/names.hpp"

namespace qo::mod::runtime::knowledge::reranking {

namespace py = pybind11;
namespace kn = qo::mod::runtime::knowledge::retrieval;

namespace {

struct Rrf {
  int64_t k = 60;
};

// Adds 1 / (k + position) for each occurrence of an id, then sorts. With k = 60 and ids A, B, A,
// the score of A is 1/61 + 1/63 = 0.0323 and that of B is 1/62 = 0.0161, so the second A candidate
// comes first and B follows.
py::list Rerank(py::handle self, py::object query, py::object candidates, py::object top_k) {
  (void)query;
  int64_t k = qo::py::Self<Rrf>(self).k;
  // Holds each id's index in `ids`, where the running sum is kept; a Python dict makes equal ids
  // meet by Python's own hash and equality.
  py::dict score;  // id -> reciprocal-rank score (as a C++ double in `values`)
  py::dict last;   // id -> the last candidate carrying it
  std::vector<std::pair<double, py::object>> ids;  // first-seen order
  int64_t position = 0;
  for (py::handle c : candidates) {
    ++position;
    py::object id = kn::CandidateChunkId(c);
    // Converted before adding, since the sum in int64_t would overflow at the largest k. A
    // negative k can cancel a position: k = -2 makes this 0 at the second candidate.
    double denominator = static_cast<double>(k) + static_cast<double>(position);  // k may be LLONG_MAX
    if (denominator == 0.0) qo::py::RaiseBuiltin(PyExc_ZeroDivisionError, "float division by zero");
    PyObject* slot = PyDict_GetItemWithError(score.ptr(), id.ptr());
    if (slot == nullptr && PyErr_Occurred()) throw py::error_already_set();
    if (slot == nullptr) {
      // Must come before the append: the size now is the index the new entry is about to get.
      score[id] = py::int_(static_cast<int64_t>(ids.size()));
      ids.emplace_back(1.0 / denominator, id);
    } else {
      // own number: a position this table holds
      ids[py::cast<size_t>(py::handle(slot))].first += 1.0 / denominator;
    }
    last[id] = c;
  }
  // Sorting moves the entries, so the indexes in `score` are stale from here on; `last` is keyed
  // by id and still fits.
  kn::StableSortByScoreDesc(ids);
  py::list out;
  // A limit of 0 or less gives an empty list, since the length 0 already reaches it on the first
  // pass.
  const int64_t limit = qo::py::ReadCount(top_k, "top_k", qo::py::kNoFloor);  // past 64 bits, the largest cut there is
  for (auto& [s, id] : ids) {
    if (static_cast<int64_t>(py::len(out)) >= limit) break;
    out.append(last[id]);
  }
  return out;
}

py::list NormalizeMinMax(py::object scores) {
  std::vector<double> values;
  for (py::handle s : scores) {
    const double v = PyFloat_CheckExact(s.ptr()) ? PyFloat_AS_DOUBLE(s.ptr())
                     : *qo::py::ReadNumber(s, "scores", qo::py::kAsReal);
    values.push_back(v);
  }
  py::list out;
  if (values.empty()) return out;
  // Seeded from the first score, not 0, so a list of only negative scores gets its true maximum.
  double lo = values[0], hi = values[0];
  for (double v : values) {
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  // Equal bounds would make this 0 / 0, and a single score is such a case. Otherwise 2, 4, 6 gives
  // 0.0, 0.5, 1.0.
  for (double v : values) out.append(py::float_(hi == lo ? 0.5 : (v - lo) / (hi - lo)));
  return out;
}

void Bind(py::module_& m) {
  m.doc() = "Knowledge ranking tools: RRFReranker (\"rrf\") and ScoreNormalizer.";
  qo::py::ImportModule("quarlo.runtime.knowledge.contracts.models");
  py::object interface = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kKnowledgeReranker));

  py::class_<Rrf> rrf(m, "RRFReranker",
                      "The reranker \"rrf\": orders a list by reciprocal rank per chunk id (1 / (k + position) summed "
                      "over its occurrences) and keeps the best `top_k`; candidates are returned unchanged.");
  rrf.def(py::init([](py::object k) { return Rrf{qo::py::ReadCount(k, "k", qo::py::kNoFloor)}; }), py::arg("k") = 60);
  rrf.def_property_readonly("name", [](py::handle) { return py::str("rrf"); }, "Always \"rrf\".");
  rrf.def_property_readonly("_k", [](Rrf& r) { return r.k; });
  qo::py::DefAsyncImmediate(
      rrf, "rerank", qo::py::MakeFast("rerank", &Rerank), "self, query: str, candidates: list[RetrievalCandidate], top_k: int",
      "The distinct chunk ids ordered by reciprocal-rank score (stable), cut to `top_k`, each as the last\n"
      "candidate carrying it. `query` is not used; the input is not changed.");
  interface.attr("register")(rrf);

  // Has no state; it exists because pybind11 needs a C++ type to bind the class to.
  struct Normalizer {};
  py::class_<Normalizer> norm(m, "ScoreNormalizer", "Min-max normalisation of a list of scores.");
  norm.def(py::init<>());
  norm.def(
      "normalize_min_max", [](py::handle, py::object scores) { return NormalizeMinMax(std::move(scores)); },
      py::arg("scores"),
      "A new list: (s - min) / (max - min) per score, 0.5 for each when all are equal, [] for [].");
  m.attr("__all__") = py::list(py::make_tuple("RRFReranker", "ScoreNormalizer"));
}

}  // namespace

}  // namespace qo::mod::runtime::knowledge::reranking

namespace qo::modules {
void BindRuntimeKnowledgeReranking(pybind11::module_& m) { qo::mod::runtime::knowledge::reranking::Bind(m); }
}  // namespace qo::modules
