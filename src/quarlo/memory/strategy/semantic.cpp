// quarlo.memory.strategy.semantic: SemanticStrategy, ranking by cosine similarity of the query's
// vector and each record's stored vector, pushed down to the store when it can search vectors.
#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/numbers.hpp"
#include "bridge/owned_items.hpp"
#include "quarlo/memory/state.hpp"
#include "quarlo/memory/strategy/ranking.hpp"
#include "quarlo/memory/text.hpp"

namespace qo::mod::memory::strategy::semantic {

namespace py = pybind11;
namespace ranking = ::qo::mod::memory::strategy::ranking;
namespace mstate = ::qo::mod::memory::state;

// The embedder given to the constructor.
struct SemanticState {
  // Handed to text::EmbedQuery on each retrieval, which calls its `embed` and reads
  // `needs_corpus_fit` and `is_fitted` when they exist.
  py::object embedder;
};

// The size a store answer must reach for Retrieve to leave out the find call. A plan that reranks
// is measured by its effective k, others by the plain top_k, which may be None.
py::object Bound(py::handle plan) {
  return qo::py::Truthy(plan.attr("rerank")) ? ranking::EffectiveK(plan) : py::object(plan.attr("top_k"));
}

// Every candidate scored a slice at a time; only the hits kept get a breakdown and a result. Best
// first (candidate order among equal scores), then the candidates without a comparable vector, in
// their order, at 0.0. `candidates` is the strategy's own list.
qo::py::Task<py::object> Rank(py::object plan, py::object query_vector, bool comparable, py::list candidates) {
  py::object label = plan.attr("strategy");
  const std::size_t n = py::len(candidates);
  // Shared with DescendingOrder, which sorts by these keys, and read again afterwards for the
  // result scores. The initial 0.0 is the score an unscored candidate ends up with.
  auto keys = std::make_shared<std::vector<double>>(n, 0.0);
  std::vector<std::size_t> scored, unscored;
  std::optional<::qo::mod::memory::text::QueryCosine> cosine;
  // The query's norm is computed once here for all candidates. The optional stays empty without a
  // comparable vector, so each use of `cosine` below sits behind a test of `comparable`.
  if (comparable) cosine.emplace(query_vector);
  qo::py::LoopSlicer slicer;
  for (std::size_t i = 0; i < n; ++i) {
    py::object c = candidates[i];
    // A record holding its vector packed is scored from the values: the list stays unmade.
    std::optional<double> packed = comparable ? cosine->WithPackedOf(c) : std::nullopt;
    // `vec` is a null object, not None, when it isn't needed. The test below must therefore look
    // at `packed` and `comparable` before it touches `vec`.
    py::object vec = packed || !comparable ? py::object() : qo::py::AttrOr(c, "embedding", Py_None);
    // Tests that a packed score exists, not its value: a packed vector of another length scores
    // 0.0 and still counts as scored, ahead of the candidates without a vector.
    bool has = packed || (comparable && !vec.is_none() && py::len(vec) > 0);
    if (has) {
      (*keys)[i] = packed ? *packed : cosine->With(vec);
      scored.push_back(i);
    } else {
      unscored.push_back(i);
    }
    co_await slicer.Pass();
  }
  std::vector<std::size_t> order = co_await ranking::DescendingOrder(keys, std::move(scored));
  scored = std::move(order);
  // The loop below indexes `unscored` without a bounds check, so it relies on this count being no
  // larger than n.
  const std::size_t keep = ranking::KeptCount(plan, n);
  py::list out;
  for (std::size_t j = 0; j < keep; ++j) {
    // Scored indices come first, then the rest. With 5 candidates of which 1 scores 0.2 and 3
    // scores 0.9, and keep = 4, the results are candidates 3, 1, 0 and 2.
    const std::size_t i = j < scored.size() ? scored[j] : unscored[j - scored.size()];
    const double s = (*keys)[i];
    // Similarity is the only component here, so the breakdown's total equals it.
    py::dict fields;
    fields["embedding"] = s;
    fields["total"] = s;
    out.append(ranking::NewResult(candidates[i], s, label, ranking::NewBreakdown(fields)));
    co_await slicer.Pass();
  }
  co_return out;
}

qo::py::Task<py::object> Retrieve(py::object self, py::object plan, py::object policy, py::object repository) {
  py::object embedder = mstate::Of<SemanticState>(self).embedder;
  auto embed_call = ::qo::mod::memory::text::EmbedQuery(embedder, plan.attr("query"));
  py::object vector = co_await std::move(embed_call);
  // EmbedQuery answers with an empty list when it has no usable vector. The store's vector search
  // is then skipped and the records of find are ranked at 0.0 in the order they came.
  bool comparable = !vector.is_none() && py::len(vector) > 0;
  py::object answer = py::none();
  if (comparable) {
    py::object call = repository.attr("search_semantic")(vector, plan, policy);
    py::object got = co_await qo::py::MaybeAwait(std::move(call));
    answer = got;
  }
  py::list candidates;
  // None means the store gave no vector answer, so find supplies the candidates. An empty answer
  // is not None: it takes the other branch and may still be topped up.
  if (answer.is_none()) {
    py::object call = repository.attr("find")(plan, policy);
    py::object found = co_await qo::py::MaybeAwait(std::move(call));
    if (!found.is_none()) candidates = qo::py::Steal<py::list>(PySequence_List(found.ptr()));
  } else {
    // A new list, so the records appended below don't show up in the object the repository
    // returned.
    candidates = qo::py::Steal<py::list>(PySequence_List(answer.ptr()));
    py::object min_score = plan.attr("min_score");
    double floor = (min_score.is_none() || !qo::py::Truthy(min_score)) ? 0.0 : *qo::py::ReadNumber(min_score, "min_score", qo::py::kAsReal);
    // A short answer is topped up only without a positive floor. A record without a vector would
    // rank at 0.0, below any such floor.
    if (!(floor > 0.0)) {
      // With a bound of 10, an answer of 7 records leads to a find call and one of 10 does not. A
      // bound of None sets no limit, so find is asked whatever the answer's length; it must be
      // tested before ReadCount reads it as a number.
      py::object bound = Bound(plan);
      // A bound past 64 bits is more than any store holds.
      if (bound.is_none() || static_cast<long long>(py::len(candidates)) < qo::py::ReadCount(bound, "MemoryPlan top_k", qo::py::kNoFloor)) {
        // Keys of the store's own hits, so that a record which find returns again is not listed
        // twice.
        py::set ids;
        for (py::handle r : candidates) qo::py::SetAdd(ids, ranking::RecordKey(r));
        py::object call = repository.attr("find")(plan, policy);
        py::object found = co_await qo::py::MaybeAwait(std::move(call));
        if (!found.is_none()) {
          // Additions go behind the store's hits. Rank keeps candidate order among equal scores,
          // so a store hit wins a tie against a record added here.
          for (py::handle r : found) {
            if (!ids.contains(ranking::RecordKey(r))) candidates.append(r);
          }
        }
      }
    }
  }
  if (py::len(candidates) == 0) co_return py::list();
  py::object ranked = co_await Rank(std::move(plan), std::move(vector), comparable, std::move(candidates));
  co_return ranked;
}

void Bind(py::module_& m) {
  m.doc() = "The semantic retrieval strategy: cosine similarity of query and record vectors.";
  py::object base = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kMemoryStrategy));
  py::object cls = qo::py::MakeStateClass<SemanticState, &SemanticState::embedder>(
      m, "SemanticStrategy",
      "Ranks records by the cosine similarity of the query's vector (from `embedding_provider`) and each record's "
      "stored vector. Asks the repository's search_semantic first and tops a short answer up from find; records "
      "without a vector follow every scored one with score 0.0. Cut to the plan's effective_k.",
      py::make_tuple(base));
  qo::py::DefEagerFunction(
      cls, "__init__",
      py::cpp_function([](py::object self, py::object provider) {
        // Retrieve reads this state through Of<SemanticState>, so InitState has to run before the
        // instance is used.
        SemanticState st;
        st.embedder = std::move(provider);
        qo::py::InitState(self, std::move(st));
      }),
      "self, embedding_provider", "`embedding_provider`: the EmbeddingProvider that embeds the query.");
  mstate::Field(cls, "_embedder", &SemanticState::embedder, "The EmbeddingProvider that embeds the query.");
  qo::py::DefAsync(cls, "retrieve", &Retrieve, "self, plan, policy, repository",
                   "The plan's records ranked by similarity to the query, cut to plan.effective_k.");
  qo::py::FinishAbstractClass(cls);
  m.attr("__all__") = py::make_tuple("SemanticStrategy");
}

}  // namespace qo::mod::memory::strategy::semantic

namespace qo::modules {
void BindMemoryStrategySemantic(pybind11::module_& m) { qo::mod::memory::strategy::semantic::Bind(m); }
}  // namespace qo::modules
