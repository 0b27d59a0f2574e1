// What the agent loops share: the tool runner, the readers of request metadata, the model call of a
// turn, the uniform error result and the two conversation-store adapters. Bound as
// quarlo.runtime.agent.loops.common.
//
// Concurrency: event loop thread, GIL held. The coroutines suspend only on Python awaitables.
#pragma once

#include <initializer_list>
#include <vector>

#include "quarlo/providers/contracts.hpp"
#include "quarlo/runtime/agent/contracts.hpp"
#include "quarlo/runtime/agent/values.hpp"

namespace qo::mod::runtime::agent::loops::common {
namespace py = pybind11;

// ("*",): the grant of every permission.
py::object DefaultPermissions();

// A new Message(role=, content=) (with `metadata` when given).
py::object MakeMessage(py::object role, py::object content, py::object metadata = py::object());

// The generation options of the request's metadata, as a new dictionary.
py::dict Options(py::handle request);

// The request's `metadata` as it stands (read from the record when `request` is exactly an
// AgentRequest); values::MetadataDict turns it into the dictionary the loops read.
py::object RequestMetadata(py::handle request);

// A keyword argument of StartChat: its name (interned) and value.
struct Keyword {
  PyObject* name;
  py::handle value;
};

// The awaitable of `provider.chat(messages, **options, **extra)`, where `options` are the generation
// options of the request metadata `metadata` (as Options reads them), followed by the `extra`
// keywords in order. A method call with its keywords by name: no bound method, no keyword dict.
py::object StartChat(py::handle provider, py::handle messages, py::handle metadata,
                     std::initializer_list<Keyword> extra);

// `response` itself when it has the shape of a ProviderResponse; else the TypeError of ChatTurn.
py::object CheckedResponse(py::object response);

// The request's "instructions" as text, or None when the value counts as false.
py::object Instructions(py::handle request);
// The same from the request's metadata (values::Metadata).
py::object InstructionsOf(const py::dict& metadata);

// The uniform ERROR result of a loop.
py::object ErrorResult(py::handle request, py::object agent_type, py::object message);

// The conversation's history as Message records (empty without a manager).
qo::py::Task<py::object> LoadHistory(py::object manager, py::object conversation_id);

// Stores one turn: the user's input, then the answer.
qo::py::Task<py::object> RecordTurn(py::object manager, py::object conversation_id, py::object user_input,
                                    py::object assistant_output);

// The start of a tool call made without a tool runtime: the awaitable of the tool's execute, or
// (when the tool is unknown, the grant lacks a permission it declares, or execute fails before
// handing back an awaitable) the call's "Error: " result. `arguments` is only read when the tool is
// one the decorator made; any other tool gets a copy when `copy_arguments` is set (its execute may
// keep the dict it is handed), else `arguments` itself. Never raises an ordinary error.
struct DirectCall {
  py::object awaitable;
  py::object error;
};
DirectCall StartDirectCall(py::handle tools_by_name, py::handle name, py::handle arguments, py::handle permissions,
                           bool copy_arguments);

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

// The run's turn budget, from the context's max_iterations: a count (an int or an object with
// __index__; a float, text or a bool is refused naming it and the value), at least one turn whatever
// it says (0 and negative counts make one model call, as a huge one makes as many as the run needs).
long TurnBudget(py::handle max_iterations);


}  // namespace qo::mod::runtime::agent::loops::common
