// quarlo.memory.strategy.keyword: KeywordStrategy, the default ranking of memory search: composite
// keyword scoring (with the tenant's learned weights when the plan carries them) over every
// candidate, best first, cut to the plan's effective_k, light candidates hydrated only when kept.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <numeric>
#include <utility>
#include <vector>

#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/numbers.hpp"
#include "bridge/overrides.hpp"
#include "quarlo/memory/backend/sqlite.hpp"
#include "quarlo/memory/scoring.hpp"
#include "quarlo/memory/state.hpp"
#include "quarlo/memory/strategy/pushdown.hpp"
#include "quarlo/memory/strategy/ranking.hpp"

namespace qo::mod::memory::strategy::keyword {

namespace py = pybind11;
namespace ranking = ::qo::mod::memory::strategy::ranking;
namespace pushdown = ::qo::mod::memory::strategy::pushdown;
namespace sqlite = ::qo::mod::memory::backend::sqlite;
namespace scoring = ::qo::mod::memory::scoring;
namespace mstate = ::qo::mod::memory::state;

// The strategy's composite scorer (callers may replace it).
struct KeywordState {
  py::object scorer;
};

// Best first, the older record first among equal scores: the candidates' indices in rank order.
std::vector<std::size_t> BestFirst(const std::vector<double>& scores, const std::vector<std::int64_t>& times) {
  std::vector<std::size_t> order(scores.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (-scores[a] != -scores[b]) return -scores[a] < -scores[b];
    return times[a] < times[b];
  });
  return order;
}

// A kept hit as answered: the hit of a light candidate is made anew on its hydrated record.
py::object Kept(py::object hit) {
  py::handle cls = qo::py::Imported(qo::py::ImportName::kRetrievalResult);
  py::object entry = hit.attr(qo::py::Name("entry"));
  py::object hydrate = qo::py::AttrOr(entry, "_hydrate", Py_None);
  if (hydrate.is_none()) return hit;
  py::object record = hydrate();
  return cls(record, hit.attr(qo::py::Name("score")), hit.attr(qo::py::Name("strategy")), hit.attr(qo::py::Name("breakdown")), hit.attr(qo::py::Name("metadata")));
}

// Best first, the older record first among equal scores, cut to the plan's effective_k; light
// candidates hydrated only when kept. `make_hit(i)` makes the hit of candidate i.
template <class MakeHit>
py::list SortAndCut(py::handle plan, const std::vector<double>& scores,
                    const std::vector<std::int64_t>& times, MakeHit make_hit) {
  std::vector<std::size_t> order = BestFirst(scores, times);
  std::size_t keep = ranking::KeptCount(plan, order.size());
  py::list out;
  for (std::size_t j = 0; j < keep; ++j) out.append(Kept(make_hit(order[j])));
  return out;
}

py::list RankLexical(py::handle own_scorer, py::handle plan, py::object found) {
  if (found.is_none()) return py::list();
  py::list candidates = qo::py::Steal<py::list>(PySequence_List(found.ptr()));
  if (py::len(candidates) == 0) return py::list();
  py::object scorer = ranking::ChooseScorer(own_scorer, plan);
  py::list pairs = ranking::FitAndScore(scorer, plan, candidates);
  py::object label = plan.attr(qo::py::Name("strategy"));
  std::size_t n = py::len(candidates);
  std::vector<double> scores(n);
  std::vector<std::int64_t> times(n);
  py::list results;
  for (std::size_t i = 0; i < n; ++i) {
    py::tuple pair = pairs[i];
    scores[i] = *qo::py::ReadNumber(pair[0], "scorer's total", qo::py::kAsReal);
    times[i] = ranking::TimeKey(candidates[i]);
    results.append(ranking::NewResult(candidates[i], scores[i], label, pair[1]));
  }
  return SortAndCut(plan, scores, times, [&](std::size_t i) { return py::object(results[i]); });
}


// RankLexical for the built-in composite scorer, which gives the same hits without holding the
// event loop: the scoring runs a slice at a time (keyword statistics fitted on a worker thread),
// and only the kept hits get their breakdown and result.
qo::py::Task<py::object> RankLexicalSliced(py::object scorer, py::object plan, py::list candidates) {
  // The read that made the candidates may have used up its slice of this loop step: the scoring
  // starts on a step of its own.
  co_await qo::py::Sleep(0.0);
  scoring::ScoredList scored = co_await scoring::FitAndScoreSliced(scorer, plan, candidates);
  py::object label = plan.attr(qo::py::Name("strategy"));
  std::size_t n = py::len(candidates);
  std::vector<double> scores(n);
  std::vector<std::int64_t> times(n);
  qo::py::LoopSlicer slicer;
  for (std::size_t i = 0; i < n; ++i) {
    scores[i] = scored.scores[i].total;
    times[i] = ranking::TimeKey(candidates[i]);
    co_await slicer.Pass();
  }
  // A long list is sorted on a worker thread; the kept hits are made (and hydrated) a slice at a time.
  std::vector<std::size_t> order;
  if (n < ranking::kInlineSort) {
    order = BestFirst(scores, times);
  } else {
    auto keys = std::make_shared<std::pair<std::vector<double>, std::vector<std::int64_t>>>(scores, times);
    auto sort = [keys]() { return BestFirst(keys->first, keys->second); };
    std::vector<std::size_t> sorted = co_await qo::py::ToThreadCancellable(sort);
    order = std::move(sorted);
  }
  std::size_t keep = ranking::KeptCount(plan, n);
  py::list out;
  scoring::FloatReuse floats;
  for (std::size_t j = 0; j < keep; ++j) {
    std::size_t i = order[j];
    py::tuple pair = scoring::PairOf(scored, i, floats);
    out.append(Kept(ranking::NewResult(candidates[i], scores[i], label, pair[1])));
    co_await slicer.Pass();
  }
  std::vector<double>().swap(scores);
  std::vector<std::int64_t>().swap(times);
  std::vector<std::size_t>().swap(order);
  decltype(scored.scores)().swap(scored.scores);
  // The candidates nobody else holds are freed a slice at a time too; the rows a store's light
  // candidates hydrate from (many small blocks each) are let go on a worker thread.
  py::handle candidate_cls = qo::py::Imported(qo::py::ImportName::kScoringCandidate);
  auto held = std::make_shared<std::vector<std::shared_ptr<void>>>();
  for (Py_ssize_t left = PyList_GET_SIZE(candidates.ptr()); left > 0; left = PyList_GET_SIZE(candidates.ptr())) {
    Py_ssize_t from = std::max<Py_ssize_t>(left - 8, 0);
    for (Py_ssize_t i = from; i < left && i < PyList_GET_SIZE(candidates.ptr()); ++i) {
      py::object candidate = qo::py::Borrow(PyList_GET_ITEM(candidates.ptr(), i));
      PyObject* c = candidate.ptr();
      if (reinterpret_cast<PyObject*>(Py_TYPE(c)) != candidate_cls.ptr()) continue;
      py::object hydrate = qo::py::AttrOr(c, "_hydrate", Py_None);
      std::shared_ptr<void> rows = sqlite::HeldRowOf(hydrate);
      if (rows && (held->empty() || held->back() != rows)) held->push_back(std::move(rows));
    }
    if (PyList_SetSlice(candidates.ptr(), from, left, nullptr) < 0) throw py::error_already_set();
    co_await slicer.Pass();
  }
  // What the caller does with the hits starts on a loop step of its own.
  if (held->empty()) {
    co_await qo::py::Sleep(0.0);
  } else {
    auto free_held = [held]() { held->clear(); };
    co_await qo::py::ToThread(free_held);
  }
  co_return out;
}

qo::py::Task<py::object> Retrieve(py::object self, py::object plan, py::object policy, py::object repository) {
  py::handle own_class = qo::py::Imported(qo::py::ImportName::kKeywordStrategy);
  py::object own_scorer = mstate::Of<KeywordState>(self).scorer;
  py::object store = pushdown::ServingRepository(self, own_class, repository);
  if (!store.is_none()) {
    // The built-in SQLite store ranks the whole tenant itself unless something needs this path.
    pushdown::Settings settings{own_scorer, py::none(), py::none()};
    py::object served = co_await pushdown::Keyword(settings, plan, policy, store);
    if (!served.is_none()) co_return served;
  }
  // find_candidates stands for find only where the repository's class gives both (or inherits find):
  // a subclass that overrides find alone is read through its find.
  py::object find_candidates = qo::py::OptionalOperationFits(repository, "find_candidates", {"find"})
                                   ? qo::py::AttrOr(repository, "find_candidates", Py_None)
                                   : py::object(py::none());
  py::object call = find_candidates.is_none() ? repository.attr(qo::py::Name("find"))(plan, policy) : find_candidates(plan, policy);
  py::object found = co_await qo::py::MaybeAwait(std::move(call));
  if (!found.is_none()) {
    py::object scorer = ranking::ChooseScorer(own_scorer, plan);
    if (scoring::IsBuiltinComposite(scorer)) {
      // The ranking empties the list as it goes: a list nothing else holds is taken as it is (a
      // copy, and freeing the original, would each walk every candidate in one loop step).
      py::list candidates;
      if (PyList_CheckExact(found.ptr()) && Py_REFCNT(found.ptr()) == 1) {
        candidates = py::reinterpret_steal<py::list>(found.release());
      } else {
        candidates = qo::py::Steal<py::list>(PySequence_List(found.ptr()));
      }
      found = py::none();
      if (py::len(candidates) == 0) co_return py::list();
      py::object ranked = co_await RankLexicalSliced(scorer, plan, std::move(candidates));
      co_return ranked;
    }
  }
  co_return RankLexical(own_scorer, plan, std::move(found));
}

void Bind(py::module_& m) {
  m.doc() = "The keyword retrieval strategy: composite keyword scoring over the plan's candidates.";
  py::object base = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kMemoryStrategy));
  py::object cls = qo::py::MakeStateClass<KeywordState, &KeywordState::scorer>(
      m, "KeywordStrategy",
      "Ranks every candidate of the plan and policy by the composite memory score (entity, concept, keyword and "
      "recency signals with importance), best first with the older record first among equal scores, and keeps "
      "the plan's effective_k. Learned weights in plan.metadata['scoring_policy'] replace `policy` for that call. "
      "Uses the repository's find_candidates when its class gives it at least as deep as find (else find: a "
      "repository without it, or a subclass that overrides find alone) and hydrates only the kept hits.",
      py::make_tuple(base));
  qo::py::DefEagerFunction(
      cls, "__init__", py::cpp_function([](py::object self, py::object policy) {
        py::handle composite = qo::py::Imported(qo::py::ImportName::kCompositeScorer);
        KeywordState st;
        st.scorer = composite(policy);
        qo::py::InitState(self, std::move(st));
      }),
      "self, policy=None", "`policy`: a ScoringPolicy, or None for the default weights.");
  mstate::Assignable(cls, "_scorer", &KeywordState::scorer,
                     "The CompositeScorer of every call without learned weights (callers may replace it).");
  qo::py::DefAsync(cls, "retrieve", &Retrieve, "self, plan, policy, repository",
                   "The plan's candidates scored, sorted and cut to plan.effective_k.");
  qo::py::FinishAbstractClass(cls);
  m.attr(qo::py::Name("__all__")) = py::make_tuple("KeywordStrategy");
}

}  // namespace qo::mod::memory::strategy::keyword

namespace qo::modules {
void BindMemoryStrategyKeyword(pybind11::module_& m) { qo::mod::memory::strategy::keyword::Bind(m); }
}  // namespace qo::modules
