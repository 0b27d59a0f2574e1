// quarlo.capabilities.result: the outcome of a resolution.
#include "quarlo/capabilities/entries.hpp"

namespace qo::mod::capabilities::result {
namespace py = pybind11;

struct Result {
  py::object implementation;
  py::object capability;
  py::object metadata;
};

}  // namespace qo::mod::capabilities::result

namespace qo::modules {

void BindCapabilitiesResult(py::module_& m) {
  using qo::mod::capabilities::result::Result;
  m.doc() = "The outcome of a capability resolution.";
  qo::py::Record<Result> rec(m, "CapabilityResult",
                             "A resolution's outcome: the selected entry (the registry's own), the capability's "
                             "descriptor and metadata with \"resolution_time_ms\" and \"strategy\".");
  rec.field("implementation", &Result::implementation)
      .field("capability", &Result::capability)
      .field("metadata", &Result::metadata, qo::py::kNewDict);
  rec.cls().def_property_readonly(
      "name", [](const Result& r) -> py::object { return r.capability.attr("name"); }, "The capability's name.");
  rec.cls().def_property_readonly(
      "implementation_name", [](const Result& r) -> py::object { return r.implementation.attr("name"); },
      "The selected entry's name.");
  rec.cls().def_property_readonly(
      "provider", [](const Result& r) -> py::object { return r.implementation.attr("implementation"); },
      "The implementation object the selected entry holds.");
  m.attr("__all__") = py::list(py::make_tuple("CapabilityResult"));
}

}  // namespace qo::modules
