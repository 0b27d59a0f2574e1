// The top package `quarlo`.
#include "bridge/bridge.hpp"
#include "quarlo_version.hpp"

namespace qo::modules {

void BindQuarlo(py::module_& m) {
  m.doc() = "quarlo: building blocks for applications around large language models, in compiled C++.";
  m.attr("__version__") = QUARLO_VERSION;
}

}  // namespace qo::modules
