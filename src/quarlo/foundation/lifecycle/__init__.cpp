// quarlo.foundation.lifecycle: the foundation component base and its states.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindFoundationLifecycle(py::module_& m) {
  m.doc() = "The abstract base of long-lived foundation components and its states.";
  py::module_ component = py::module_::import("quarlo.foundation.lifecycle.component");
  m.attr("FoundationComponent") = component.attr("FoundationComponent");
  m.attr("FoundationComponentState") = component.attr("FoundationComponentState");
  m.attr("__all__") = py::list(py::make_tuple("FoundationComponent", "FoundationComponentState"));
}

}  // namespace qo::modules
