// quarlo.memory.strategy: the retrieval strategies under one import.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::mod::memory::strategy::package {

namespace py = pybind11;

// One list passes through every ReExport call and is published at the end, so the call for a new
// strategy has to come before the `__all__` assignment.
void Bind(py::module_& m) {
  m.doc() = "Memory retrieval strategies: keyword, recent, semantic, hybrid, summary and rank fusion.";
  py::list all;
  qo::py::ReExport(m, all, "quarlo.memory.strategy.base", {"MemoryStrategy"});
  qo::py::ReExport(m, all, "quarlo.memory.strategy.keyword", {"KeywordStrategy"});
  qo::py::ReExport(m, all, "quarlo.memory.strategy.recent", {"RecentStrategy"});
  qo::py::ReExport(m, all, "quarlo.memory.strategy.semantic", {"SemanticStrategy"});
  qo::py::ReExport(m, all, "quarlo.memory.strategy.hybrid", {"HybridStrategy"});
  qo::py::ReExport(m, all, "quarlo.memory.strategy.summary", {"SummaryStrategy"});
  qo::py::ReExport(m, all, "quarlo.memory.strategy.rrf", {"RRFStrategy"});
  // The tuple is a snapshot: a name added to `all` after this point would not appear in `__all__`.
  m.attr("__all__") = py::tuple(all);
}

}  // namespace qo::mod::memory::strategy::package

namespace qo::modules {
void BindMemoryStrategy(pybind11::module_& m) { qo::mod::memory::strategy::package::Bind(m); }
}  // namespace qo::modules
