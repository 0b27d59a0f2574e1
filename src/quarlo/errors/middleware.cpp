// quarlo.errors.middleware: the error of the middleware area.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindErrorsMiddleware(py::module_& m) {
  py::object root = py::module_::import("quarlo.errors.base").attr("QuarloError");
  qo::py::DefineException(m, "MiddlewareError", root, "A failure of the middleware area.");
}

}  // namespace qo::modules
