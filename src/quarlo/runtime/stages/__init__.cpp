// quarlo.runtime.stages: the stage contract; the built-in stages are reached through their own modules.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindRuntimeStages(py::module_& m) {
  m.doc() = "The stage contract of the request pipeline; the built-in stages live in their own modules.";
  py::list all;
  qo::py::ReExport(m, all, "quarlo.runtime.stages.base", {"Stage", "StageResult", "StageStatus"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
