// The top package `quarlo`.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindQuarlo(py::module_& m) {
  m.doc() = "quarlo: building blocks for applications around large language models, in compiled C++.";
  std::string version = "0.0.0+unknown";
  try {
    version = py::module_::import("importlib.metadata").attr("version")("quarlo").cast<std::string>();
  } catch (py::error_already_set& e) {
    qo::py::RethrowUnlessOrdinary();
  }
  m.attr("__version__") = version;
}

}  // namespace qo::modules
