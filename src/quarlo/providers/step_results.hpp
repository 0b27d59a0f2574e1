// What a replaced step of a provider adapter returns, checked where the next step needs it (not a
// Python module of its own). A subclass (or a class patch) that replaces a step hands its result to
// the built-in step after it, or to the caller: a result that cannot serve there is refused at once
// with quarlo.errors.ProviderError, whose message names the class, the step, what the step
// returned (the start of its repr, and its type) and why it cannot serve; its details hold
// "provider", "step" and "returned" (the type's name), and an error the built-in reader raised on it
// is the refusal's cause. What the built-in steps read from the network is not checked here.
//
// Concurrency: event-loop thread with the GIL.
#pragma once

#include <string>

#include "bridge/bridge.hpp"

namespace qo::mod::providers::vendor {
namespace py = pybind11;

// Raises the refusal of what `owner`'s `step` returned ("<class>.<step>() returned <repr> (type
// <type>): <why>"; `verb` for what an iterator the step returned yielded). `owner` is the provider
// (or the step, a bound method, when the provider is not at hand). REQUIRES: `step` is a method name.
[[noreturn]] void RefuseStepResult(py::handle owner, const char* step, py::handle returned, const std::string& why,
                                   py::handle cause = py::handle(), const char* verb = "returned");

// The result of a replaced reader that must give the caller a ProviderResponse (`_parse_chat_response`).
py::object ResponseFrom(py::handle self, const char* step, py::object returned);
// The result of a replaced reader that must give the caller text (`_parse_text`, `_parse_response`).
py::object TextFrom(py::handle self, const char* step, py::object returned);

// The answer a replaced `_request` returned, as the OpenAI-compatible reader needs it: a dict; and
// for a chat answer, its "choices" (when present) a non-empty list whose first choice is a dict.
void CheckOpenAIAnswer(py::handle self, py::handle answer, bool chat);

// `read(answer)`, the built-in reader of an answer a replaced `step` (a `_request`) returned: an
// answer that is not a dict, or that the reader refuses with TypeError, ValueError, IndexError or
// KeyError, is refused as above, naming the step.
template <class F>
py::object ReadStepAnswer(py::handle self, const char* step, py::object answer, F&& read) {
  if (!PyDict_Check(answer.ptr())) RefuseStepResult(self, step, answer, "the decoded answer must be a dict (a JSON object)");
  try {
    return read(answer);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError) && !e.matches(PyExc_IndexError) &&
        !e.matches(PyExc_KeyError)) {
      throw;
    }
    py::object cause = e.value();
    RefuseStepResult(self, step, answer, "the built-in reader cannot read it: " + qo::py::Str(cause), cause);
  }
}

}  // namespace qo::mod::providers::vendor
