// quarlo.runtime.interceptors: the interceptor interface of the request pipeline.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindRuntimeInterceptors(py::module_& m) {
  m.doc() = "The interceptor interface of the request pipeline.";
  m.attr("Interceptor") = py::module_::import("quarlo.runtime.interceptors.base").attr("Interceptor");
  m.attr("__all__") = py::list(py::make_tuple("Interceptor"));
}

}  // namespace qo::modules
