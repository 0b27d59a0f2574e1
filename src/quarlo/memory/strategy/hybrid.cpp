// quarlo.memory.strategy.hybrid: HybridStrategy, a linear blend of the composite keyword score and
// the cosine similarity over the union of the plain and the semantic candidates.
#include <memory>
#include <numeric>
#include <utility>
#include <vector>

#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/numbers.hpp"
#include "quarlo/memory/scoring.hpp"
#include "quarlo/memory/state.hpp"
#include "quarlo/memory/strategy/pushdown.hpp"
#include "quarlo/memory/strategy/ranking.hpp"
#include "quarlo/memory/text.hpp"

namespace qo::mod::memory::strategy::hybrid {

namespace py = pybind11;
namespace ranking = ::qo::mod::memory::strategy::ranking;
namespace pushdown = ::qo::mod::memory::strategy::pushdown;
namespace mstate = ::qo::mod::memory::state;
namespace scoring = ::qo::mod::memory::scoring;
namespace text = ::qo::mod::memory::text;

// The embedder, the composite scorer of the keyword side and the blend weight, as constructed.
struct HybridState {
  // The weight stays the Python object the caller gave. It becomes a double only during a retrieve
  // call, so constructing the strategy does not check that it is a number.
  py::object embedder, scorer, semantic_weight;
};

// The blend of every candidate, a slice at a time (the built-in scorer's keyword side too); only
// the hits kept get a breakdown and a result. Best first, candidate order among equal totals.
// `candidates` is the strategy's own list.
qo::py::Task<py::object> Blend(py::object scorer, py::object plan, py::list candidates, py::object query_vector,
                               double w) {
  // This flag decides which container is filled: `scored` for the built-in scorer, `pairs` of
  // (total, breakdown) for any other. The later reads of totals and breakdowns must test the same
  // flag, since the other container stays empty.
  const bool builtin = scoring::IsBuiltinComposite(scorer);
  scoring::ScoredList scored;
  py::list pairs;
  if (builtin) {
    scoring::ScoredList got = co_await scoring::FitAndScoreSliced(scorer, plan, candidates);
    scored = std::move(got);
  } else {
    // This call is not awaited, so a scorer that is not built in handles the whole candidate list
    // before the event loop runs again.
    pairs = ranking::FitAndScore(scorer, plan, candidates);
  }
  py::object label = plan.attr("strategy");
  const std::size_t n = py::len(candidates);
  // Shared ownership lets the sort hold the totals while this coroutine keeps its own reference,
  // which it needs again for the kept hits.
  auto keys = std::make_shared<std::vector<double>>(n, 0.0);
  std::vector<double> semantic(n, 0.0);
  const text::QueryCosine cosine(query_vector);
  qo::py::LoopSlicer slicer;
  for (std::size_t i = 0; i < n; ++i) {
    // A record holding its vector packed is scored from the values: the list stays unmade.
    if (std::optional<double> packed = cosine.WithPackedOf(candidates[i])) {
      semantic[i] = *packed;
    } else {
      py::object vec = qo::py::AttrOr(candidates[i], "embedding", Py_None);
      // A record without an embedding is not dropped. It gets cosine 0.0 and ranks on its keyword
      // share alone: with w = 0.5 and a keyword total of 0.8 it scores 0.4.
      semantic[i] = vec.is_none() ? 0.0 : cosine.With(vec);
    }
    // With w = 0.25, a keyword total of 0.8 and a cosine of 0.4, the blend is 0.75 x 0.8 + 0.25 x
    // 0.4 = 0.7.
    const double kw = builtin ? scored.scores[i].total : *qo::py::ReadNumber(py::tuple(pairs[i])[0], "scorer's total", qo::py::kAsReal);
    (*keys)[i] = (1.0 - w) * kw + w * semantic[i];
    co_await slicer.Pass();
  }
  // Only indices are sorted. The candidates, scores, cosines and totals keep their positions, so
  // one index addresses the same record in each of them.
  std::vector<std::size_t> all(n);
  std::iota(all.begin(), all.end(), std::size_t{0});
  std::vector<std::size_t> order = co_await ranking::DescendingOrder(keys, std::move(all));
  // The loop below reads order[j] without a bounds check, so this count must not exceed n.
  const std::size_t keep = ranking::KeptCount(plan, n);
  py::list out;
  scoring::FloatReuse floats;
  for (std::size_t j = 0; j < keep; ++j) {
    const std::size_t i = order[j];
    // Element 1 of a pair is the keyword side's breakdown. It must offer the entity, concept,
    // keyword and recency attributes that are copied next.
    py::object kb = builtin ? py::object(scoring::PairOf(scored, i, floats)[1]) : py::object(py::tuple(pairs[i])[1]);
    py::dict fields;
    fields["entity"] = kb.attr("entity");
    fields["concept"] = kb.attr("concept");
    fields["keyword"] = kb.attr("keyword");
    fields["recency"] = kb.attr("recency");
    fields["embedding"] = semantic[i];
    // The total is the blended score, not the keyword breakdown's own total, so it matches the
    // score of the result and the order of the hits.
    fields["total"] = (*keys)[i];
    py::dict weights;
    // The weights are recorded as applied, without clamping: w = 0.3 gives 0.7 and 0.3, while w =
    // 1.2 gives a keyword weight of -0.2.
    weights["keyword"] = 1.0 - w;
    weights["semantic"] = w;
    fields["weights"] = weights;
    out.append(ranking::NewResult(candidates[i], (*keys)[i], label, ranking::NewBreakdown(fields)));
    co_await slicer.Pass();
  }
  co_return out;
}

// The built-in store gets the first chance to rank. Only when it does not serve the call are the
// candidates loaded and blended here.
qo::py::Task<py::object> Retrieve(py::object self, py::object plan, py::object policy, py::object repository) {
  // ServeOrLoad compares this class with the exact type of `self`, so an instance of a subclass
  // goes through the generic path instead of the store's ranking.
  py::handle own_class = qo::py::Imported(qo::py::ImportName::kHybridStrategy);
  const HybridState& st = mstate::Of<HybridState>(self);
  // The fields are in the order scorer, embedder, weight, which differs from the order in
  // HybridState. ServeOrLoad takes its own copy, so `settings` is still usable after the await.
  pushdown::Settings settings{st.scorer, st.embedder, st.semantic_weight};
  py::object cls = py::reinterpret_borrow<py::object>(own_class);
  pushdown::Loaded loaded =
      co_await pushdown::ServeOrLoad(self, std::move(cls), settings, &pushdown::Hybrid, plan, policy, repository);
  // None means the store did not serve the call. An empty list is a real answer and is returned as
  // it is.
  if (!loaded.served.is_none()) co_return loaded.served;
  ranking::Union u = std::move(loaded.u);
  // With no candidates the call ends before the weight is converted or a scorer chosen, so a
  // weight that is not a number goes unreported here.
  if (py::len(u.candidates) == 0) co_return py::list();
  double w = *qo::py::ReadNumber(settings.weight, "semantic_weight", qo::py::kAsReal);
  py::object scorer = ranking::ChooseScorer(settings.scorer, plan);
  // The plan, candidates and query vector are moved into Blend and must not be used after this
  // call.
  py::object ranked = co_await Blend(std::move(scorer), std::move(plan), std::move(u.candidates),
                                     std::move(u.query_vector), w);
  co_return ranked;
}

void Bind(py::module_& m) {
  m.doc() = "The hybrid retrieval strategy: a linear blend of keyword and semantic evidence.";
  py::object base = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kMemoryStrategy));
  py::object cls = qo::py::MakeStateClass<HybridState, &HybridState::embedder, &HybridState::scorer,
                                          &HybridState::semantic_weight>(
      m, "HybridStrategy",
      "Scores the union of find's records and the store's semantic answer by (1 - w) x composite keyword score + "
      "w x cosine similarity (w = `semantic_weight`, used unchanged and not validated), best first, cut to the "
      "plan's effective_k.",
      py::make_tuple(base));
  qo::py::DefEagerFunction(
      cls, "__init__", py::cpp_function([](py::object self, py::object provider, py::object policy, py::object w) {
        py::handle composite = qo::py::Imported(qo::py::ImportName::kCompositeScorer);
        HybridState st;
        st.embedder = std::move(provider);
        // The scorer is built once per strategy and reused; each retrieve passes it with the plan
        // to ChooseScorer, which settles the scorer for that call.
        st.scorer = composite(policy);
        st.semantic_weight = std::move(w);
        // The state is attached last, so if building the scorer raises, no half-filled state is
        // left on the object.
        qo::py::InitState(self, std::move(st));
      }),
      "self, embedding_provider, policy=None, semantic_weight=0.5",
      "`embedding_provider` embeds the query; `policy` is the ScoringPolicy of the keyword side (None: default); "
      "`semantic_weight` is the blend weight w of the cosine side.");
  mstate::Field(cls, "_embedder", &HybridState::embedder, "The EmbeddingProvider that embeds the query.");
  mstate::Field(cls, "_scorer", &HybridState::scorer, "The CompositeScorer of the keyword side.");
  mstate::Field(cls, "_semantic_weight", &HybridState::semantic_weight, "The blend weight of the cosine side, as given.");
  qo::py::DefAsync(cls, "retrieve", &Retrieve, "self, plan, policy, repository",
                   "The blended hits, best first, cut to plan.effective_k.");
  qo::py::FinishAbstractClass(cls);
  m.attr("__all__") = py::make_tuple("HybridStrategy");
}

}  // namespace qo::mod::memory::strategy::hybrid

namespace qo::modules {
void BindMemoryStrategyHybrid(pybind11::module_& m) { qo::mod::memory::strategy::hybrid::Bind(m); }
}  // namespace qo::modules
