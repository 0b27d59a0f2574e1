// The package `quarlo.observability.utils`: identifier and time helpers, reached through their modules.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindObservabilityUtils(py::module_& m) {
  m.doc() = "Identifier and time helpers: the modules `id_generators` and `time_utils`.";
  qo::py::ImportModule("quarlo.observability.utils.id_generators");
  qo::py::ImportModule("quarlo.observability.utils.time_utils");
  py::list all;
  all.append("id_generators");
  all.append("time_utils");
  m.attr("__all__") = all;
}

}  // namespace qo::modules
