// quarlo.runtime.reflection.interfaces.runtime: the reflection runtime contract.
#include "bridge/bridge.hpp"

namespace qo::modules {

// Defines the contract of the facade that callers use to run reflections and look up stored ones.
// Running is asynchronous and lookup is not, so the two groups are declared with different
// helpers.
void BindRuntimeReflectionInterfacesRuntime(py::module_& m) {
  m.doc() = "The contract of a reflection runtime.";
  py::object cls = qo::py::MakeAbstractClass(
      m, "ReflectionRuntimeInterface",
      "Runs reflections, streams their outcome, and answers lookups of stored results.");
  qo::py::AbstractAsyncMethod(cls, "reflect", "self, request: ReflectionRequest",
                              "Runs one reflection for `request` and returns its ReflectionResult.");
  // Declared as an async method like reflect, so a caller awaits it; the contract names
  // ReflectionChunk records as the form of delivery.
  qo::py::AbstractAsyncMethod(cls, "reflect_stream", "self, request: ReflectionRequest",
                              "Runs one reflection for `request` and delivers its outcome as ReflectionChunk records.");
  // The lookups are plain methods: an implementation must answer them without awaiting anything.
  qo::py::AbstractMethod(cls, "get_reflection", "self, reflection_id: str",
                         "The stored ReflectionResult with that id, or None.");
  qo::py::AbstractMethod(cls, "list_reflections",
                         "self, execution_id: str | None = None, reflection_type: str | None = None, limit: int = 100",
                         "Stored results, at most `limit`.");
  qo::py::FinishAbstractClass(cls);
}

}  // namespace qo::modules
