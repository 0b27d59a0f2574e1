// quarlo.memory.reranker.embedding: EmbeddingReranker, cosine similarity between the query's
// embedding and each hit's stored embedding.
#include <vector>

#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"
#include "quarlo/memory/state.hpp"
#include "bridge/names.hpp"
#include "bridge/numbers.hpp"
#include "bridge/owned_items.hpp"
#include "lib/memory/vector.hpp"
#include "quarlo/memory/reranker/hit_order.hpp"
#include "quarlo/memory/strategy/ranking.hpp"
#include "quarlo/memory/text.hpp"

namespace qo::mod::memory::reranker::embedding {

namespace py = pybind11;
namespace hit_order = ::qo::mod::memory::reranker::hit_order;
namespace ranking = ::qo::mod::memory::strategy::ranking;

namespace {

// The provider given to the constructor.
struct EmbeddingRerankerState {
  py::object provider;
};

// Copies v into a tuple first and then into doubles, so the vector shares nothing with the Python
// object. An empty sequence gives an empty vector, which Rerank tests for on the query side.
std::vector<double> Components(py::handle v) {
  py::tuple fast = qo::py::FastCopy(v.ptr(), "an embedding must be a sequence of numbers");
  Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.ptr());
  std::vector<double> out(static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) out[static_cast<size_t>(i)] = *qo::py::ReadNumber(PySequence_Fast_GET_ITEM(fast.ptr(), i), "embedding component", qo::py::kAsReal);
  return out;
}

// The parameters are taken by value so that the coroutine frame owns them while it is suspended;
// references could dangle by the time it resumes.
qo::py::Task<py::object> Rerank(py::object self, py::object query, py::object results) {
  // Holds its own reference to the provider, which stays alive through the await whatever happens
  // to self's state meanwhile.
  py::object provider = ::qo::mod::memory::state::Of<EmbeddingRerankerState>(self).provider;
  auto pending = ::qo::mod::memory::text::EmbedQuery(provider, query);
  py::object vector = co_await std::move(pending);
  if (!PyList_Check(results.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "results must be a list of RetrievalResult, got " + qo::py::TypeName(results));
  }
  std::vector<double> q = Components(vector);
  // The query's norm is the same for all hits, so it is worked out once here and passed in for
  // each score.
  double q_norm = qo::memory::Norm(q);
  // Iterates over a private copy: reading or setting attributes can run Python code, and that code
  // may change the caller's list.
  py::list hits = qo::py::Steal<py::list>(PySequence_List(results.ptr()));
  if (!hits) throw py::error_already_set();
  for (py::handle hit : hits) {
    py::object stored = qo::py::PeekAttr(hit.attr("entry"), "embedding");  // a vector held packed stays so
    // Stays 0.0 when the hit has no stored embedding or the query's vector is empty.
    double similarity = 0.0;
    if (!stored.is_none() && !q.empty()) {
      std::vector<double> c = Components(stored);
      // Cosine similarity is the dot product over the product of the norms: (3, 4) and (4, 3) give
      // 24 / (5 * 5) = 0.96.
      similarity = qo::memory::ScoreWithNorm(q, q_norm, c, qo::memory::Norm(c));
    }
    // Scores are written as the loop goes, so an error on a later hit leaves earlier ones rescored
    // and the list not yet sorted.
    py::setattr(hit, "score", py::float_(similarity));
    py::dict signals;
    signals["embedding"] = similarity;
    signals["total"] = similarity;
    py::setattr(hit, "breakdown", ranking::NewBreakdown(signals));
  }
  // Sorts the caller's list, not the private copy, because the new order has to show in the object
  // that was passed in.
  hit_order::SortHits(results);
  co_return results;
}

void Bind(py::module_& m) {
  m.doc() = "The embedding reranker: cosine similarity of the query's embedding with each hit's stored one.";
  py::object base = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kMemoryReranker));
  py::object cls = qo::py::MakeStateClass<EmbeddingRerankerState, &EmbeddingRerankerState::provider>(
      m, "EmbeddingReranker",
      "Reranks hits by the cosine similarity of the query's embedding (one request per call) with each hit "
      "record's stored embedding; a hit without one scores 0.0.",
      py::make_tuple(base));
  qo::py::DefEagerFunction(cls, "__init__", py::cpp_function([](py::object self, py::object provider) {
                      EmbeddingRerankerState st;
                      st.provider = std::move(provider);
                      qo::py::InitState(self, std::move(st));
                    }),
                    "self, provider", "`provider`: the EmbeddingProvider that embeds the query.");
  ::qo::mod::memory::state::Field(cls, "_provider", &EmbeddingRerankerState::provider, "The EmbeddingProvider that embeds the query.");
  qo::py::DefAsync(cls, "rerank", &Rerank, "self, query, results",
                   "Embeds the query once, sets every hit's score (= embedding = total) to its similarity, and "
                   "sorts the list in place. An embedder failure reaches the caller before any hit changes.");
  qo::py::FinishAbstractClass(cls);
  m.attr("__all__") = py::list(py::make_tuple("EmbeddingReranker"));
}

}  // namespace

}  // namespace qo::mod::memory::reranker::embedding

namespace qo::modules {
// Bind has internal linkage, so this function is the name that other translation units can link
// against.
void BindMemoryRerankerEmbedding(pybind11::module_& m) { qo::mod::memory::reranker::embedding::Bind(m); }
}  // namespace qo::modules
