// quarlo.memory.strategy.rrf: RRFStrategy, reciprocal rank fusion of a keyword ranking (candidates
// with lexical evidence) and a semantic ranking (the store's order, or cosine in process).
#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/owned_items.hpp"
#include "quarlo/memory/state.hpp"
#include "quarlo/memory/strategy/pushdown.hpp"
#include "quarlo/memory/strategy/ranking.hpp"

namespace qo::mod::memory::strategy::rrf {

namespace py = pybind11;
namespace ranking = ::qo::mod::memory::strategy::ranking;
namespace pushdown = ::qo::mod::memory::strategy::pushdown;

namespace mstate = ::qo::mod::memory::state;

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

py::dict RankMapPy(py::object pairs) {
  Pairs in;
  for (py::handle p : pairs) {
    py::tuple t = py::reinterpret_borrow<py::tuple>(py::tuple(py::reinterpret_borrow<py::object>(p)));
    in.emplace_back(py::cast<std::size_t>(t[0]), values::ToDouble(t[1]));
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
  double k = values::ToDouble(settings.weight);
  py::object scorer = ranking::ChooseScorer(settings.scorer, plan);
  py::list pairs = ranking::FitAndScore(scorer, plan, u.candidates);
  Pairs keyword_scores;
  std::vector<py::object> breakdowns;
  for (std::size_t i = 0; i < n; ++i) {
    py::tuple pair = pairs[i];
    py::object kb = pair[1];
    breakdowns.push_back(kb);
    double evidence = values::ToDouble(kb.attr("entity")) + values::ToDouble(kb.attr("concept")) +
                      values::ToDouble(kb.attr("keyword"));
    if (evidence > 0.0) keyword_scores.emplace_back(i, values::ToDouble(pair[0]));
  }
  std::map<std::size_t, long> semantic_rank;
  std::map<std::size_t, double> semantic_scores;
  if (u.pushed_down) {
    py::dict index_of;  // by (tenant, id): a search over every tenant can hold one id twice
    for (std::size_t i = 0; i < n; ++i) index_of[ranking::RecordKey(u.candidates[i])] = py::int_(i);
    long r = 0;
    for (py::handle rec : u.sem_entries) {
      ++r;
      py::tuple id = ranking::RecordKey(rec);
      if (!index_of.contains(id)) continue;
      std::size_t i = py::cast<std::size_t>(index_of[id]);
      if (!semantic_rank.count(i)) semantic_rank[i] = r;
    }
  } else {
    Pairs sem;
    for (std::size_t i = 0; i < n; ++i) {
      py::object vec = qo::py::AttrOr(u.candidates[i], "embedding", Py_None);
      if (vec.is_none()) continue;
      double c = ranking::Cosine(u.query_vector, vec);
      semantic_scores[i] = c;
      sem.emplace_back(i, c);
    }
    semantic_rank = RankMap(sem);
  }
  std::map<std::size_t, long> keyword_rank = RankMap(keyword_scores);
  py::object label = plan.attr("strategy");
  py::list results;
  std::vector<double> keys;
  for (std::size_t i = 0; i < n; ++i) {
    double total = 0.0;
    auto kr = keyword_rank.find(i);
    auto sr = semantic_rank.find(i);
    if (kr != keyword_rank.end()) total += 1.0 / (k + static_cast<double>(kr->second));
    if (sr != semantic_rank.end()) total += 1.0 / (k + static_cast<double>(sr->second));
    py::object kb = breakdowns[i];
    py::dict fields;
    fields["entity"] = kb.attr("entity");
    fields["concept"] = kb.attr("concept");
    fields["keyword"] = kb.attr("keyword");
    fields["recency"] = kb.attr("recency");
    auto ss = semantic_scores.find(i);
    fields["embedding"] = ss == semantic_scores.end() ? 0.0 : ss->second;
    fields["total"] = total;
    py::dict weights;
    weights["rrf_k"] = k;
    weights["keyword_rank"] = kr == keyword_rank.end() ? 0.0 : static_cast<double>(kr->second);
    weights["semantic_rank"] = sr == semantic_rank.end() ? 0.0 : static_cast<double>(sr->second);
    fields["weights"] = weights;
    results.append(ranking::NewResult(u.candidates[i], total, label, ranking::NewBreakdown(fields)));
    keys.push_back(total);
  }
  py::list kept = ranking::Cut(ranking::SortDescending(results, keys), ranking::EffectiveK(plan));
  if (u.pushed_down) {
    py::handle cosine_scorer = qo::py::Imported(qo::py::ImportName::kCosineScorer);
    py::object cs = cosine_scorer(u.query_vector);
    for (py::handle hit : qo::py::ItemsCopy(kept)) {
      py::object vec = qo::py::AttrOr(hit.attr("entry"), "embedding", Py_None);
      if (vec.is_none()) continue;
      py::setattr(hit.attr("breakdown"), "embedding", cs.attr("score")(vec));
    }
  }
  co_return kept;
}

void Init(py::object self, py::object provider, py::object policy, py::object k) {
  py::handle composite = qo::py::Imported(qo::py::ImportName::kCompositeScorer);
  bool number = (PyLong_Check(k.ptr()) || PyFloat_Check(k.ptr())) && !PyBool_Check(k.ptr());
  if (!number) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "k must be an int (the fusion constant, usually 60), got " + qo::py::TypeName(k));
  }
  double kv = values::ToDouble(k);
  if (!(kv > -1.0) || std::isinf(kv)) {
    qo::py::RaiseBuiltin(PyExc_ValueError,
                         "k must be greater than -1 so that k + rank stays positive for every rank from 1 "
                         "(60 is the usual value), got " + std::string(py::str(py::repr(k))));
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
      "sum of 1 / (k + rank) over the rankings that hold it. Best first, cut to the plan's effective_k.",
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
