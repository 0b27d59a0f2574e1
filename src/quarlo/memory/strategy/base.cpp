// quarlo.memory.strategy.base: the contracts of memory retrieval: MemoryStrategy (the strategy
// interface), RetrievalRepository (what a strategy reads through) and embed_query.
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::mod::memory::strategy::base {

namespace py = pybind11;

// Both interfaces are built in the same order: make the class, attach its abstract coroutine
// methods, then finish it. A new abstract method goes between the make and finish calls of its
// class.
void Bind(py::module_& m) {
  m.doc() = "The retrieval strategy interface, the repository interface strategies read through, and embed_query.";
  py::object strategy = qo::py::MakeAbstractClass(
      m, "MemoryStrategy",
      "A retrieval strategy: turns a MemoryPlan and a MemoryPolicy into ranked RetrievalResults, reading only "
      "through the repository handed to each call. Holds no storage, so one instance serves any tenant.");
  qo::py::AbstractAsyncMethod(strategy, "retrieve", "self, plan, policy, repository",
                              "The hits for `plan` under `policy`, best first, read through `repository`.");
  qo::py::FinishAbstractClass(strategy);
  // Strategies reach a repository by attribute name, so the method names and argument order given
  // here are the real contract. KeywordStrategy, for one, calls find(plan, policy) with positional
  // arguments.
  py::object repo = qo::py::MakeAbstractClass(
      m, "RetrievalRepository",
      "The structural interface strategies read through: any object with async find(plan, policy) and "
      "search_semantic(embedding, plan, policy) serves; nothing needs to derive from this class. An optional "
      "find_candidates(plan, policy) is used by the keyword strategy when present.");
  // KeywordStrategy reads a None from find as no records and answers with an empty list.
  qo::py::AbstractAsyncMethod(repo, "find", "self, plan, policy",
                              "Every record the plan and policy select (tenant, user, types, time bounds), unranked.");
  qo::py::AbstractAsyncMethod(repo, "search_semantic", "self, embedding, plan, policy",
                              "The records nearest `embedding` when the store can search by similarity for this "
                              "plan and policy, else None.");
  qo::py::FinishAbstractClass(repo);
  // The function lives in quarlo.memory.text and is only bound here under the same name. It must
  // stay bound as long as `__all__` lists it, or a star import of this module raises
  // AttributeError.
  qo::py::ImportNames(m, "quarlo.memory.text", {"embed_query"});
  m.attr("__all__") = py::make_tuple("MemoryStrategy", "RetrievalRepository", "embed_query");
}

}  // namespace qo::mod::memory::strategy::base

namespace qo::modules {
void BindMemoryStrategyBase(pybind11::module_& m) { qo::mod::memory::strategy::base::Bind(m); }
}  // namespace qo::modules
