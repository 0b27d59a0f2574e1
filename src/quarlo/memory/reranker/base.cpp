// quarlo.memory.reranker.base: MemoryReranker, the interface of every memory reranker.
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"

namespace qo::mod::memory::reranker::base {

namespace py = pybind11;

namespace {

void Bind(py::module_& m) {
  m.doc() = "The memory reranker interface.";
  // The class is built in three steps: create it, declare its abstract methods, finish it. Declare
  // a further abstract method before the FinishAbstractClass call.
  py::object cls = qo::py::MakeAbstractClass(
      m, "MemoryReranker",
      "Reorders memory search hits: rerank(query, results) gives every hit a new score and breakdown in place and "
      "returns the same list, sorted stably by descending score, the older record first among equal scores.");
  qo::py::AbstractAsyncMethod(cls, "rerank", "self, query, results",
                              "The hits `results` (a list of RetrievalResult) reranked for the query text `query`.");
  qo::py::FinishAbstractClass(cls);
  // The name is wrapped in a tuple first because a list made straight from a string would hold its
  // single characters.
  m.attr("__all__") = py::list(py::make_tuple("MemoryReranker"));
}

}  // namespace

}  // namespace qo::mod::memory::reranker::base

namespace qo::modules {
void BindMemoryRerankerBase(pybind11::module_& m) { qo::mod::memory::reranker::base::Bind(m); }
}  // namespace qo::modules
