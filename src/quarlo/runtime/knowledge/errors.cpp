// quarlo.runtime.knowledge.errors: KnowledgeError and its five children. The three fixed-code errors
// build their message from the text form of their arguments and keep the arguments themselves in
// `details`.
#include "quarlo/errors/base.hpp"

namespace qo::mod::runtime::knowledge::errors {

namespace py = pybind11;

namespace {

// Creates the knowledge base's exception classes on a Python module through the shared error
// helpers. Bind makes the base class first and passes it as the parent of the others. Two children
// are defined by name and description alone, while three get an initialiser that composes the
// message and hands it to InitRoot with a fixed code and the details. Text turns an argument of
// whatever type into message text.
std::string Text(py::handle value) { return qo::py::Str(value); }  // a lone surrogate shown escaped

void Bind(py::module_& m) {
  m.doc() = "The knowledge base's exceptions: KnowledgeError and its children, all QuarloErrors.";
  py::handle root = qo::mod::errors::QuarloErrorClass();
  // Defined before the rest because each later call takes it as the parent class, which is what
  // lets one except clause for KnowledgeError catch all five children.
  py::object base = qo::mod::errors::DefineError(m, "KnowledgeError", root,
                                            "Root of the knowledge base's errors (built like QuarloError).");
  qo::mod::errors::DefineError(m, "KnowledgeRetrievalError", base, "A retrieval from the knowledge base failed.");
  qo::mod::errors::DefineError(m, "KnowledgeIngestError", base, "Ingesting into the knowledge base failed.");
  qo::mod::errors::DefineErrorWithInit(
      m, "KnowledgeSourceNotFoundError", base,
      "No knowledge source is registered under `source_id` (code KNOWLEDGE_SOURCE_NOT_FOUND).",
      [](py::object self, py::object source_id) {
        // For source_id 7 the message reads Knowledge source '7' not found, while the details
        // receive the integer 7 itself, not its text.
        qo::mod::errors::InitRoot(self, py::str("Knowledge source '" + Text(source_id) + "' not found"),
                             py::str("KNOWLEDGE_SOURCE_NOT_FOUND"), qo::mod::errors::Details("source_id", source_id));
      },
      py::arg("source_id"));
  qo::mod::errors::DefineErrorWithInit(
      m, "KnowledgeStrategyNotFoundError", base,
      "No retrieval strategy is registered under `strategy` (code KNOWLEDGE_STRATEGY_NOT_FOUND).",
      [](py::object self, py::object strategy) {
        qo::mod::errors::InitRoot(self, py::str("Retrieval strategy '" + Text(strategy) + "' not found"),
                             py::str("KNOWLEDGE_STRATEGY_NOT_FOUND"), qo::mod::errors::Details("strategy", strategy));
      },
      py::arg("strategy"));
  qo::mod::errors::DefineErrorWithInit(
      m, "KnowledgeTokenBudgetExceeded", base,
      "Chunks need more tokens than the budget allows (code KNOWLEDGE_TOKEN_BUDGET_EXCEEDED).",
      [](py::object self, py::object requested, py::object budget) {
        // Nothing is compared here: the raising code decides that the budget is exceeded. With
        // requested 1200 and budget 1000 the message ends in "requested 1200, budget 1000".
        qo::mod::errors::InitRoot(self,
                             py::str("Token budget exceeded: requested " + Text(requested) + ", budget " + Text(budget)),
                             py::str("KNOWLEDGE_TOKEN_BUDGET_EXCEEDED"),
                             qo::mod::errors::Details("requested", requested, "budget", budget));
      },
      py::arg("requested"), py::arg("budget"));
  // A star import takes just these names, so a new error class has to be listed here as well as
  // defined above.
  m.attr("__all__") = py::list(py::make_tuple("KnowledgeError", "KnowledgeRetrievalError", "KnowledgeIngestError",
                                              "KnowledgeSourceNotFoundError", "KnowledgeStrategyNotFoundError",
                                              "KnowledgeTokenBudgetExceeded"));
}

}  // namespace

}  // namespace qo::mod::runtime::knowledge::errors

namespace qo::modules {
void BindRuntimeKnowledgeErrors(pybind11::module_& m) { qo::mod::runtime::knowledge::errors::Bind(m); }
}  // namespace qo::modules
