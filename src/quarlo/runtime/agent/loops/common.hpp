// What the agent loops share: the tool runner, the readers of request metadata, the uniform error
// result and the two conversation-store adapters. Bound as quarlo.runtime.agent.loops.common.
//
// Concurrency: event loop thread, GIL held. The coroutines suspend only on Python awaitables.
#pragma once

#include <vector>

#include "bridge/instance.hpp"
#include "quarlo/providers/contracts.hpp"
#include "quarlo/runtime/agent/contracts.hpp"
#include "quarlo/runtime/agent/kit.hpp"

namespace qo::mod::runtime::agent::loops::common {
namespace py = pybind11;

// ("*",): the grant of every permission.
py::object DefaultPermissions();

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

// A field of a provider record (ProviderResponse, ProviderToolCall, ProviderUsage): read from the
// C++ record when `obj` is exactly the bound class (no attribute lookup, no descriptor call), else by
// attribute `name`, as for any object of that shape. REQUIRES: `name` is interned (qo::py::Name).
template <class R>
py::object FieldOf(py::handle obj, py::object R::*member, PyObject* name) {
  if (const R* record = qo::py::AsExactly<R>(obj)) {
    if (const py::object& value = record->*member) return value;
  }
  return qo::py::Attr(obj, name);
}

// A new Message(role=, content=) (with `metadata` when given).
py::object MakeMessage(py::object role, py::object content, py::object metadata = py::object());

// The generation options of the request's metadata, as a new dictionary.
py::dict Options(py::handle request);

// The request's "instructions" as text, or None when the value counts as false.
py::object Instructions(py::handle request);
// The same from the request's metadata (kit::Metadata).
py::object InstructionsOf(const py::dict& metadata);

// The uniform ERROR result of a loop.
py::object ErrorResult(py::handle request, py::object agent_type, py::object message);

// The conversation's history as Message records (empty without a manager).
qo::py::Task<py::object> LoadHistory(py::object manager, py::object conversation_id);

// Stores one turn: the user's input, then the answer.
qo::py::Task<py::object> RecordTurn(py::object manager, py::object conversation_id, py::object user_input,
                                    py::object assistant_output);

// Runs one tool call through the tool runtime or directly; a (result, success) tuple, never raises
// an ordinary error.
qo::py::Task<py::object> RunToolCall(py::object tool_runtime, py::object tools_by_name, py::object name,
                                     py::object arguments, py::object permissions, py::object call_id,
                                     bool enforce_membership);

// Adds a provider usage's input, output and total token counts to the AgentUsage `usage`.
void AddTokens(py::handle usage, py::handle provider_usage);

// One plain model turn: awaits the provider's `chat(messages, **options)` and returns its
// ProviderResponse; a reply without `text`, `tool_calls` or `usage` fails with a TypeError that
// says what came back. The token counts the loops report come from its `usage`.
qo::py::Task<py::object> ChatTurn(py::object provider, py::object messages, py::dict options);

// The text of a ProviderResponse: its `text`, or "" when that is None or empty.
py::object ResponseText(py::handle response);

// The printed list form ['a', 'b'] of a sequence of texts.
std::string PrintedList(py::handle items);

// Calls `fn(*args, **kwargs)`.
py::object CallKw(py::handle fn, py::handle args_tuple, py::handle kwargs_dict);


}  // namespace qo::mod::runtime::agent::loops::common
