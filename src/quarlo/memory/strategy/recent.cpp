// quarlo.memory.strategy.recent: RecentStrategy, the plan's records newest first with a score that
// falls in equal steps by rank.
#include <algorithm>

#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"
#include "quarlo/memory/strategy/ranking.hpp"
#include "bridge/names.hpp"

namespace qo::mod::memory::strategy::recent {

namespace py = pybind11;
namespace ranking = ::qo::mod::memory::strategy::ranking;

// Ranks whatever the repository's find returns by age alone, using no query text and no scorer.
// Retrieve awaits find, sorts through NewestFirst, gives each record a score from its position,
// and cuts last. Bind publishes this as the retrieve method of a class built on the imported
// strategy base.
qo::py::Task<py::object> Retrieve(py::object, py::object plan, py::object policy, py::object repository) {
  py::object call = repository.attr("find")(plan, policy);
  py::object found = co_await qo::py::MaybeAwait(std::move(call));
  py::list entries = found.is_none() ? py::list() : qo::py::Steal<py::list>(PySequence_List(found.ptr()));
  py::list sorted = ranking::NewestFirst(entries);
  // Counts the records before the cut, so top_k does not change a score. The floor of 1 keeps the
  // divisor above zero for an empty list.
  double n = static_cast<double>(std::max<std::size_t>(py::len(sorted), 1));
  py::object label = plan.attr("strategy");
  py::list results;
  std::size_t i = 0;
  for (py::handle e : sorted) {
    // Four records score 1.0, 0.75, 0.5 and 0.25, so even the oldest stays above zero. Records
    // with equal times still get different scores.
    double score = 1.0 - static_cast<double>(i++) / n;
    py::dict fields;
    fields["recency"] = score;
    fields["total"] = score;
    results.append(ranking::NewResult(e, score, label, ranking::NewBreakdown(fields)));
  }
  // The limit here is top_k, not the effective_k that KeptCount reads; None keeps every hit.
  co_return ranking::Cut(results, plan.attr("top_k"));
}

void Bind(py::module_& m) {
  m.doc() = "The recent retrieval strategy: newest records first, scored by rank.";
  py::object base = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kMemoryStrategy));
  py::dict ns;
  // Empty slots, since the strategy holds no state and Retrieve ignores its self argument.
  ns["__slots__"] = py::tuple();
  py::object cls = qo::py::MakePlainClass(
      m, "RecentStrategy", py::make_tuple(base), ns,
      "Every record find selects, newest first (stable among equal times); the i-th of n scores 1 - i/n. Cut to "
      "the plan's top_k.");
  qo::py::DefAsync(cls, "retrieve", &Retrieve, "self, plan, policy, repository",
                   "The plan's records newest first, cut to plan.top_k.");
  qo::py::FinishAbstractClass(cls);
  m.attr("__all__") = py::make_tuple("RecentStrategy");
}

}  // namespace qo::mod::memory::strategy::recent

namespace qo::modules {
void BindMemoryStrategyRecent(pybind11::module_& m) { qo::mod::memory::strategy::recent::Bind(m); }
}  // namespace qo::modules
