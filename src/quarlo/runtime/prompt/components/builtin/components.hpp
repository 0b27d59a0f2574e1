// The fourteen built-in prompt components: their fixed names and priorities, their renderers in C++
// and the class each builtin module binds. The composer and the component registry use the fast
// path here: a built-in component (or a subclass that keeps the built-in `render`) is rendered in
// C++ without a Python call, and its constants are read without attribute lookups.
//
// Concurrency: event loop thread, GIL held. The components hold no mutable state.
#pragma once

#include <cstdint>

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::prompt::components::builtin {
namespace py = pybind11;

enum class Kind : int {
  kSafety,
  kSystem,
  kDeveloper,
  kUser,
  kMemory,
  kGrounding,
  kKnowledge,
  kTools,
  kConversation,
  kRuntime,
  kCapability,
  kOutput,
  kStructured,
  kJsonSchema,
  kCount
};

// One rendered segment before it becomes a PromptSegment record.
struct Rendered {
  bool present = false;
  py::object component_name;
  py::object content;
  py::object role;  // None unless a role component
  py::object priority;
  int64_t token_estimate = 0;
};

// What the fast path knows of a component object.
struct Identity {
  Kind kind = Kind::kCount;
  bool exact = false;         // the object's type is the built-in class itself (constants hold)
  bool own_name = false;      // a subclass that keeps the built-in `name`
  bool own_priority = false;  // a subclass that keeps the built-in `priority`
  bool own_filter = false;    // a subclass that keeps the built-in `capability_filter` (None)
};

// True when `component` is a built-in component or an instance of a subclass that keeps the
// built-in `render`.
bool Identify(py::handle component, Identity* out);

// The built-in render of `kind` for `self` (a built-in component or a subclass of one).
Rendered Render(const Identity& id, py::handle self, py::handle context);

// Constants of a kind: its name (an interned str), priority and whether it is required.
py::handle NameOf(Kind kind);
py::object PriorityOf(Kind kind);
bool RequiredOf(Kind kind);

// The PromptSegment record of a rendered segment, or None.
py::object ToSegment(const Rendered& r);

// Binds the class of `kind` into `m` (its own module) and registers it with PromptComponent.
void BindComponent(py::module_& m, Kind kind);

}  // namespace qo::mod::runtime::prompt::components::builtin
