// quarlo.interfaces.ai.tool: publishes `Tool`, the tool interface of `quarlo.tools.base`, as it is.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindInterfacesAiTool(py::module_& m) {
  m.doc() = "`Tool`, the tool interface of `quarlo.tools.base`.";
  qo::py::ImportNames(m, "quarlo.tools.base", {"Tool"});
  qo::py::SetExports(m, {"Tool"});
}

}  // namespace qo::modules
