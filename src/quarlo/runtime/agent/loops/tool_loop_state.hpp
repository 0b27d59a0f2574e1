// The state of the loop classes over tools (ReActLoop, ToolCallingLoop): what their constructor
// takes, its read-only properties, the collector's slots, and the copy of it one run works with.
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include "bridge/instance.hpp"
#include "quarlo/runtime/agent/loops/common.hpp"

namespace qo::mod::runtime::agent::loops::tool_loop_state {
namespace py = pybind11;

using ::qo::mod::runtime::agent::loops::common::DefaultPermissions;

// The state of a loop over tools (ReActLoop, ToolCallingLoop): what its constructor takes. Each
// loop class derives its own type from it.
class ToolLoopState {
 public:
  py::object provider_, tools_, conversation_, runtime_, permissions_;
  bool catalog_ = false;
};

// The collector's slots of the tool loop class bound for T (a type deriving from ToolLoopState).
template <class T>
auto ToolLoopGc() {
  return qo::py::GcMembers<T, &ToolLoopState::provider_, &ToolLoopState::tools_, &ToolLoopState::conversation_,
                           &ToolLoopState::runtime_, &ToolLoopState::permissions_>();
}

// What one run of a tool loop works with; copied out of the loop so a run never touches the loop
// object again.
struct ToolLoopRun {
  py::object provider, tools, conversation, runtime, permissions;
  bool catalog = false;
};

// The run state of `self`, an instance of the loop class bound for T.
template <class T>
ToolLoopRun SnapshotOf(py::handle self) {
  const T& p = qo::py::Self<T>(self);
  return ToolLoopRun{p.provider_, p.tools_, p.conversation_, p.runtime_, p.permissions_, p.catalog_};
}

// The constructor `(provider=None, tools=None, conversation=None, runtime=None, permissions=('*',),
// catalog=False)` of a tool loop class, documented by `init_doc`, and its read-only state
// properties (_provider, _tools, _conversation, _runtime, _permissions, _toolset_is_catalog).
template <class T>
void DefToolLoopState(py::class_<T>& cls, const char* init_doc) {
  cls.def(py::init([](py::object provider, py::object tools, py::object conversation, py::object runtime,
                      py::object permissions, py::object catalog) {
            T loop;
            loop.provider_ = std::move(provider);
            loop.tools_ = (!tools.is_none() && qo::py::Truthy(tools)) ? tools : py::list();
            loop.conversation_ = std::move(conversation);
            loop.runtime_ = std::move(runtime);
            loop.permissions_ = std::move(permissions);
            loop.catalog_ = qo::py::Truthy(catalog);
            return loop;
          }),
          py::arg("provider") = py::none(), py::arg("tools") = py::none(), py::arg("conversation") = py::none(),
          py::arg("runtime") = py::none(), py::arg("permissions") = DefaultPermissions(),
          py::arg("catalog") = false);
  qo::py::PythonInit(
      cls, "provider=None, tools=None, conversation=None, runtime=None, permissions=('*',), catalog=False",
      init_doc);
  cls.def_property_readonly("_provider", [](T& s) { return s.provider_; });
  cls.def_property_readonly("_tools", [](T& s) { return s.tools_; });
  cls.def_property_readonly("_conversation", [](T& s) { return s.conversation_; });
  cls.def_property_readonly("_runtime", [](T& s) { return s.runtime_; });
  cls.def_property_readonly("_permissions", [](T& s) { return s.permissions_; });
  cls.def_property_readonly("_toolset_is_catalog", [](T& s) { return s.catalog_; });
}

}  // namespace qo::mod::runtime::agent::loops::tool_loop_state
