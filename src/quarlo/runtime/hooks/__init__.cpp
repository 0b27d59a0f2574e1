// quarlo.runtime.hooks: the hook interfaces of the request pipeline.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindRuntimeHooks(py::module_& m) {
  m.doc() = "The hook interfaces of the request pipeline: PipelineHook and StageHook.";
  py::module_ base = py::module_::import("quarlo.runtime.hooks.base");
  py::list all;
  for (const char* name : {"PipelineHook", "StageHook"}) {
    m.attr(name) = base.attr(name);
    all.append(name);
  }
  m.attr("__all__") = all;
}

}  // namespace qo::modules
