// quarlo.core.types: the shared value records.
#include "quarlo/core/types.hpp"

namespace qo::modules {

// Binds the six record structs to Python classes, then gives `Result` two static factories. Each
// `field` call ties one Python attribute to one struct member, with a default marker where the
// field has one. Nothing here checks a value, so any object goes into any field. A new record
// needs its struct, its binding here and its name in `__all__`.
void BindCoreTypes(py::module_& m) {
  using qo::mod::core::Message;
  using qo::mod::core::Request;
  using qo::mod::core::Response;
  using qo::mod::core::Result;
  using qo::mod::core::ToolCall;
  using qo::mod::core::ToolResult;
  using qo::py::kNewDict;
  using qo::py::kNone;
  m.doc() = "Shared value records: messages, tool calls and results, requests, responses and results.";

  qo::py::Record<Message>(m, "Message", "One turn of a conversation with an LLM.")
      .field("role", &Message::role, "Who speaks: \"system\", \"user\", \"assistant\" or \"tool\".")
      .field("content", &Message::content, "The text of the turn.")
      .field("metadata", &Message::metadata, kNewDict, "Extra data of the turn.")
      // Its C++ makers build the value before it is an object, and no C++ code stores into a live one.
      .untracked_while_atomic();
  // `arguments` is a plain object member, not a LazyDict like the `metadata` fields, and this
  // record carries no `untracked_while_atomic` mark.
  qo::py::Record<ToolCall>(m, "ToolCall", "One request to run a tool.")
      .field("id", &ToolCall::id, "Identifier of this call.")
      .field("name", &ToolCall::name, "Name of the tool to run.")
      .field("arguments", &ToolCall::arguments, kNewDict, "The tool's arguments, keyed by parameter name.");
  qo::py::Record<ToolResult>(m, "ToolResult", "The outcome of one tool call.")
      .field("call_id", &ToolResult::call_id, "Identifier of the tool call this result answers.")
      .field("content", &ToolResult::content, kNone, "The tool's output.")
      .field("error", &ToolResult::error, kNone, "Error text of a failed call; None when it did not fail.");
  qo::py::Record<Request>(m, "Request", "The engine's envelope for one run through the request pipeline.")
      .field("id", &Request::id, "Identifier of the request.")
      .field("data", &Request::data, kNone, "The caller's input.")
      .field("metadata", &Request::metadata, kNewDict, "Extra data about the request.")
      .untracked_while_atomic();
  qo::py::Record<Response>(m, "Response", "The answer to a Request.")
      .field("id", &Response::id, "Identifier of the request this answers.")
      .field("data", &Response::data, kNone, "The result.")
      .field("metadata", &Response::metadata, kNewDict, "Extra data about the run and its outcome.")
      .untracked_while_atomic();
  // Kept in a variable, unlike the records above, because the two factories below are added to its
  // class object.
  qo::py::Record<Result> result(m, "Result", "A success with a value, or a failure with an error text.");
  result.field("success", &Result::success, "True for a success, false for a failure.")
      .field("value", &Result::value, kNone, "The value of a success.")
      .field("error", &Result::error, kNone, "The error text of a failure.");
  // Sets all three members, since a default-constructed py::object is a null handle and not None.
  // `Result.ok(5)` gives success True, value 5, error None; `Result.ok()` is still a success, with
  // value None.
  result.cls().def_static(
      "ok",
      [](py::object value) {
        Result r;
        r.success = py::bool_(true);
        r.error = py::none();
        r.value = std::move(value);
        return r;
      },
      py::arg("value") = py::none(), "A success holding `value`.");
  // `error` has no default, so a failure must be given one, but its kind is not checked:
  // `Result.fail(None)` gives success False with error None.
  result.cls().def_static(
      "fail",
      [](py::object error) {
        Result r;
        r.success = py::bool_(false);
        r.value = py::none();
        r.error = std::move(error);
        return r;
      },
      py::arg("error"), "A failure with the error text `error`.");
  m.attr("__all__") = py::list(py::make_tuple("Message", "ToolCall", "ToolResult", "Request", "Response", "Result"));
}

}  // namespace qo::modules
