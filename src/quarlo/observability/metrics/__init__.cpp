// The package `quarlo.observability.metrics`: the metric modules and the default bucket bounds.
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"

namespace qo::modules {

void BindObservabilityMetrics(py::module_& m) {
  m.doc() = "Metric modules: `base`, `counters`, `gauges`, `histograms`, `point`; and `DEFAULT_BUCKET_BOUNDS`.";
  py::list all;
  all.append("DEFAULT_BUCKET_BOUNDS");
  // Each module is loaded under its full dotted name, so "base" becomes
  // "quarlo.observability.metrics.base", while the short name goes into the export list. That list
  // ends with six entries, DEFAULT_BUCKET_BOUNDS first.
  for (const char* name : {"base", "counters", "gauges", "histograms", "point"}) {
    qo::py::LoadModule((std::string("quarlo.observability.metrics.") + name).c_str());
    all.append(name);
  }
  m.attr("DEFAULT_BUCKET_BOUNDS") =
      py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kDEFAULTBUCKETBOUNDS));
  m.attr("__all__") = all;
}

}  // namespace qo::modules
