// quarlo.runtime.interceptors: the interceptor interface of the request pipeline.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindRuntimeInterceptors(py::module_& m) {
  m.doc() = "The interceptor interface of the request pipeline.";
  qo::py::ImportNames(m, "quarlo.runtime.interceptors.base", {"Interceptor"});
  m.attr("__all__") = py::list(py::make_tuple("Interceptor"));
}

}  // namespace qo::modules
