// The package `quarlo.observability.utils`: identifier and time helpers, reached through their modules.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindObservabilityUtils(py::module_& m) {
  m.doc() = "Identifier and time helpers: the modules `id_generators` and `time_utils`.";
  py::module_::import("quarlo.observability.utils.id_generators");
  py::module_::import("quarlo.observability.utils.time_utils");
  py::list all;
  all.append("id_generators");
  all.append("time_utils");
  m.attr("__all__") = all;
}

}  // namespace qo::modules
