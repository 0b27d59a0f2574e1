// quarlo.memory.strategy: the retrieval strategies under one import.
#include "bridge/bridge.hpp"

namespace qo::mod::memory::strategy::package {

namespace py = pybind11;

void Bind(py::module_& m) {
  m.doc() = "Memory retrieval strategies: keyword, recent, semantic, hybrid, summary and rank fusion.";
  const char* sources[][2] = {{"base", "MemoryStrategy"},     {"keyword", "KeywordStrategy"},
                              {"recent", "RecentStrategy"},   {"semantic", "SemanticStrategy"},
                              {"hybrid", "HybridStrategy"},   {"summary", "SummaryStrategy"},
                              {"rrf", "RRFStrategy"}};
  py::list all;
  for (auto& s : sources) {
    std::string module = std::string("quarlo.memory.strategy.") + s[0];
    m.attr(s[1]) = py::module_::import(module.c_str()).attr(s[1]);
    all.append(s[1]);
  }
  m.attr("__all__") = py::tuple(all);
}

}  // namespace qo::mod::memory::strategy::package

namespace qo::modules {
void BindMemoryStrategy(pybind11::module_& m) { qo::mod::memory::strategy::package::Bind(m); }
}  // namespace qo::modules
