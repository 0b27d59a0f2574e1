// quarlo.organization.context.types: ContextEntry, one keyed context value.
#include "bridge/bridge.hpp"
#include "bridge/record_fields.hpp"

namespace qo::mod::organization::context::types {
namespace py = pybind11;
// Carries one context value under a text key, with metadata beside it, and exposes the struct to
// Python as a record. A ContextEntry made without a value holds None, and one made without
// metadata gets a new dict instead of sharing one.
struct ContextEntry {
  std::string key;
  py::object value;
  qo::py::CoercedLazyDict metadata;
};
}  // namespace qo::mod::organization::context::types

namespace qo::modules {

void BindOrganizationContextTypes(py::module_& m) {
  using qo::mod::organization::context::types::ContextEntry;
  m.doc() = "ContextEntry: One keyed context value.";
  qo::py::Record<ContextEntry>(m, "ContextEntry", "One keyed context value.")
      .untracked_while_atomic()
      .field("key", &ContextEntry::key, std::string())
      .field("value", &ContextEntry::value, qo::py::kNone)
      .field("metadata", &ContextEntry::metadata, qo::py::kNewDict);
}

}  // namespace qo::modules
