// quarlo.runtime.reflection.types.errors: the exceptions of heuristic reflection, rooted at
// ReflectionError (a QuarloError). No component of the reflection package raises them.
#include "quarlo/errors/base.hpp"

namespace qo::modules {

// Binds ReflectionError first, because the other five classes take it as their parent; `except
// ReflectionError` therefore catches them all, and `except QuarloError` does too through the root.
void BindRuntimeReflectionTypesErrors(py::module_& m) {
  using qo::mod::errors::DefineError;
  using qo::mod::errors::DefineErrorWithInit;
  using qo::mod::errors::InitRoot;
  m.doc() = "The exceptions of heuristic reflection.";
  py::handle root = qo::mod::errors::QuarloErrorClass();
  py::object base = DefineError(m, "ReflectionError", root,
                                "Root of the reflection exceptions; built like QuarloError (message, code "
                                "\"UNKNOWN_ERROR\" by default, details).");
  // The lambda stands in for the constructor: the caller passes one value, and message, code and
  // details are derived from it. A timeout of 2.5 gives "Reflection timed out after 2.5s".
  DefineErrorWithInit(
      m, "ReflectionTimeoutError", base,
      "A reflection ran past its time limit. Message \"Reflection timed out after <timeout>s\", code\n"
      "\"REFLECTION_TIMEOUT\", details {\"timeout\": timeout}.",
      [](py::handle self, py::handle timeout) {
        py::str message("Reflection timed out after " + qo::py::Str(timeout) + "s");
        // The details receive the timeout object itself, not its text, so a handler can read the
        // number without parsing the message.
        InitRoot(self, message, py::str("REFLECTION_TIMEOUT"), qo::mod::errors::Details("timeout", timeout));
      },
      py::arg("timeout"));
  DefineErrorWithInit(
      m, "ReflectionBudgetExceededError", base,
      "A reflection exhausted a budget. Message \"Reflection budget exceeded: <budget_type>\", code\n"
      "\"REFLECTION_BUDGET_EXCEEDED\", details {\"budget_type\", \"limit\", \"actual\"}.",
      [](py::handle self, py::handle budget_type, py::handle limit, py::handle actual) {
        py::str message("Reflection budget exceeded: " + qo::py::Str(budget_type));
        // Details takes keys and values in turn, so a new entry needs both, in that order. The
        // limit and the actual amount appear here and not in the message, which names the budget
        // alone.
        InitRoot(self, message, py::str("REFLECTION_BUDGET_EXCEEDED"),
                 qo::mod::errors::Details("budget_type", budget_type, "limit", limit, "actual", actual));
      },
      py::arg("budget_type"), py::arg("limit"), py::arg("actual"));
  // This class and the next add no constructor, so they are raised with a message and, if wanted,
  // a code and details.
  DefineError(m, "ReflectionStrategyError", base, "A reflection strategy failed; built like ReflectionError.");
  DefineError(m, "ReflectionAnalyzerError", base, "A reflection analyzer failed; built like ReflectionError.");
  DefineErrorWithInit(
      m, "ReflectionNotFoundError", base,
      "No reflection has the id. Message \"Reflection '<reflection_id>' not found\", code\n"
      "\"REFLECTION_NOT_FOUND\", details {\"reflection_id\": reflection_id}.",
      [](py::handle self, py::handle reflection_id) {
        // The quotes keep the id's bounds visible: for "r1" the message is "Reflection 'r1' not
        // found".
        py::str message("Reflection '" + qo::py::Str(reflection_id) + "' not found");
        InitRoot(self, message, py::str("REFLECTION_NOT_FOUND"), qo::mod::errors::Details("reflection_id", reflection_id));
      },
      py::arg("reflection_id"));
}

}  // namespace qo::modules
