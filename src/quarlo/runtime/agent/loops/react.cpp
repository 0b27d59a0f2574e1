// quarlo.runtime.agent.loops.react: the ReAct loop, which drives a chat model through a plain-text
// protocol of thoughts, actions, observations and a final answer. Replies are read in C++
// (src/lib/agent, PCRE2 with Unicode properties); the module's pattern constants are the same
// patterns compiled by Python's `re` for callers that use them directly.
//
// Concurrency: event loop thread, GIL held; provider calls and tool runs of one run happen strictly
// one after another. The loop object is only read during runs.
#include "bridge/lazy_names.hpp"
#include "bridge/names.hpp"
#include "bridge/numbers.hpp"
#include "lib/agent/react_protocol.hpp"
#include "lib/text/unicode.hpp"
#include "quarlo/runtime/agent/loops/common.hpp"
#include "quarlo/runtime/agent/loops/tool_loop_state.hpp"

namespace qo::mod::runtime::agent::loops::react {
namespace py = pybind11;
namespace contracts = qo::mod::runtime::agent::contracts;
namespace cm = qo::mod::runtime::agent::loops::common;
using qo::agent::ReactPattern;

class ReActLoop : public qo::mod::runtime::agent::loops::tool_loop_state::ToolLoopState {};

using Loop = qo::mod::runtime::agent::loops::tool_loop_state::ToolLoopRun;

inline Loop Snapshot(py::handle self) {
  return qo::mod::runtime::agent::loops::tool_loop_state::SnapshotOf<ReActLoop>(self);
}

inline py::object S(const char* s) { return py::str(s); }

// The UTF-8 bytes of a reply; lone surrogates (a "\ud800" escape on the wire) are kept in their
// three-byte form and read like any other character.
inline std::string Utf8(py::handle text) {
  if (!PyUnicode_Check(text.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "a model reply is text, got " + qo::py::TypeName(text));
  }
  return qo::py::Utf8(text);
}

inline py::str Text(std::string_view s) { return qo::py::FromUtf8(s); }

py::object ParseFinalAnswer(py::handle text) {
  auto answer = qo::agent::ParseFinalAnswer(Utf8(text));
  if (!answer) return py::none();
  return Text(*answer);
}

py::object ParseAction(py::handle text) {
  auto action = qo::agent::ParseAction(Utf8(text));
  if (!action) return py::none();
  return py::make_tuple(Text(action->name), Text(action->arguments));
}

bool ActionPrecedesFinal(py::handle text) { return qo::agent::ActionPrecedesFinal(Utf8(text)); }

py::object SystemPrompt(const Loop& loop, py::handle instructions) {
  std::string prompt = "You are an agent that can use tools to answer the user.";
  if (!instructions.is_none() && qo::py::Truthy(instructions)) prompt += "\n" + Utf8(py::str(instructions));
  if (qo::py::Truthy(loop.tools)) {
    prompt += "\nAvailable tools:";
    for (py::handle tool : loop.tools) {
      prompt += "\n- " + Utf8(py::str(tool.attr("name"))) + ": " + Utf8(py::str(tool.attr("description")));
    }
  }
  prompt +=
      "\nTo call a tool, respond with:\nThought: <your reasoning>\nAction: <tool name>\nAction Input: <JSON object of "
      "arguments>\nYou will then receive an Observation with the tool result.\nWhen you know the answer, respond "
      "with:\nFinal Answer: <your answer>";
  // Lone surrogates in the instructions or a tool description are kept as they are.
  return qo::py::FromUtf8(prompt);
}

// The argument dictionary of an action's arguments text.
py::object DecodeArguments(py::handle arguments) {
  if (PyUnicode_GET_LENGTH(arguments.ptr()) == 0) return py::dict();
  py::handle decode_error = qo::py::Imported(qo::py::ImportName::kJsonJSONDecodeError);
  py::object value;
  try {
    value = qo::py::LoadsJson(qo::py::Utf8(arguments));
  } catch (py::error_already_set& e) {
    if (!e.matches(decode_error)) throw;
    py::dict d;
    d["input"] = arguments;
    return d;
  }
  if (PyDict_Check(value.ptr())) return value;
  py::dict d;
  d["input"] = value;
  return d;
}

qo::py::Task<py::object> RunTool(Loop loop, py::object tools, py::object name, py::object arguments,
                                 py::object records) {
  double start = values::MonotonicSeconds();
  py::object parsed = DecodeArguments(arguments);
  py::object call_id = S("agent");
  py::object pair = co_await cm::RunToolCall(loop.runtime, tools, name, parsed, loop.permissions, call_id,
                                             !loop.catalog);
  py::object result = pair[py::int_(0)];
  py::object success = pair[py::int_(1)];
  records.attr("append")(contracts::MakeRecord(name, arguments, result, success, values::Elapsed(start)));
  co_return py::str(result);
}

// The run's result; `usage` holds the tokens of the provider calls that answered.
py::object BuildResult(py::handle request, py::object output, long iterations, py::object records, py::object usage,
                       contracts::AgentStatus status, double llm_ms, double total_start,
                       py::dict metadata = py::dict()) {
  contracts::AgentUsage* u = contracts::UsagePtr(usage);
  double tool_ms = 0.0;
  for (py::handle r : records) tool_ms += qo::py::ReadNumber(r.attr("latency_ms"), "ToolCallRecord latency_ms");
  u->tool_calls_count = py::int_(py::len(records));
  u->tool_calls_duration_ms = py::float_(tool_ms);
  u->llm_duration_ms = py::float_(llm_ms);
  u->total_duration_ms = values::Elapsed(total_start);
  return contracts::MakeResult(std::move(output), request.attr("name"), S("react"), py::int_(iterations),
                               std::move(records), usage, py::float_(0.0), contracts::Status(status), metadata);
}

inline py::object Stripped(py::handle text) { return Text(qo::text::StripSpace(Utf8(text))); }

qo::py::Task<py::object> Execute(Loop loop, py::object request, py::object context) {
  if (loop.provider.is_none()) {
    co_return cm::ErrorResult(request, S("react"), S("No LLM provider configured for ReActLoop"));
  }
  double total_start = values::MonotonicSeconds();
  py::dict tools;
  for (py::handle tool : loop.tools) tools[tool.attr("name")] = tool;
  py::list messages;
  messages.append(cm::MakeMessage(S("system"), SystemPrompt(loop, cm::Instructions(request))));
  py::object cid = context.attr("conversation_id");
  py::object history = co_await cm::LoadHistory(loop.conversation, cid);
  for (py::handle h : history) messages.append(h);
  py::object input = request.attr("input");
  messages.append(cm::MakeMessage(S("user"), input));
  py::list records;
  py::object usage = contracts::NewUsage();
  double llm_ms = 0.0;
  long iterations = 0;
  py::object response = S("");
  const long budget = cm::TurnBudget(context.attr("max_iterations"));
  for (long pass = 0; pass < budget; ++pass) {
    ++iterations;
    double llm_start = values::MonotonicSeconds();
    std::exception_ptr failure;
    try {
      // Through chat() rather than conversation(): its response carries the token counts the run
      // reports.
      py::object answer = co_await cm::ChatTurn(loop.provider, messages, cm::Options(request));
      response = cm::ResponseText(answer);
      if (!PyUnicode_Check(response.ptr())) {
        qo::py::RaiseBuiltin(PyExc_TypeError, "the provider's reply is " + qo::py::TypeName(response) + ", not text");
      }
      cm::AddTokens(usage, answer.attr("usage"));
    } catch (...) {
      qo::py::RethrowUnlessOrdinary();
      failure = ::qo::py::CurrentError();
    }
    if (failure) {
      // The tool calls already made stay in the error result.
      py::object message = values::Text(values::ErrorText(failure));
      py::dict md;
      md["error"] = message;
      co_return BuildResult(request, message, iterations, records, usage, contracts::AgentStatus::kError, llm_ms,
                            total_start, md);
    }
    llm_ms += (values::MonotonicSeconds() - llm_start) * 1000.0;
    std::string reply_text = Utf8(response);
    std::string_view reply = reply_text;
    if (!qo::agent::ActionPrecedesFinal(reply)) {
      if (auto answer = qo::agent::ParseFinalAnswer(reply)) {
        py::object final_answer = Text(*answer);
        co_await cm::RecordTurn(loop.conversation, cid, input, final_answer);
        co_return BuildResult(request, final_answer, iterations, records, usage, contracts::AgentStatus::kCompleted,
                              llm_ms, total_start);
      }
    }
    auto action = qo::agent::ParseAction(reply);
    if (!action) {
      py::object trimmed = Stripped(response);
      co_await cm::RecordTurn(loop.conversation, cid, input, trimmed);
      co_return BuildResult(request, trimmed, iterations, records, usage, contracts::AgentStatus::kCompleted, llm_ms,
                            total_start);
    }
    py::object name = Text(action->name);
    py::object arguments = Text(action->arguments);
    std::string_view echoed =
        qo::text::StripSpace(qo::agent::TruncateBefore(reply, ReactPattern::kFabrication));
    py::object echo = echoed.empty() ? Text("Action: " + action->name + "\nAction Input: " + action->arguments)
                                     : Text(echoed);
    messages.append(cm::MakeMessage(S("assistant"), echo));
    py::object observation = co_await RunTool(loop, tools, name, arguments, records);
    messages.append(cm::MakeMessage(S("user"), S("Observation: ") + py::str(observation)));
  }
  co_return BuildResult(request, Stripped(response), iterations, records, usage, contracts::AgentStatus::kMaxIterations,
                        llm_ms, total_start);
}

qo::py::AsyncGenerator<py::object> Stream(py::object self, py::object request, py::object context) {
  py::object awaitable = self.attr("execute")(request, context);
  py::object result = co_await qo::py::Await(std::move(awaitable));
  py::object status = result.attr("status");
  py::object finish = py::getattr(status, "value", status);
  if (PyObject_RichCompareBool(finish.ptr(), S("completed").ptr(), Py_EQ) == 1) finish = S("stop");
  co_yield contracts::MakeChunk(result.attr("output"), py::none(), result.attr("name"), result.attr("iterations"),
                                finish, result.attr("usage"), result.attr("cost"));
}

// The module's pattern constants, made on their first lookup: (source, compiled with re.DOTALL).
constexpr std::pair<const char*, bool> kPatterns[] = {
    {"(?m)^[ \\t]*Action:[ \\t]*([\\w.-]+)", false},
    {"(?m)^[ \\t]*Action Input:[ \\t]*(.+)", true},
    {"(?m)^[ \\t]*Final Answer:[ \\t]*", false},
    {"(?m)^[ \\t]*(?:Observation|Final Answer|Thought|Action):", false},
    {"(?m)^[ \\t]*(?:Observation|Final Answer):", false},
};

template <std::size_t kIndex>
py::object MakePattern(py::module_&) {
  py::handle compile = qo::py::Imported(qo::py::ImportName::kReCompile);
  const auto& [source, dotall] = kPatterns[kIndex];
  if (dotall) return compile(source, qo::py::Imported(qo::py::ImportName::kReDOTALL));
  return compile(source);
}

// Which of the module's pattern constants `pattern` is, when it is one of them.
std::optional<ReactPattern> Known(py::handle module, py::handle pattern) {
  const std::pair<const char*, ReactPattern> names[] = {{"_ACTION_RE", ReactPattern::kAction},
                                                        {"_ACTION_INPUT_RE", ReactPattern::kActionInput},
                                                        {"_FINAL_RE", ReactPattern::kFinal},
                                                        {"_ANY_MARKER_RE", ReactPattern::kAnyMarker},
                                                        {"_FABRICATION_MARKER_RE", ReactPattern::kFabrication}};
  for (const auto& [name, p] : names) {
    if (module.attr(name).ptr() == pattern.ptr()) return p;
  }
  return std::nullopt;
}

}  // namespace qo::mod::runtime::agent::loops::react

namespace qo::modules {

void BindRuntimeAgentLoopsReact(py::module_& m) {
  namespace react = qo::mod::runtime::agent::loops::react;
  namespace tool_loop_state = qo::mod::runtime::agent::loops::tool_loop_state;
  m.doc() = "The ReAct loop and its text protocol (Thought, Action, Action Input, Observation, Final Answer).";
  py::object base = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kAgentLoop));
  qo::py::ImportModule("quarlo.runtime.agent.loops.common");
  // The protocol's expressions are compiled on their first lookup (re compiles in Python).
  qo::py::BindHostNamesOnFirstLookup(m, {{"_ACTION_RE", nullptr, nullptr, &react::MakePattern<0>},
                                         {"_ACTION_INPUT_RE", nullptr, nullptr, &react::MakePattern<1>},
                                         {"_FINAL_RE", nullptr, nullptr, &react::MakePattern<2>},
                                         {"_ANY_MARKER_RE", nullptr, nullptr, &react::MakePattern<3>},
                                         {"_FABRICATION_MARKER_RE", nullptr, nullptr, &react::MakePattern<4>}});
  m.attr("_FINAL_ANSWER_MARKER") = py::str("Final Answer:");
  py::object module = m;
  qo::py::DefFunction(m, "_truncate_before",
                      qo::py::MakeFast("_truncate_before",
                                       [module](py::handle text, py::handle pattern) -> py::object {
                                         if (auto known = react::Known(module, pattern)) {
                                           return react::Text(qo::agent::TruncateBefore(react::Utf8(text), *known));
                                         }
                                         py::object match = pattern.attr("search")(text);
                                         if (match.is_none()) return py::reinterpret_borrow<py::object>(text);
                                         return text[py::slice(py::int_(0), match.attr("start")(), py::none())];
                                       }),
                      "text, pattern", "The text before the first match of the pattern (the whole text without one).");

  py::class_<react::ReActLoop> cls(m, "ReActLoop",
                                   "The agent loop \"react\": the model writes thoughts, actions and a final answer as "
                                   "text; each action runs as a tool call and its observation goes back to the model.",
                                   tool_loop_state::ToolLoopGc<react::ReActLoop>());
  tool_loop_state::DefToolLoopState(
      cls, "A ReAct loop over the provider, the tools, the conversation store and the tool runtime.");
  cls.def_property_readonly("name", [](py::handle) { return py::str("react"); }, "Always \"react\".");
  qo::py::DefFunction(cls, "_system_prompt",
                      qo::py::MakeFast("_system_prompt",
                                       [](py::handle self, py::handle instructions) {
                                         return react::SystemPrompt(react::Snapshot(self), instructions);
                                       }),
                      "self, instructions=None", "The system prompt that teaches the model the protocol.");
  qo::py::DefFunction(cls, "_parse_final_answer",
                      qo::py::MakeFast("_parse_final_answer",
                                       [](py::handle, py::handle text) { return react::ParseFinalAnswer(text); }),
                      "self, text", "The final answer of a reply, or None without a \"Final Answer:\" line.");
  qo::py::DefFunction(
      cls, "_parse_action",
      qo::py::MakeFast("_parse_action", [](py::handle, py::handle text) { return react::ParseAction(text); }),
      "self, text", "(tool name, raw arguments text) of the reply's first action, or None.");
  py::object precedes = qo::py::DefFunction(
      cls, "_action_precedes_final",
      qo::py::MakeFast("_action_precedes_final",
                       [](py::handle text) { return py::object(py::bool_(react::ActionPrecedesFinal(text))); }),
      "text", "Whether an \"Action:\" line comes before the first \"Final Answer:\" line.");
  cls.attr("_action_precedes_final") = qo::py::Steal(PyStaticMethod_New(precedes.ptr()));
  qo::py::DefAsync(
      cls, "_run_tool",
      qo::py::MakeFast(
          "_run_tool",
          [](py::handle self, py::object tools, py::object name, py::object arguments, py::object records) {
            return react::RunTool(react::Snapshot(self), std::move(tools), std::move(name), std::move(arguments),
                                  std::move(records));
          }),
      "self, tools, name, arguments, records", "Runs one action, appends its record and returns the observation text.");
  qo::py::DefAsync(cls, "execute",
                   qo::py::MakeFast("execute",
                                    [](py::handle self, py::object request, py::object context) {
                                      return react::Execute(react::Snapshot(self), std::move(request),
                                                            std::move(context));
                                    }),
                   "self, request: AgentRequest, context: AgentContext",
                   "Runs the ReAct exchange until a final answer, the iteration limit or a provider failure.");
  qo::py::DefFunction(cls, "stream",
                      qo::py::MakeFast("stream",
                                       [](py::object self, py::object request, py::object context) {
                                         return react::Stream(std::move(self), std::move(request), std::move(context));
                                       }),
                      "self, request: AgentRequest, context: AgentContext",
                      "Runs execute, then yields one chunk with the whole result (not awaited).");
  base.attr("register")(cls);
  m.attr("__all__") = py::list(py::make_tuple("ReActLoop"));
}

}  // namespace qo::modules
