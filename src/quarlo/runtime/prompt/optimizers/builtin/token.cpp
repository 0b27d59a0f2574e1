// quarlo.runtime.prompt.optimizers.builtin.token: TokenOptimizer, which fits the prompt into the
// token budget of the constraints.
//
// An over-budget prompt loses characters from its middle, not from its end: the composed prompt
// opens with the safety, system and grounding parts and closes with the user's question and the
// output instructions, and a tail cut would drop the question itself. The kept length is the one
// the budget allows (about four characters per budget token).
#include "bridge/names.hpp"
#include "quarlo/runtime/prompt/optimizers/vocabulary.hpp"

namespace qo::mod::runtime::prompt::optimizers::token {
namespace {

namespace py = pybind11;
namespace text_forms = qo::mod::runtime::prompt::text_forms;

struct TokenOptimizer {};

py::object Optimize(py::handle prompt, py::handle constraints) {
  static PyObject* max_tokens_name = qo::py::Name("max_tokens");
  using Q = qo::prompt::QualityGrade;
  int64_t count = text_forms::EstimateTokens(prompt);
  // A budget past 64 bits (or infinite) fits any prompt; NaN is refused naming it.
  const int64_t max_tokens = qo::py::ReadCount(
      py::int_(*qo::py::ReadCount(qo::py::Attr(constraints, max_tokens_name), "OptimizationConstraints max_tokens", qo::py::kNoFloor, qo::py::kAsInt)),
      "OptimizationConstraints max_tokens", qo::py::kNoFloor);
  Result r;
  r.token_before = py::int_(count);
  r.components_preserved = py::list();
  if (count <= max_tokens) {
    r.prompt = py::reinterpret_borrow<py::object>(prompt);
    r.token_after = py::int_(count);
    r.tokens_saved = py::int_(0);
    r.optimizations_applied = py::list();
    r.components_trimmed = py::list();
    r.estimated_quality_impact = qo::py::ToPython(Q::kNone);
    return qo::py::NewInstance(std::move(r));
  }
  Py_ssize_t length = PyObject_Length(prompt.ptr());
  if (length < 0) throw py::error_already_set();
  int64_t kept = qo::prompt::KeptLength(length, max_tokens, count);
  int64_t tail = kept / 2;
  int64_t head = kept - tail;
  py::object first = prompt[py::slice(0, static_cast<Py_ssize_t>(head), 1)];
  py::object last = prompt[py::slice(static_cast<Py_ssize_t>(length - tail), length, 1)];
  r.prompt = qo::py::Steal(PyNumber_Add(first.ptr(), last.ptr()));
  r.token_after = py::int_(max_tokens);
  r.tokens_saved = py::int_(count) - py::int_(max_tokens);  // in Python ints: a budget far below 0 stays exact
  r.optimizations_applied = py::list();
  r.optimizations_applied.attr("append")("token_truncation");
  r.components_trimmed = py::list();
  r.components_trimmed.attr("append")("truncated");
  r.estimated_quality_impact = qo::py::ToPython(Q::kModerate);
  return qo::py::NewInstance(std::move(r));
}

}  // namespace
}  // namespace qo::mod::runtime::prompt::optimizers::token

namespace qo::modules {

void BindRuntimePromptOptimizersBuiltinToken(py::module_& m) {
  namespace ot = qo::mod::runtime::prompt::optimizers::token;
  namespace text_forms = qo::mod::runtime::prompt::text_forms;
  m.doc() = "The token optimizer.";
  qo::py::ImportModule("quarlo.runtime.prompt.optimizers.base");
  py::class_<ot::TokenOptimizer> cls(
      m, "TokenOptimizer",
      "Fits the prompt into `max_tokens`: a prompt over budget keeps its beginning and its end and loses the "
      "middle.");
  cls.def(py::init([] { return ot::TokenOptimizer(); }));
  py::setattr(cls, "__signature__", qo::py::ClassSignature(""));
  py::object name = py::str("token_optimizer");
  py::object priority = py::int_(10);
  qo::py::DefPlainProperty(cls, "name", [name](py::handle) { return name; }, "\"token_optimizer\".");
  qo::py::DefPlainProperty(cls, "priority", [priority](py::handle) { return priority; }, "10.");
  qo::py::DefFunction(
      cls, "optimize",
      [](py::handle, py::handle prompt, py::handle, py::handle constraints) { return ot::Optimize(prompt, constraints); },
      "self, prompt: str, context: Any, constraints: OptimizationConstraints",
      "The prompt unchanged when its estimate fits `max_tokens`, else cut to the budget in its middle.");
  qo::py::Imported(qo::py::ImportName::kPromptOptimizer).attr("register")(cls);
  m.attr("__all__") = py::list(py::make_tuple("TokenOptimizer"));
}

}  // namespace qo::modules
