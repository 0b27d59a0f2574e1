// quarlo.middleware: the middleware interface, the pipeline and the area's error.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindMiddleware(py::module_& m) {
  m.doc() = "Middleware chains: the Middleware interface, MiddlewarePipeline and MiddlewareError.";
  m.attr("Middleware") = py::module_::import("quarlo.middleware.base").attr("Middleware");
  m.attr("MiddlewareError") = py::module_::import("quarlo.errors.middleware").attr("MiddlewareError");
  m.attr("MiddlewarePipeline") = py::module_::import("quarlo.middleware.pipeline").attr("MiddlewarePipeline");
  m.attr("__all__") = py::list(py::make_tuple("Middleware", "MiddlewareError", "MiddlewarePipeline"));
}

}  // namespace qo::modules
