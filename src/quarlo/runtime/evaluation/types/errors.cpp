// quarlo.runtime.evaluation.types.errors: the exceptions of the evaluation framework, rooted at
// EvaluationError (a QuarloError).
#include "quarlo/errors/base.hpp"

namespace qo::modules {

// Defines the evaluation exceptions as Python classes under one common base, so that a handler for
// EvaluationError catches them all. The base is created first because the other definitions take
// it as their parent. Some classes keep the general constructor, while others get an initializer
// that takes domain values and derives the message, the code and the details from them before
// calling InitRoot. For those, the raising code can't choose a different message or code through
// the constructor.
void BindRuntimeEvaluationTypesErrors(py::module_& m) {
  using qo::mod::errors::DefineError;
  using qo::mod::errors::DefineErrorWithInit;
  using qo::mod::errors::InitRoot;
  m.doc() = "The exceptions of the evaluation framework.";
  py::handle root = qo::mod::errors::QuarloErrorClass();
  py::object base = DefineError(m, "EvaluationError", root,
                                "Root of the evaluation framework's exceptions; built like QuarloError (message, code "
                                "\"UNKNOWN_ERROR\" by default, details).");
  DefineErrorWithInit(
      m, "EvaluationTimeoutError", base,
      "An evaluation ran past its time limit. Message \"Evaluation timed out after <timeout>s\", code\n"
      "\"EVALUATION_TIMEOUT\", details {\"timeout\": timeout}.",
      [](py::handle self, py::handle timeout) {
        // The message holds the text form of the value, while details keeps the value itself, so
        // handlers needn't parse the message. A timeout of 30 gives "Evaluation timed out after
        // 30s".
        py::str message("Evaluation timed out after " + qo::py::Str(timeout) + "s");
        InitRoot(self, message, py::str("EVALUATION_TIMEOUT"), qo::mod::errors::Details("timeout", timeout));
      },
      py::arg("timeout"));
  DefineErrorWithInit(
      m, "EvaluationBudgetExceededError", base,
      "An evaluation exhausted a budget. Message \"Evaluation budget exceeded: <budget_type>\", code\n"
      "\"EVALUATION_BUDGET_EXCEEDED\", details {\"budget_type\", \"limit\", \"actual\"}.",
      [](py::handle self, py::handle budget_type, py::handle limit, py::handle actual) {
        // Only the budget's name goes into the message; the limit and the actual amount are found
        // in details alone.
        py::str message("Evaluation budget exceeded: " + qo::py::Str(budget_type));
        // The two amounts are stored without being compared, so deciding that the limit was passed
        // is up to the code that raises the error.
        InitRoot(self, message, py::str("EVALUATION_BUDGET_EXCEEDED"),
                 qo::mod::errors::Details("budget_type", budget_type, "limit", limit, "actual", actual));
      },
      py::arg("budget_type"), py::arg("limit"), py::arg("actual"));
  // This class and the three after it have no initializer of their own. Code that raises one
  // without giving a code gets the default "UNKNOWN_ERROR", so only the class tells such failures
  // apart.
  DefineError(m, "EvaluationStrategyError", base, "An evaluation strategy failed; built like EvaluationError.");
  DefineError(m, "EvaluationEvaluatorError", base, "An evaluator failed; built like EvaluationError.");
  DefineError(m, "EvaluationScoringError", base, "A scorer failed; built like EvaluationError.");
  DefineError(m, "EvaluationMetricError", base, "A metric failed; built like EvaluationError.");
  DefineErrorWithInit(
      m, "EvaluationNotFoundError", base,
      "No evaluation has the id. Message \"Evaluation '<evaluation_id>' not found\", code\n"
      "\"EVALUATION_NOT_FOUND\", details {\"evaluation_id\": evaluation_id}.",
      [](py::handle self, py::handle evaluation_id) {
        // The quotes keep an empty id visible: the message then reads "Evaluation '' not found".
        py::str message("Evaluation '" + qo::py::Str(evaluation_id) + "' not found");
        InitRoot(self, message, py::str("EVALUATION_NOT_FOUND"), qo::mod::errors::Details("evaluation_id", evaluation_id));
      },
      py::arg("evaluation_id"));
}

}  // namespace qo::modules
