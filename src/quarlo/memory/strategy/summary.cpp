// quarlo.memory.strategy.summary: SummaryStrategy, the plan's summary records newest first at full
// score, handing over to a keyword strategy when there is none.
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "quarlo/memory/state.hpp"
#include "quarlo/memory/strategy/ranking.hpp"

namespace qo::mod::memory::strategy::summary {

namespace py = pybind11;
namespace ranking = ::qo::mod::memory::strategy::ranking;
namespace mstate = ::qo::mod::memory::state;

// The keyword strategy answering when there is no summary (the strategy's own).
struct SummaryState {
  // Built once per instance in `__init__` and called through its Python `retrieve`, with the same
  // arguments the caller gave.
  py::object fallback;
};

// Builds a new policy and leaves the caller's untouched, because Retrieve still needs the original
// for the fallback. Only the allowed types differ among the fields passed; a policy field not
// named here takes the class's default.
py::object SummaryPolicy(py::handle policy) {
  py::handle cls = qo::py::Imported(qo::py::ImportName::kMemoryPolicy);
  py::handle type = qo::py::Imported(qo::py::ImportName::kMemoryType);
  py::list allowed;
  allowed.append(type.attr("SUMMARY"));
  return cls(py::arg("allowed_types") = allowed, py::arg("tenant") = policy.attr("tenant"),
             py::arg("max_age") = policy.attr("max_age"), py::arg("top_k") = policy.attr("top_k"),
             py::arg("user") = policy.attr("user"));
}

qo::py::Task<py::object> Retrieve(py::object self, py::object plan, py::object policy, py::object repository) {
  py::object fallback = mstate::Of<SummaryState>(self).fallback;
  py::object summary_policy = SummaryPolicy(policy);
  py::object call = repository.attr("find")(plan, summary_policy);
  py::object found = co_await qo::py::MaybeAwait(std::move(call));
  // None and an empty answer are treated alike. The answer must have a length, so a bare generator
  // would raise here.
  if (found.is_none() || py::len(found) == 0) {
    // Gets the caller's policy, not `summary_policy`: with the narrowed one the keyword strategy
    // would be asked for summaries again, which were just found to be absent.
    py::object inner = fallback.attr("retrieve")(plan, policy, repository);
    py::object results = co_await qo::py::Await(std::move(inner));
    co_return results;
  }
  // A separate list, so that sorting works on a copy and `found` changes only in the explicit
  // write-back below.
  py::list entries = qo::py::Steal<py::list>(PySequence_List(found.ptr()));
  py::list sorted = ranking::NewestFirst(entries);
  // Only a real list is written back; a tuple or other sequence stays as it was. The slice from 0
  // to PY_SSIZE_T_MAX covers the whole list, so its content is replaced while the list object
  // stays the same.
  if (PyList_Check(found.ptr())) {
    // The repository's list is reordered in place, as the callers of this strategy expect.
    if (PyList_SetSlice(found.ptr(), 0, PY_SSIZE_T_MAX, sorted.ptr()) != 0) throw py::error_already_set();
  }
  py::object label = plan.attr("strategy");
  py::list results;
  for (py::handle e : sorted) {
    py::dict fields;
    // All summaries score the same, so their recency shows only in the order of the results.
    // Sorting them later by score alone would carry no information about age.
    fields["total"] = 1.0;
    results.append(ranking::NewResult(e, 1.0, label, ranking::NewBreakdown(fields)));
  }
  // The cut comes after the sort, so the newest summaries are the ones kept. It follows the plan's
  // top_k; the policy's top_k went to find.
  co_return ranking::Cut(results, plan.attr("top_k"));
}

void Bind(py::module_& m) {
  m.doc() = "The summary retrieval strategy: summaries first, keyword ranking when there is none.";
  py::object base = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kMemoryStrategy));
  py::object cls = qo::py::MakeStateClass<SummaryState, &SummaryState::fallback>(
      m, "SummaryStrategy",
      "Asks find for summary records only (the caller's tenant, user, max_age and top_k kept) and returns them "
      "newest first, each scored 1.0, cut to the plan's top_k. When there is none, returns what its own "
      "KeywordStrategy gives for the caller's policy, unchanged.",
      py::make_tuple(base));
  qo::py::DefEagerFunction(
      cls, "__init__", py::cpp_function([](py::object self) {
        // Looked up when an instance is made, not when the module is bound, so binding this module
        // doesn't need the keyword strategy's class yet.
        py::handle keyword = qo::py::Imported(qo::py::ImportName::kKeywordStrategy);
        SummaryState st;
        st.fallback = keyword();
        qo::py::InitState(self, std::move(st));
      }),
      "self", nullptr);
  mstate::Field(cls, "_fallback", &SummaryState::fallback, "The KeywordStrategy that answers when there is no summary.");
  qo::py::DefAsync(cls, "retrieve", &Retrieve, "self, plan, policy, repository",
                   "The plan's summaries newest first, or the keyword strategy's answer when there is none.");
  qo::py::FinishAbstractClass(cls);
  m.attr("__all__") = py::make_tuple("SummaryStrategy");
}

}  // namespace qo::mod::memory::strategy::summary

namespace qo::modules {
void BindMemoryStrategySummary(pybind11::module_& m) { qo::mod::memory::strategy::summary::Bind(m); }
}  // namespace qo::modules
