// quarlo.errors: the error hierarchy.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindErrors(py::module_& m) {
  m.attr("QuarloError") = py::module_::import("quarlo.errors.base").attr("QuarloError");
  m.attr("MiddlewareError") = py::module_::import("quarlo.errors.middleware").attr("MiddlewareError");
}

}  // namespace qo::modules
