// The package `quarlo.interfaces.infrastructure`: the interfaces of infrastructure services, one
// module per service; it loads all six and publishes the modules, not their classes.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindInterfacesInfrastructure(py::module_& m) {
  m.doc() = "Interfaces of infrastructure services, one module per service: cache, health, queue, search_engine, "
            "storage, vector_store.";
  py::list all;
  for (const char* name : {"cache", "health", "queue", "search_engine", "storage", "vector_store"}) {
    m.attr(name) = qo::py::LoadModule((std::string("quarlo.interfaces.infrastructure.") + name).c_str());
    all.append(name);
  }
  m.attr("__all__") = all;
}

}  // namespace qo::modules
