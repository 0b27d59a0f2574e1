// quarlo.tools.builtin.calculator: CalculatorTool ("calculator"), arithmetic in double precision over
// a parsed expression; no code is ever evaluated. Refusals are ValueError with fixed messages.
#include "bridge/names.hpp"
#include "lib/tools/calculator.hpp"

#include "bridge/bridge.hpp"

namespace qo::mod::tools::builtin::calculator {
namespace py = pybind11;
namespace {

// Turns an expression string into a double, or a refusal into a Python ValueError. Execute hands
// the text to Calculate, which checks type and length, calls the evaluator and passes a refused
// outcome to RaiseRefusal. The binding at the end wraps Execute, the schema and the fixed texts in
// a class derived from Tool.
[[noreturn]] void RaiseRefusal(const qo::calc::Outcome& out) {
  py::object error = py::reinterpret_borrow<py::object>(PyExc_ValueError)(out.message);
  // Stays null for a refusal that is neither a syntax nor an arithmetic one, and the error is then
  // raised without a cause.
  py::object cause;
  if (out.refusal == qo::calc::Refusal::kSyntax) {
    cause = py::reinterpret_borrow<py::object>(PyExc_SyntaxError)(out.cause);
  } else if (out.refusal == qo::calc::Refusal::kArithmetic) {
    // The caller sees ValueError in each case, and the arithmetic kind shows only in __cause__: a
    // kOverflow outcome gives a ValueError caused by an OverflowError. A kind not named here falls
    // to ValueError.
    PyObject* kind = out.arithmetic == qo::calc::ArithmeticKind::kZeroDivision ? PyExc_ZeroDivisionError
                     : out.arithmetic == qo::calc::ArithmeticKind::kOverflow   ? PyExc_OverflowError
                                                                               : PyExc_ValueError;
    cause = py::reinterpret_borrow<py::object>(kind)(out.cause);
  }
  // PyException_SetCause takes over the reference, so release() gives it up; otherwise it would be
  // dropped twice.
  if (cause) PyException_SetCause(error.ptr(), cause.release().ptr());
  qo::py::ThrowException(error);
}

double Calculate(py::handle expression) {
  if (!PyUnicode_Check(expression.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "expression must be str, not " + qo::py::TypeName(expression));
  }
  // Counted in code points before the text is copied out as UTF-8, so a huge text costs nothing.
  if (static_cast<size_t>(PyUnicode_GET_LENGTH(expression.ptr())) > qo::calc::kMaxExpressionLength) {
    // A text of exactly kMaxExpressionLength code points still passes; one more is refused before
    // the evaluator sees it.
    RaiseRefusal(qo::calc::LengthRefusal());
  }
  qo::calc::Outcome out = qo::calc::Evaluate(qo::py::Utf8(expression));
  // RaiseRefusal does not return, so value is read only from an outcome without a refusal.
  if (out.refusal != qo::calc::Refusal::kNone) RaiseRefusal(out);
  return out.value;
}

// The expression is taken by value so that the coroutine frame holds its own reference for as long
// as it lives.
qo::py::Task<double> Execute(py::object expression) { co_return Calculate(expression); }

// Builds new dicts on each call, so a caller may change the result freely. The key "expression"
// must match the parameter name in execute's signature text, since arguments arrive by name.
py::dict Schema() {
  py::dict expression;
  expression["type"] = "string";
  expression["description"] = "Arithmetic expression, e.g. '(2 + 3) * 4'";
  py::dict properties;
  properties["expression"] = expression;
  py::dict schema;
  schema["type"] = "object";
  schema["properties"] = properties;
  py::list required;
  required.append("expression");
  schema["required"] = required;
  return schema;
}

}  // namespace
}  // namespace qo::mod::tools::builtin::calculator

namespace qo::modules {

void BindToolsBuiltinCalculator(py::module_& m) {
  using namespace ::qo::mod::tools::builtin::calculator;
  m.doc() = "The calculator tool.";
  // A copy for Python readers: Calculate compares with the C++ constant, so rebinding this
  // attribute does not move the limit.
  m.attr("_MAX_EXPRESSION_LENGTH") = qo::calc::kMaxExpressionLength;
  // The cast makes the attribute a Python int whatever arithmetic type the constant has.
  m.attr("_MAX_POW_EXPONENT") = static_cast<int>(qo::calc::kMaxPowExponent);
  py::object tool = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kTool));
  py::object cls = qo::py::MakeClass(
      m, "CalculatorTool", "Evaluates arithmetic expressions (+, -, *, /, //, %, **, parentheses) in double precision.",
      py::make_tuple(tool));
  qo::py::DefPlainProperty(cls, "name", py::cpp_function([](py::handle) { return "calculator"; }, py::name("name")),
                           "Always \"calculator\": the tool's name in a registry and in a model's tool calls.");
  qo::py::DefPlainProperty(
      cls, "description",
      py::cpp_function(
          [](py::handle) { return "Evaluate an arithmetic expression (+, -, *, /, //, %, **, parentheses)."; },
          py::name("description")),
      "The fixed text a model choosing tools reads.");
  qo::py::DefPlainProperty(cls, "input_schema",
                           py::cpp_function([](py::handle) { return Schema(); }, py::name("input_schema")), nullptr);
  // Further named arguments are accepted and dropped: only the expression reaches Execute.
  qo::py::DefAsync(cls, "execute", py::cpp_function([](py::handle, py::object expression, py::kwargs) { return Execute(expression); }),
            "self, expression, **kwargs", "The value of the expression as a float; ValueError for a refused expression.");
  qo::py::FinishAbstractClass(cls);
}

}  // namespace qo::modules
