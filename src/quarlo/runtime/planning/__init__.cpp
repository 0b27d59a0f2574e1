// quarlo.runtime.planning: the planning packages of the runtime (query and retrieval planning for
// retrieval-augmented generation, the RAG planning runtime). The package itself exports nothing.
#include "bridge/bridge.hpp"

namespace qo::mod::runtime::planning::package {
namespace {
void Bind(pybind11::module_& m) {
  m.doc() = "Planning for the runtime: the query and retrieval planning packages and the RAG planning runtime.";
  m.attr("__all__") = pybind11::list();
}
}  // namespace
}  // namespace qo::mod::runtime::planning::package

namespace qo::modules {
void BindRuntimePlanning(pybind11::module_& m) { qo::mod::runtime::planning::package::Bind(m); }
}  // namespace qo::modules
