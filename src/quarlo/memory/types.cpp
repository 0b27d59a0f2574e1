// quarlo.memory.types: MemoryType (twelve kinds of memory) and LifecycleState (six record states).
#include "quarlo/memory/types.hpp"

#include "bridge/bridge.hpp"
#include "bridge/names.hpp"

namespace qo::mod::memory::types {

// Binding creates both enumerations on the module object, and the accessors fetch the classes back
// through the bridge's import table instead of keeping a pointer of their own. They return a
// py::handle, which owns no reference, so a caller that needs to own the class must take a
// reference itself.
py::handle MemoryTypeClass() { return qo::py::Imported(qo::py::ImportName::kMemoryType); }
py::handle LifecycleStateClass() { return qo::py::Imported(qo::py::ImportName::kLifecycleState); }

void Bind(py::module_& m) {
  m.doc() = "The memory type and memory lifecycle state enumerations.";
  // Each pair is the Python member name and its text value. MemoryType.FACT equals "fact", so
  // changing a value changes which plain strings compare equal to the member.
  py::object memory_type = qo::py::MakeEnumClass(
      m, "MemoryType",
      {{"FACT", "fact"},
       {"PREFERENCE", "preference"},
       {"SUMMARY", "summary"},
       {"EVENT", "event"},
       {"PROCEDURE", "procedure"},
       {"RELATIONSHIP", "relationship"},
       {"CONTEXT", "context"},
       {"INTERACTION", "interaction"},
       {"EPISODE", "episode"},
       {"REFLECTION", "reflection"},
       {"WORKING", "working"},
       {"SYSTEM", "system"}},
      qo::py::EnumKind::kStr, "The kind of memory a record holds. Members equal their lower-case value text.");
  // Built the same way, so LifecycleState.CREATED equals "created".
  py::object lifecycle = qo::py::MakeEnumClass(
      m, "LifecycleState",
      {{"CREATED", "created"},
       {"UPDATED", "updated"},
       {"ARCHIVED", "archived"},
       {"DELETED", "deleted"},
       {"EXPIRED", "expired"},
       {"QUARANTINED", "quarantined"}},
      qo::py::EnumKind::kStr,
      "The state a memory record is in (not the component lifecycle of quarlo.core). Members equal their "
      "lower-case value text.");
  m.attr("__all__") = py::list(py::make_tuple("MemoryType", "LifecycleState"));
}

}  // namespace qo::mod::memory::types

namespace qo::modules {
void BindMemoryTypes(pybind11::module_& m) { qo::mod::memory::types::Bind(m); }
}  // namespace qo::modules
