// quarlo.runtime.agent.contracts: the agent records and enumerations every agent component
// exchanges. Records are plain mutable value records that store every value unchanged.
#include "quarlo/runtime/agent/contracts.hpp"

#include "quarlo/runtime/agent/values.hpp"
#include "quarlo/time_checks.hpp"

namespace qo::mod::runtime::agent::contracts {

// Backs the agent records on both sides of the bridge: the factory functions let C++ code create
// them as Python objects, and the bind function publishes the same structs as Python classes with
// defaults, checks and signatures. Each factory fills its struct by position, so argument order
// must follow the field order in the header. The defaults seen by Python callers are set
// separately in the bindings, so a changed field usually has to be edited in the struct, its
// factory, its binding and its signature text.
py::object NewUsage() {
  // Created on the first call and deliberately never released: a raw pointer has no destructor, so
  // nothing touches a reference count at process exit, when the interpreter may already be gone.
  // Python numbers are immutable, so sharing one zero between fields and records is harmless.
  static PyObject* zero = qo::py::Steal(PyLong_FromLong(0)).release().ptr();
  static PyObject* zero_f = qo::py::Steal(PyFloat_FromDouble(0.0)).release().ptr();
  // Borrowing takes a new reference for the local handle, which leaves the static's own reference
  // intact when the local is dropped.
  py::object z = py::reinterpret_borrow<py::object>(zero);
  py::object zf = py::reinterpret_borrow<py::object>(zero_f);
  // Six integer counters come first, then three float durations, matching the struct's order. A
  // field added to the struct but not here would be left as a null handle, not a Python zero.
  return qo::py::NewInstance(AgentUsage{z, z, z, z, z, z, zf, zf, zf});
}

py::object Status(AgentStatus s) { return qo::py::ToPython(s); }

// All nine parameters have the same C++ type, so the compiler cannot notice two swapped arguments,
// such as usage and cost. Taking them by value and moving them hands the references over to the
// record without extra count changes.
py::object MakeResult(py::object output, py::object name, py::object type, py::object iterations, py::object calls,
                      py::object usage, py::object cost, py::object status, py::object metadata) {
  return qo::py::NewInstance(AgentResult{std::move(output), std::move(name), std::move(type), std::move(iterations),
                                         std::move(calls), std::move(usage), std::move(cost), std::move(status),
                                         std::move(metadata)});
}

py::object MakeChunk(py::object delta, py::object tool_call_delta, py::object name, py::object iteration,
                     py::object finish_reason, py::object usage, py::object cost) {
  return qo::py::NewInstance(AgentChunk{std::move(delta), std::move(tool_call_delta), std::move(name),
                                        std::move(iteration), std::move(finish_reason), std::move(usage),
                                        std::move(cost)});
}

py::object MakeRecord(py::object name, py::object arguments, py::object result, py::object success,
                      py::object latency_ms) {
  return qo::py::NewInstance(ToolCallRecord{std::move(name), std::move(arguments), std::move(result),
                                            std::move(success), std::move(latency_ms)});
}

// Has no parameter for request_id, which is set to None, nor for metadata, which starts as a new
// empty dict on each call so that contexts never share one.
py::object MakeContext(py::object conversation_id, py::object user_id, py::object session_id,
                       py::object max_iterations, py::object timeout) {
  return qo::py::NewInstance(AgentContext{std::move(conversation_id), std::move(user_id), std::move(session_id),
                                          py::none(), std::move(max_iterations), std::move(timeout), py::dict()});
}

// The class check comes first so that the value is read only from a matching object. The pointer
// refers to the record held by the Python object, so it must not be deleted or used after that
// object is gone, and writes through it change what Python sees.
AgentUsage* UsagePtr(py::handle obj) {
  if (!qo::py::IsInstance<AgentUsage>(obj)) return nullptr;
  return qo::py::ValueOrNull<AgentUsage>(obj.ptr());
}

}  // namespace qo::mod::runtime::agent::contracts

namespace qo::modules {

// Registers the enumerations and records first and attaches the signatures last, because that step
// looks the classes up by name on the module.
void BindRuntimeAgentContracts(py::module_& m) {
  namespace contracts = qo::mod::runtime::agent::contracts;
  using contracts::AgentStatus;
  using contracts::AgentType;
  m.doc() = "The agent records and enumerations: requests, contexts, results, streamed chunks, usage and tool-call "
            "records, run statuses and agent types.";

  // Each row ties a C++ enumerator to its Python member name and string value, for example
  // kMaxIterations to MAX_ITERATIONS and "max_iterations". A new enumerator in the header needs a
  // row here too.
  qo::py::Enum<AgentStatus>(m, "AgentStatus",
                            {{AgentStatus::kCompleted, "COMPLETED", "completed"},
                             {AgentStatus::kError, "ERROR", "error"},
                             {AgentStatus::kTimeout, "TIMEOUT", "timeout"},
                             {AgentStatus::kMaxIterations, "MAX_ITERATIONS", "max_iterations"},
                             {AgentStatus::kCancelled, "CANCELLED", "cancelled"},
                             {AgentStatus::kUngrounded, "UNGROUNDED", "ungrounded"}},
                            qo::py::EnumKind::kStr, "How an agent run ended.");
  qo::py::Enum<AgentType>(m, "AgentType",
                          {{AgentType::kChat, "CHAT", "chat"},
                           {AgentType::kReact, "REACT", "react"},
                           {AgentType::kTool, "TOOL", "tool"},
                           {AgentType::kMultiModal, "MULTI_MODAL", "multi_modal"},
                           {AgentType::kCustom, "CUSTOM", "custom"}},
                          qo::py::EnumKind::kStr, "Kinds of agent.");

  qo::py::Record<contracts::AgentRequest> request(
      m, "AgentRequest",
      "One agent run as a caller asks for it. `timeout` is in seconds: None or inf for no limit, 0 or less times\n"
      "the run out at once; NaN is refused (ValueError).");
  // Only name and input lack a default, so a caller must give both. Left-out metadata is None
  // here, not an empty dict as in AgentContext, so readers of a request have to allow for None.
  request.field("name", &contracts::AgentRequest::name)
      .field("input", &contracts::AgentRequest::input)
      .field("conversation_id", &contracts::AgentRequest::conversation_id, qo::py::kNone)
      .field("user_id", &contracts::AgentRequest::user_id, qo::py::kNone)
      .field("session_id", &contracts::AgentRequest::session_id, qo::py::kNone)
      .field("max_iterations", &contracts::AgentRequest::max_iterations, py::int_(10))
      .field("timeout", &contracts::AgentRequest::timeout, py::float_(120.0))
      .field("stream", &contracts::AgentRequest::stream, py::bool_(false))
      .field("metadata", &contracts::AgentRequest::metadata, qo::py::kNone);
  // Runs after the fields are set, so defaults and caller values are checked alike. The checks
  // only accept or refuse: the field keeps the very object the caller passed. No minimum applies
  // to max_iterations, so zero and negative counts pass and the code that uses them must cope.
  qo::mod::time_checks::CheckTimesAfterInit(request.cls(), "AgentRequest", [](const contracts::AgentRequest& r) {
    qo::py::CheckCount(r.max_iterations, "AgentRequest max_iterations", qo::py::kNoFloor, qo::py::kKeptAsGiven);
    qo::py::ReadTime(r.timeout, "AgentRequest timeout", qo::py::kKeptAsGiven);
  });

  // These defaults mirror NewUsage: integer zeros for the counters and float zeros for the
  // durations. Change both together, or records made in Python and in C++ will start out
  // different.
  qo::py::Record<contracts::AgentUsage>(m, "AgentUsage", "Counters of one run; durations in milliseconds.")
          .field("total_input_tokens", &contracts::AgentUsage::total_input_tokens, py::int_(0))
          .field("total_output_tokens", &contracts::AgentUsage::total_output_tokens, py::int_(0))
          .field("total_tokens", &contracts::AgentUsage::total_tokens, py::int_(0))
          .field("chat_tokens", &contracts::AgentUsage::chat_tokens, py::int_(0))
          .field("embedding_tokens", &contracts::AgentUsage::embedding_tokens, py::int_(0))
          .field("tool_calls_count", &contracts::AgentUsage::tool_calls_count, py::int_(0))
          .field("tool_calls_duration_ms", &contracts::AgentUsage::tool_calls_duration_ms, py::float_(0.0))
          .field("total_duration_ms", &contracts::AgentUsage::total_duration_ms, py::float_(0.0))
          .field("llm_duration_ms", &contracts::AgentUsage::llm_duration_ms, py::float_(0.0));

  qo::py::Record<contracts::ToolCallRecord>(m, "ToolCallRecord", "One tool call a loop executed.")
      .field("name", &contracts::ToolCallRecord::name)
      .field("arguments", &contracts::ToolCallRecord::arguments)
      .field("result", &contracts::ToolCallRecord::result)
      .field("success", &contracts::ToolCallRecord::success)
      .field("latency_ms", &contracts::ToolCallRecord::latency_ms, py::float_(0.0));

  // No field has a default, so Python code must supply all nine, just as MakeResult requires in
  // C++.
  qo::py::Record<contracts::AgentResult>(m, "AgentResult", "The answer to one agent run.")
      .field("output", &contracts::AgentResult::output)
      .field("name", &contracts::AgentResult::name)
      .field("type", &contracts::AgentResult::type)
      .field("iterations", &contracts::AgentResult::iterations)
      .field("calls", &contracts::AgentResult::calls)
      .field("usage", &contracts::AgentResult::usage)
      .field("cost", &contracts::AgentResult::cost)
      .field("status", &contracts::AgentResult::status)
      .field("metadata", &contracts::AgentResult::metadata);

  // Only delta is required: AgentChunk("Hi") has iteration 0 and None in the other five fields.
  // Consumers must therefore test usage and cost for None before doing arithmetic with them.
  qo::py::Record<contracts::AgentChunk>(m, "AgentChunk", "One piece of a streamed run.")
      .field("delta", &contracts::AgentChunk::delta)
      .field("tool_call_delta", &contracts::AgentChunk::tool_call_delta, qo::py::kNone)
      .field("name", &contracts::AgentChunk::name, qo::py::kNone)
      .field("iteration", &contracts::AgentChunk::iteration, py::int_(0))
      .field("finish_reason", &contracts::AgentChunk::finish_reason, qo::py::kNone)
      .field("usage", &contracts::AgentChunk::usage, qo::py::kNone)
      .field("cost", &contracts::AgentChunk::cost, qo::py::kNone);

  qo::py::Record<contracts::AgentDescriptor>(m, "AgentDescriptor", "A published description of an agent.")
      .field("name", &contracts::AgentDescriptor::name)
      .field("type", &contracts::AgentDescriptor::type)
      .field("description", &contracts::AgentDescriptor::description)
      .field("capabilities", &contracts::AgentDescriptor::capabilities)
      .field("config", &contracts::AgentDescriptor::config)
      .field("enabled", &contracts::AgentDescriptor::enabled, py::bool_(true));

  qo::py::Record<contracts::AgentContext> context(m, "AgentContext",
                                                  "The context a loop runs in, made by the agent runtime per run.");
  // Metadata gets a new dict per instance; a single shared default dict would leak one run's
  // entries into the next. The limits repeat the AgentRequest defaults, 10 iterations and 120
  // seconds, so the two should be kept in step.
  context.field("conversation_id", &contracts::AgentContext::conversation_id)
      .field("user_id", &contracts::AgentContext::user_id, qo::py::kNone)
      .field("session_id", &contracts::AgentContext::session_id, qo::py::kNone)
      .field("request_id", &contracts::AgentContext::request_id, qo::py::kNone)
      .field("max_iterations", &contracts::AgentContext::max_iterations, py::int_(10))
      .field("timeout", &contracts::AgentContext::timeout, py::float_(120.0))
      .field("metadata", &contracts::AgentContext::metadata, qo::py::kNewDict);
  // Applies the same rules as for AgentRequest, with the record's own name in the messages so that
  // an error shows which object was refused.
  qo::mod::time_checks::CheckTimesAfterInit(context.cls(), "AgentContext", [](const contracts::AgentContext& c) {
    qo::py::CheckCount(c.max_iterations, "AgentContext max_iterations", qo::py::kNoFloor, qo::py::kKeptAsGiven);
    qo::py::ReadTime(c.timeout, "AgentContext timeout", qo::py::kKeptAsGiven);
  });

  // Pairs of class name and parameter text, written by hand. Nothing here compares them with the
  // field calls above, so a changed name, order or default must be copied into the matching text.
  const char* signatures[][2] = {
      {"AgentRequest",
       "name: str, input: str, conversation_id: str | None = None, user_id: str | None = None, session_id: str | None "
       "= None, max_iterations: int = 10, timeout: float = 120.0, stream: bool = False, metadata: dict[str, Any] | "
       "None = None"},
      {"AgentUsage",
       "total_input_tokens: int = 0, total_output_tokens: int = 0, total_tokens: int = 0, chat_tokens: int = 0, "
       "embedding_tokens: int = 0, tool_calls_count: int = 0, tool_calls_duration_ms: float = 0.0, "
       "total_duration_ms: float = 0.0, llm_duration_ms: float = 0.0"},
      {"ToolCallRecord", "name: str, arguments: str, result: Any, success: bool, latency_ms: float = 0.0"},
      {"AgentResult",
       "output: str, name: str, type: str, iterations: int, calls: list[ToolCallRecord], usage: AgentUsage, cost: "
       "float, status: AgentStatus, metadata: dict[str, Any]"},
      {"AgentChunk",
       "delta: str, tool_call_delta: Any = None, name: str | None = None, iteration: int = 0, finish_reason: str | "
       "None = None, usage: AgentUsage | None = None, cost: float | None = None"},
      {"AgentDescriptor",
       "name: str, type: str, description: str, capabilities: list[str], config: dict[str, Any], enabled: bool = "
       "True"},
      {"AgentContext",
       "conversation_id: str, user_id: str | None = None, session_id: str | None = None, request_id: str | None = "
       "None, max_iterations: int = 10, timeout: float = 120.0, metadata: dict[str, Any] = <factory>"},
  };
  for (auto& sig : signatures) {
    std::string params = sig[1];
    // "<factory>" is not a Python expression, so it is replaced before the text becomes a
    // signature: "metadata: dict[str, Any] = <factory>" turns into "metadata: dict[str, Any] =
    // None". The displayed default is then None, although omitting the argument yields a new dict.
    auto pos = params.find(" = <factory>");
    // 12 is the length of " = <factory>" including both spaces, and must change with the marker.
    // Only the first occurrence is replaced, which is enough while AgentContext is the only entry
    // with one; a second in the same text would need a loop.
    if (pos != std::string::npos) params.replace(pos, 12, " = None");
    // A class name in the table that is not on the module raises here, so a misspelling fails the
    // import at once.
    py::setattr(m.attr(sig[0]), "__signature__",
                qo::py::ClassSignature(params));
  }

  // Controls what a star import takes from the module; a new record or enumeration has to be added
  // by hand.
  m.attr("__all__") = py::list(py::make_tuple("AgentStatus", "AgentType", "AgentRequest", "AgentUsage",
                                              "ToolCallRecord", "AgentResult", "AgentChunk", "AgentDescriptor",
                                              "AgentContext"));
}

}  // namespace qo::modules
