// quarlo.memory.strategy.rrf: RRFStrategy, reciprocal rank fusion of a keyword ranking (candidates
// with lexical evidence) and a semantic ranking (the store's order, or cosine in process).
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/numbers.hpp"
#include "bridge/owned_items.hpp"
#include "quarlo/memory/scoring.hpp"
#include "quarlo/memory/state.hpp"
#include "quarlo/memory/strategy/pushdown.hpp"
#include "quarlo/memory/strategy/ranking.hpp"
#include "quarlo/memory/text.hpp"

namespace qo::mod::memory::strategy::rrf {

namespace py = pybind11;
namespace ranking = ::qo::mod::memory::strategy::ranking;
namespace pushdown = ::qo::mod::memory::strategy::pushdown;

namespace mstate = ::qo::mod::memory::state;
namespace scoring = ::qo::mod::memory::scoring;
namespace text = ::qo::mod::memory::text;

using Pairs = std::vector<std::pair<std::size_t, double>>;

// The embedder, the composite scorer of the keyword ranking and the fusion constant, as constructed.
struct RrfState {
  py::object embedder, scorer, k;
};

std::map<std::size_t, long> RankMap(const Pairs& pairs) {
  std::vector<std::size_t> order(pairs.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return -pairs[a].second < -pairs[b].second; });
  std::map<std::size_t, long> ranks;
  long r = 1;
  for (std::size_t i : order) ranks[pairs[i].first] = r++;
  return ranks;
}

// The two rankings of one fusion and what they give, built without Python (on a worker thread for
// a long list).
struct Fused {
  std::size_t n = 0;
  double k = 60.0;
  Pairs keyword_scores, semantic_scores;  // (candidate, score) in candidate order
  std::map<std::size_t, long> keyword_rank, semantic_rank;  // semantic_rank given when the store searched
  std::vector<double> totals;
  std::vector<std::size_t> order;  // best first, candidate order among equal totals

  void Fuse(bool pushed_down) {
    keyword_rank = RankMap(keyword_scores);
    if (!pushed_down) semantic_rank = RankMap(semantic_scores);
    totals.assign(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      double total = 0.0;
      auto kr = keyword_rank.find(i);
      auto sr = semantic_rank.find(i);
      if (kr != keyword_rank.end()) total += 1.0 / (k + static_cast<double>(kr->second));
      if (sr != semantic_rank.end()) total += 1.0 / (k + static_cast<double>(sr->second));
      totals[i] = total;
    }
    order.resize(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return -totals[a] < -totals[b]; });
  }
};

py::dict RankMapPy(py::object pairs) {
  Pairs in;
  for (py::handle p : pairs) {
    py::tuple t = py::reinterpret_borrow<py::tuple>(py::tuple(py::reinterpret_borrow<py::object>(p)));
    // own number: a position and a score the fusion made
    in.emplace_back(py::cast<std::size_t>(t[0]), *qo::py::ReadNumber(t[1], "fused score", qo::py::kAsReal));
  }
  py::dict out;
  for (auto& [pos, rank] : RankMap(in)) out[py::int_(pos)] = py::int_(rank);
  return out;
}

qo::py::Task<py::object> Retrieve(py::object self, py::object plan, py::object policy, py::object repository) {
  py::handle own_class = qo::py::Imported(qo::py::ImportName::kRRFStrategy);
  const RrfState& st = mstate::Of<RrfState>(self);
  pushdown::Settings settings{st.scorer, st.embedder, st.k};
  py::object cls = py::reinterpret_borrow<py::object>(own_class);
  pushdown::Loaded loaded =
      co_await pushdown::ServeOrLoad(self, std::move(cls), settings, &pushdown::Fusion, plan, policy, repository);
  if (!loaded.served.is_none()) co_return loaded.served;
  ranking::Union u = std::move(loaded.u);
  std::size_t n = py::len(u.candidates);
  if (n == 0) co_return py::list();
  double k = *qo::py::ReadNumber(settings.weight, "k", qo::py::kAsReal);
  py::object scorer = ranking::ChooseScorer(settings.scorer, plan);
  const bool builtin = scoring::IsBuiltinComposite(scorer);
  scoring::ScoredList scored;
  py::list pairs;
  if (builtin) {
    scoring::ScoredList got = co_await scoring::FitAndScoreSliced(scorer, plan, u.candidates);
    scored = std::move(got);
  } else {
    pairs = ranking::FitAndScore(scorer, plan, u.candidates);
  }
  // Every candidate is read a slice at a time; the rankings, the fused totals and their order need
  // no Python and run on a worker thread for a long list. Only the hits kept get a breakdown.
  qo::py::LoopSlicer slicer;
  auto ranked = std::make_shared<Fused>();
  ranked->n = n;
  ranked->k = k;
  std::vector<py::object> breakdowns;  // a scorer of the caller's: the breakdowns it gave
  for (std::size_t i = 0; i < n; ++i) {
    double evidence = 0.0, total = 0.0;
    if (builtin) {
      const scoring::EntryScore& e = scored.scores[i];
      evidence = e.entity + e.concept_ + e.keyword;
      total = e.total;
    } else {
      py::tuple pair = pairs[i];
      py::object kb = pair[1];
      breakdowns.push_back(kb);
      evidence = *qo::py::ReadNumber(kb.attr("entity"), "breakdown entity", qo::py::kAsReal) + *qo::py::ReadNumber(kb.attr("concept"), "breakdown concept", qo::py::kAsReal) +
                 *qo::py::ReadNumber(kb.attr("keyword"), "breakdown keyword", qo::py::kAsReal);
      total = *qo::py::ReadNumber(pair[0], "scorer's total", qo::py::kAsReal);
    }
    if (evidence > 0.0) ranked->keyword_scores.emplace_back(i, total);
    co_await slicer.Pass();
  }
  std::vector<double> semantic_scores;  // by candidate, computed here where semantic_known says so
  std::vector<char> semantic_known;
  if (u.pushed_down) {
    py::dict index_of;  // by (tenant, id): a search over every tenant can hold one id twice
    for (std::size_t i = 0; i < n; ++i) {
      index_of[ranking::RecordKey(u.candidates[i])] = py::int_(i);
      co_await slicer.Pass();
    }
    py::list answer = qo::py::Steal<py::list>(PySequence_List(u.sem_entries.ptr()));
    const std::size_t answered = py::len(answer);
    for (std::size_t r = 0; r < answered; ++r) {
      py::tuple id = ranking::RecordKey(answer[r]);
      if (index_of.contains(id)) {
        // own number: an index this fusion gave
        std::size_t i = py::cast<std::size_t>(index_of[id]);
        ranked->semantic_rank.emplace(i, static_cast<long>(r + 1));  // the first place it holds
      }
      co_await slicer.Pass();
    }
  } else {
    semantic_scores.assign(n, 0.0);
    semantic_known.assign(n, 0);
    const text::QueryCosine cosine(u.query_vector);
    for (std::size_t i = 0; i < n; ++i) {
      // A record holding its vector packed is scored from the values: the list stays unmade.
      std::optional<double> packed = cosine.WithPackedOf(u.candidates[i]);
      py::object vec = packed ? py::object() : qo::py::AttrOr(u.candidates[i], "embedding", Py_None);
      if (packed || !vec.is_none()) {
        const double c = packed ? *packed : cosine.With(vec);
        semantic_scores[i] = c;
        semantic_known[i] = 1;
        ranked->semantic_scores.emplace_back(i, c);
      }
      co_await slicer.Pass();
    }
  }
  if (n < ranking::kInlineSort) {
    ranked->Fuse(u.pushed_down);
  } else {
    const bool pushed_down = u.pushed_down;
    auto fuse = [ranked, pushed_down]() {
      ranked->Fuse(pushed_down);
      return true;
    };
    co_await qo::py::ToThreadCancellable(fuse);
  }
  py::object label = plan.attr("strategy");
  const std::size_t keep = ranking::KeptCount(plan, n);
  py::list kept;
  scoring::FloatReuse floats;
  for (std::size_t j = 0; j < keep; ++j) {
    const std::size_t i = ranked->order[j];
    const double total = ranked->totals[i];
    auto kr = ranked->keyword_rank.find(i);
    auto sr = ranked->semantic_rank.find(i);
    py::object kb = builtin ? py::object(scoring::PairOf(scored, i, floats)[1]) : breakdowns[i];
    py::dict fields;
    fields["entity"] = kb.attr("entity");
    fields["concept"] = kb.attr("concept");
    fields["keyword"] = kb.attr("keyword");
    fields["recency"] = kb.attr("recency");
    fields["embedding"] = !semantic_known.empty() && semantic_known[i] ? semantic_scores[i] : 0.0;
    fields["total"] = total;
    py::dict weights;
    weights["rrf_k"] = k;
    weights["keyword_rank"] = kr == ranked->keyword_rank.end() ? 0.0 : static_cast<double>(kr->second);
    weights["semantic_rank"] = sr == ranked->semantic_rank.end() ? 0.0 : static_cast<double>(sr->second);
    fields["weights"] = weights;
    kept.append(ranking::NewResult(u.candidates[i], total, label, ranking::NewBreakdown(fields)));
    co_await slicer.Pass();
  }
  if (u.pushed_down) {
    py::handle cosine_scorer = qo::py::Imported(qo::py::ImportName::kCosineScorer);
    py::object cs = cosine_scorer(u.query_vector);
    for (py::handle hit : qo::py::ItemsCopy(kept)) {
      py::object vec = qo::py::PeekAttrOr(hit.attr("entry"), "embedding", Py_None);
      if (vec.is_none()) continue;
      py::setattr(hit.attr("breakdown"), "embedding", cs.attr("score")(vec));
    }
  }
  co_return kept;
}

void Init(py::object self, py::object provider, py::object policy, py::object k) {
  py::handle composite = qo::py::Imported(qo::py::ImportName::kCompositeScorer);
  // The fusion constant, usually 60: a number (an int, or a float callers tune it with) above -1, so
  // that k + rank stays positive for every rank from 1; text or a bool is no constant.
  double kv = qo::py::ReadNumber(k, "k");
  if (!(kv > -1.0) || std::isinf(kv)) {
    qo::py::RaiseBuiltin(PyExc_ValueError,
                         "k must be greater than -1 so that k + rank stays positive for every rank from 1 "
                         "(60 is the usual value), got " + qo::py::ShownRepr(k));
  }
  RrfState st;
  st.embedder = std::move(provider);
  st.scorer = composite(policy);
  st.k = std::move(k);
  qo::py::InitState(self, std::move(st));
}

void Bind(py::module_& m) {
  m.doc() = "The rank-fusion retrieval strategy: reciprocal rank fusion of keyword and semantic rankings.";
  py::object base = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kMemoryStrategy));
  py::object cls = qo::py::MakeStateClass<RrfState, &RrfState::embedder, &RrfState::scorer, &RrfState::k>(
      m, "RRFStrategy",
      "Fuses a keyword ranking (candidates with entity, concept or keyword evidence, by composite score) and a "
      "semantic ranking (the store's order when it searched, else cosine in process): each candidate scores the "
      "sum of 1 / (k + rank) over the rankings that hold it. Best first, cut to the plan's effective_k. k is any "
      "number above -1 (an int by default, a real taken as given); text or a bool is refused.",
      py::make_tuple(base));
  qo::py::DefEagerFunction(
      cls, "__init__", py::cpp_function(&Init), "self, embedding_provider, policy=None, k=60",
      "`k`: the fusion constant; refused (ValueError) at or below -1, where k + rank could reach zero.");
  mstate::Field(cls, "_embedder", &RrfState::embedder, "The EmbeddingProvider that embeds the query.");
  mstate::Field(cls, "_scorer", &RrfState::scorer, "The CompositeScorer of the keyword ranking.");
  mstate::Field(cls, "_k", &RrfState::k, "The fusion constant, as given.");
  qo::py::DefAsync(cls, "retrieve", &Retrieve, "self, plan, policy, repository",
                   "The fused hits, best first, cut to plan.effective_k.");
  qo::py::FinishAbstractClass(cls);
  qo::py::DefEagerFunction(m, "_rank_map", py::cpp_function(&RankMapPy), "pairs",
                                          "Map position -> rank (1 for the best value; ties by input order).");
  m.attr("__all__") = py::make_tuple("RRFStrategy");
}

}  // namespace qo::mod::memory::strategy::rrf

namespace qo::modules {
void BindMemoryStrategyRrf(pybind11::module_& m) { qo::mod::memory::strategy::rrf::Bind(m); }
}  // namespace qo::modules
