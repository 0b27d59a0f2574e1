// The package `quarlo.interfaces`: the published interfaces. This build holds its `rag` package only.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindInterfaces(py::module_& m) {
  m.doc() = "Published interfaces; the RAG retrieval contracts live in the package `rag`.";
  m.attr("__all__") = py::list();
}

}  // namespace qo::modules
