// quarlo.runtime.evaluation.history.storage: EvaluationHistoryStorage, the interface of a store of
// evaluation results.
#include "bridge/bridge.hpp"

namespace qo::modules {

// Defines the abstract Python class for evaluation stores, with no storage logic of its own. The
// class object is made first, the operations are added to it, and the finishing call follows the
// last of them, so a new abstract method belongs before that call.
void BindRuntimeEvaluationHistoryStorage(py::module_& m) {
  m.doc() = "EvaluationHistoryStorage: the interface of a store of finished evaluation results.";
  py::object base = qo::py::MakeAbstractClass(
      m, "EvaluationHistoryStorage",
      "A store of finished EvaluationResult records: store, get by evaluation id, list per execution, clear.\n"
      "All four operations are synchronous.");
  qo::py::AbstractMethod(base, "store", "self, result", "Keeps `result`.");
  qo::py::AbstractMethod(base, "get", "self, evaluation_id: str", "The result stored under `evaluation_id`, or None.");
  // The signature is text, so its defaults must be kept in step with implementations by hand. With
  // oldest first and the default limit, 150 results give the first 100 and leave out the newest
  // 50.
  qo::py::AbstractMethod(base, "list_by_execution",
                         "self, execution_id: str, evaluation_type: str | None = None, limit: int = 100",
                         "The execution's results, oldest first, of one type when given, at most `limit`.");
  qo::py::AbstractMethod(base, "clear", "self", "Forgets every result.");
  qo::py::FinishAbstractClass(base);
  // The one-element tuple keeps the name whole; a Python string turned into a list would split
  // into characters.
  m.attr("__all__") = py::list(py::make_tuple("EvaluationHistoryStorage"));
}

}  // namespace qo::modules
