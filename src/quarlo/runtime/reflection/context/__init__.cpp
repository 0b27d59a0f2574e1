// quarlo.runtime.reflection.context: collecting, building and scoping reflection contexts.
#include "quarlo/runtime/reflection/kit.hpp"

namespace qo::modules {

void BindRuntimeReflectionContext(py::module_& m) {
  namespace kit = qo::mod::runtime::reflection::kit;
  m.doc() = "Collecting, building and scoping reflection contexts.";
  py::list all;
  kit::ReExport(m, all, "quarlo.runtime.reflection.context.collector", {"ContextCollector"});
  kit::ReExport(m, all, "quarlo.runtime.reflection.context.manager", {"InMemoryReflectionContextManager"});
  kit::ReExport(m, all, "quarlo.runtime.reflection.context.scope", {"ContextScope"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
