// quarlo.runtime.hooks: the hook interfaces of the request pipeline.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindRuntimeHooks(py::module_& m) {
  m.doc() = "The hook interfaces of the request pipeline: PipelineHook and StageHook.";
  py::list all;
  qo::py::ReExport(m, all, "quarlo.runtime.hooks.base", {"PipelineHook", "StageHook"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
