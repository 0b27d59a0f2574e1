// quarlo.runtime.stages: the stage contract; the built-in stages are reached through their own modules.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindRuntimeStages(py::module_& m) {
  m.doc() = "The stage contract of the request pipeline; the built-in stages live in their own modules.";
  py::module_ base = py::module_::import("quarlo.runtime.stages.base");
  py::list all;
  for (const char* name : {"Stage", "StageResult", "StageStatus"}) {
    m.attr(name) = base.attr(name);
    all.append(name);
  }
  m.attr("__all__") = all;
}

}  // namespace qo::modules
