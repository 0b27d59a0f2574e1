// quarlo.middleware: the middleware interface, the pipeline and the area's error.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindMiddleware(py::module_& m) {
  m.doc() = "Middleware chains: the Middleware interface, MiddlewarePipeline and MiddlewareError.";
  qo::py::ImportNames(m, "quarlo.middleware.base", {"Middleware"});
  qo::py::ImportNames(m, "quarlo.errors.middleware", {"MiddlewareError"});
  qo::py::ImportNames(m, "quarlo.middleware.pipeline", {"MiddlewarePipeline"});
  m.attr("__all__") = py::list(py::make_tuple("Middleware", "MiddlewareError", "MiddlewarePipeline"));
}

}  // namespace qo::modules
