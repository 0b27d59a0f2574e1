// quarlo.foundation.lifecycle: the foundation component base and its states.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindFoundationLifecycle(py::module_& m) {
  m.doc() = "The abstract base of long-lived foundation components and its states.";
  qo::py::ImportNames(m, "quarlo.foundation.lifecycle.component", {"FoundationComponent", "FoundationComponentState"});
  m.attr("__all__") = py::list(py::make_tuple("FoundationComponent", "FoundationComponentState"));
}

}  // namespace qo::modules
