// quarlo.organization.policy.conditions: the policy condition language.
#include "quarlo/organization/policy/conditions.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "bridge/names.hpp"

namespace qo::mod::organization {
namespace {

using qo::policy::LiteralKind;
using qo::policy::Operator;

// The swarm's policy manager parses conditions without importing this module first, so the class
// comes from the import table, never from a handle this module's bind function fills in.
[[noreturn]] void RaisePolicyError(const std::string& message) {
  qo::py::Raise(qo::py::Imported(qo::py::ImportName::kOrganizationPolicyError), py::str(message));
}

// Uses Python's repr, so quotes and escapes in error messages look as they do in Python: a==b is
// shown as 'a==b'.
std::string Quoted(std::string_view utf8) { return qo::py::Repr(qo::py::FromUtf8(utf8)); }

using qo::py::Steal;

// Must be called with an exception pending. A ValueError or a subclass is cleared so that the
// caller can try another reading; any other exception stays pending for the caller to throw.
bool ValueErrorPending() {
  if (!PyErr_ExceptionMatches(PyExc_ValueError)) return false;
  PyErr_Clear();
  return true;
}

// The number of digits of `text` when it has the form of a whole number (an optional sign, then
// decimal digits of any script with single underscores between them), else -1.
Py_ssize_t WholeNumberDigits(const py::str& text) {
  const Py_ssize_t size = PyUnicode_GET_LENGTH(text.ptr());
  const int kind = PyUnicode_KIND(text.ptr());
  const void* data = PyUnicode_DATA(text.ptr());
  Py_ssize_t i = 0;
  if (i < size && (PyUnicode_READ(kind, data, i) == '+' || PyUnicode_READ(kind, data, i) == '-')) ++i;
  Py_ssize_t digits = 0;
  // True just after a digit, which is the only place an underscore may stand. "1_000" gives 4 and
  // "-12" gives 2, while "1__0", "_1" and "1_" give -1.
  bool after_digit = false;
  for (; i < size; ++i) {
    Py_UCS4 ch = PyUnicode_READ(kind, data, i);
    if (Py_UNICODE_ISDECIMAL(ch)) {
      ++digits;
      after_digit = true;
    } else if (ch == '_' && after_digit && i + 1 < size) {
      after_digit = false;
    } else {
      return -1;
    }
  }
  // A sign alone, or empty input, has no digits and gives -1.
  return digits > 0 && after_digit ? digits : -1;
}

// A whole number as int() reads it; null with the ValueError pending when int() refuses `text`.
// A number longer than the host's integer-string limit (sys.get_int_max_str_digits) is a literal
// the language cannot hold: PolicyError, as for any other condition the parser cannot read, rather
// than the host's bare ValueError.
PyObject* ReadWhole(const py::str& text) {
  PyObject* n = PyLong_FromUnicodeObject(text.ptr(), 10);
  // Success returns at once, and so does a failure other than ValueError, with its exception still
  // pending.
  if (n != nullptr || !PyErr_ExceptionMatches(PyExc_ValueError)) return n;
  // int() raises ValueError both for text that is no number and for one with too many digits;
  // counting the digits tells the two apart.
  const Py_ssize_t digits = WholeNumberDigits(text);
  // Not a whole number: the ValueError stays pending, so ReadLiteral can go on to float().
  if (digits < 0) return nullptr;
  // Cleared before the call into Python below, which must not start with an exception pending.
  PyErr_Clear();
  py::handle max_digits = qo::py::Imported(qo::py::ImportName::kSysGetIntMaxStrDigits);
  const Py_ssize_t limit = py::cast<Py_ssize_t>(max_digits());  // own number: the interpreter's digit limit
  // A limit of 0 means the host sets none. With Python's default limit of 4300, a literal of 5000
  // digits ends here.
  if (limit > 0 && digits > limit) {
    RaisePolicyError("integer literal of " + std::to_string(digits) + " digits exceeds the limit of " +
                     std::to_string(limit) + " digits for integer string conversion");
  }
  // Repeats the conversion because the first error was cleared above and has to be raised again.
  return PyLong_FromUnicodeObject(text.ptr(), 10);  // the host's own error, whatever else it was
}

// A literal as the host reads it: int(), then float(), else the text.
py::object ReadLiteral(std::string_view token) {
  qo::policy::Literal lit = qo::policy::ClassifyLiteral(token);
  switch (lit.kind) {
    case LiteralKind::kTrue:
      return py::reinterpret_borrow<py::object>(Py_True);
    case LiteralKind::kFalse:
      return py::reinterpret_borrow<py::object>(Py_False);
    case LiteralKind::kText:
      return qo::py::FromUtf8(lit.text);
    case LiteralKind::kInteger: {
      py::str text = qo::py::FromUtf8(lit.text);
      return Steal(ReadWhole(text));
    }
    case LiteralKind::kReal: {
      py::str text = qo::py::FromUtf8(lit.text);
      return Steal(PyFloat_FromString(text.ptr()));
    }
    // int() goes first so that a whole number stays an int and compares exactly; only a ValueError
    // moves on to float(), and a second one leaves the text itself. Text such as "1e" is refused
    // by both and comes back unchanged.
    case LiteralKind::kMaybeNumber: {
      py::str text = qo::py::FromUtf8(lit.text);
      if (PyObject* n = ReadWhole(text)) return py::reinterpret_steal<py::object>(n);
      // Also clears the ValueError, which must be gone before PyFloat_FromString runs.
      if (!ValueErrorPending()) throw py::error_already_set();
      if (PyObject* f = PyFloat_FromString(text.ptr())) return py::reinterpret_steal<py::object>(f);
      if (!ValueErrorPending()) throw py::error_already_set();
      return text;
    }
  }
  return py::none();
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The numeric reading of a value; NaN when it has none.
double Num(PyObject* v) {
  if (PyBool_Check(v)) return v == Py_True ? 1.0 : 0.0;
  if (PyLong_Check(v)) {
    double d = PyLong_AsDouble(v);  // own number: an int's real value
    // -1.0 is a valid result as well as the error mark, so the pending exception decides. An int
    // beyond a double's range ends here with OverflowError.
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return d;
  }
  if (PyFloat_Check(v)) return PyFloat_AS_DOUBLE(v);
  if (PyUnicode_Check(v)) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(v, &size);
    // Stands when no UTF-8 form can be had, so such text is passed to float() instead of being
    // dismissed as no number.
    qo::policy::NumberForm form = qo::policy::NumberForm::kNonAscii;
    if (utf8 == nullptr) {
      PyErr_Clear();  // lone surrogates: let float() judge
    } else {
      form = qo::policy::ClassifyNumber(std::string_view(utf8, static_cast<std::size_t>(size)));
    }
    // Text already classified as no number skips float(), and with it the cost of raising and
    // clearing a ValueError.
    if (form == qo::policy::NumberForm::kNone) return kNaN;
    PyObject* f = PyFloat_FromString(v);
    if (f == nullptr) {
      if (ValueErrorPending()) return kNaN;
      throw py::error_already_set();
    }
    double d = PyFloat_AS_DOUBLE(f);
    Py_DECREF(f);
    return d;
  }
  // None, lists, maps and other types have no numeric reading. NaN makes every ordering comparison
  // false, so a missing field satisfies neither > nor <=.
  return kNaN;
}

// Used for the error about ordering comparisons, so the other operators have no text here.
const char* OperatorText(Operator op) {
  switch (op) {
    case Operator::kGt:
      return ">";
    case Operator::kGe:
      return ">=";
    case Operator::kLt:
      return "<";
    case Operator::kLe:
      return "<=";
    default:
      return "";
  }
}

// The repr of a rule id; the type alone for one whose repr fails (an int past the host's digit
// limit, say), so that the error about the rule is the one raised.
std::string ShownId(py::handle rule_id) {
  PyObject* text = PyObject_Repr(rule_id.ptr());
  if (text == nullptr) {
    // Only subclasses of Exception are replaced by the type name; something like KeyboardInterrupt
    // still propagates.
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
    PyErr_Clear();
    return "of type " + qo::py::TypeName(rule_id);
  }
  return qo::py::Utf8(Steal(text));
}

// The error for a whole number an ordering operator cannot read as a real: PolicyError naming
// the rule when a policy manager evaluates one, else the host's OverflowError, as int.__float__
// raises it.
[[noreturn]] void RaiseBeyondRealRange(const Condition& c, bool literal_side, py::handle rule_id) {
  std::string field;
  // Rebuilds the dotted form for the message: the keys "user" and "level" give "user.level".
  for (std::size_t i = 0; i < c.path.size(); ++i) field += (i == 0 ? "" : ".") + qo::py::Utf8(c.path[i]);
  const std::string op = OperatorText(c.op);
  std::string text = "field " + Quoted(field) + ": " +
                     (literal_side ? "the right-hand side of " + op + " is" : "the value compared by " + op + " is") +
                     " a whole number beyond the range of a float (magnitude above 1.8e308); the ordering operators "
                     "(>, >=, <, <=) read both sides as floats";
  // A null rule_id means the condition was evaluated outside a rule, so the caller gets
  // OverflowError; with a rule the same text is raised as PolicyError.
  if (!rule_id) qo::py::RaiseBuiltin(PyExc_OverflowError, text);
  RaisePolicyError("policy rule " + ShownId(rule_id) + ", " + text);
}

// Both sides of an ordering comparison as reals (NaN for one without a numeric reading).
std::pair<double, double> OrderedSides(const Condition& c, PyObject* v, py::handle rule_id) {
  // Differs from Num for plain ints only: their overflow becomes an error that names the field,
  // the operator and the side. Everything else goes through Num, where text of a 1 followed by 400
  // zeros reads as infinity rather than raising.
  auto side = [&](PyObject* value, bool literal_side) {
    if (PyLong_Check(value) && !PyBool_Check(value)) {
      double d = PyLong_AsDouble(value);  // own number: an int's real value
      if (d == -1.0 && PyErr_Occurred()) {
        // Only an overflow is reworded; any other exception is thrown as it is.
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
        PyErr_Clear();
        RaiseBeyondRealRange(c, literal_side, rule_id);
      }
      return d;
    }
    return Num(value);
  };
  // The field's value is read before the literal, so when both are too large the error names the
  // value's side.
  const double a = side(v, false);
  return {a, side(c.literal.ptr(), true)};
}

bool Equal(PyObject* a, PyObject* b) {
  // Two exact str objects compare without a call or a result object (the same answer as ==).
  if (PyUnicode_CheckExact(a) && PyUnicode_CheckExact(b)) return a == b || PyUnicode_Compare(a, b) == 0;
  // General equality follows Python's ==, so an __eq__ written in Python may run and raise. The
  // result object need not be a bool, hence the truth test.
  return qo::py::Truthy(qo::py::Steal(PyObject_RichCompare(a, b, Py_EQ)));
}

// The value at the field path; None when a step is missing or not a map. Borrowed.
PyObject* Field(py::handle context, const std::vector<py::object>& path) {
  // Walks one key at a time. In {"user": {"level": 3}} the path user.level gives 3; in {"user": 5}
  // it gives None, because 5 is no dict. A missing key and a stored None look the same to the
  // caller, and an empty path gives the context itself.
  PyObject* cur = context.ptr();
  for (const py::object& key : path) {
    if (!PyDict_Check(cur)) return Py_None;
    PyObject* next = PyDict_GetItemWithError(cur, key.ptr());
    if (next == nullptr) {
      // A null result without an exception means the key is absent; with one, the lookup itself
      // failed.
      if (PyErr_Occurred()) throw py::error_already_set();
      return Py_None;
    }
    cur = next;
  }
  return cur;
}

}  // namespace

// Turns the text into a Condition that Holds can apply to many contexts. `user.level >= 3` becomes
// the path ["user", "level"], the operator kGe and the literal 3. Keys and literals are made into
// Python objects here, so the Condition does not depend on the text afterwards.
Condition ParseCondition(std::string_view text) {
  Condition c;
  qo::policy::ConditionPieces pieces = qo::policy::SplitCondition(text);
  // A condition without pieces is valid and holds for every context; path and literal stay unset,
  // and Holds returns before reading them.
  if (pieces.count == 0) {
    c.always = true;
    return c;
  }
  if (pieces.count < 3) RaisePolicyError("malformed policy condition: " + Quoted(pieces.trimmed));
  std::optional<Operator> op = qo::policy::ParseOperator(pieces.op);
  if (!op) {
    RaisePolicyError("unknown operator " + Quoted(pieces.op) + " in condition: " + Quoted(pieces.trimmed));
  }
  c.op = *op;
  for (std::string_view key : qo::policy::SplitPath(pieces.field)) c.path.push_back(qo::py::FromUtf8(key));
  // The right-hand side goes to one of two places: options for in, not_in and contains, literal
  // for the rest. Holds relies on this split, so a new operator must be treated alike in both
  // functions.
  if (qo::policy::IsMembership(c.op)) {
    for (std::string_view item : qo::policy::SplitLiteralList(pieces.rhs)) c.options.push_back(ReadLiteral(item));
  } else {
    c.literal = ReadLiteral(pieces.rhs);
  }
  return c;
}

// Tests the options in order and stops at the first match or the first one that cannot be tested.
// For the value "abc", the options ["a", 3] give true, but [3, "a"] give false, because 3 is no
// text and ends the search. No options at all gives false.
bool ExpectedIn(const std::vector<py::object>& options, py::handle value) {
  PyObject* v = value.ptr();
  for (const py::object& option : options) {
    int found;
    if (PyUnicode_Check(v)) {
      if (!PyUnicode_Check(option.ptr())) return false;
      found = PyUnicode_Contains(v, option.ptr());
    } else if (PyList_Check(v) || PyTuple_Check(v)) {
      found = PySequence_Contains(v, option.ptr());
    } else if (PyDict_Check(v)) {
      // Looks at the map's keys only. An unhashable option raises TypeError, which is thrown
      // below.
      found = PyDict_Contains(v, option.ptr());
    } else {
      return false;  // no container
    }
    if (found < 0) throw py::error_already_set();
    if (found == 1) return true;
  }
  return false;
}

// Applies a parsed condition to one context. The value from Field is borrowed, so the context has
// to stay alive and unchanged until the comparison ends.
bool Holds(const Condition& c, py::handle context, py::handle rule_id) {
  if (c.always) return true;
  PyObject* v = Field(context, c.path);
  switch (c.op) {
    case Operator::kEq:
      // Equality compares without converting, while the ordering operators read numbers out of
      // text. With the field holding the text "3", `level == 3` is false but `level >= 3` is true.
      return Equal(v, c.literal.ptr());
    case Operator::kNe:
      // A missing field compares as None, so `role != admin` holds when there is no role.
      return !Equal(v, c.literal.ptr());
    case Operator::kGt: {
      auto [a, b] = OrderedSides(c, v, rule_id);
      return a > b;
    }
    case Operator::kGe: {
      auto [a, b] = OrderedSides(c, v, rule_id);
      return a >= b;
    }
    case Operator::kLt: {
      auto [a, b] = OrderedSides(c, v, rule_id);
      return a < b;
    }
    case Operator::kLe: {
      auto [a, b] = OrderedSides(c, v, rule_id);
      return a <= b;
    }
    case Operator::kIn:
    case Operator::kNotIn: {
      bool in = false;
      // Compares with the same equality as ==, stopping at the first match. With no options, in is
      // false and not_in is true.
      for (const py::object& option : c.options) {
        if (Equal(v, option.ptr())) {
          in = true;
          break;
        }
      }
      return c.op == Operator::kIn ? in : !in;
    }
    case Operator::kContains:
      if (v == Py_None) return false;
      return ExpectedIn(c.options, v);
  }
  return false;
}

// Parses on every call; code that tests one condition against many contexts can keep the result of
// ParseCondition and call Holds.
bool EvaluateCondition(std::string_view condition, py::handle context, py::handle rule_id) {
  return Holds(ParseCondition(condition), context, rule_id);
}

}  // namespace qo::mod::organization

namespace qo::modules {

// Exposes the condition language to Python in two forms: parse gives a reusable predicate and
// evaluate_condition does parsing and testing in one call. The underscore-prefixed helpers expose
// single steps, using the same C++ functions as the evaluator.
void BindOrganizationPolicyConditions(py::module_& m) {
  using qo::mod::organization::Condition;
  m.doc() = "The policy condition language: one-line conditions such as `role == admin`, parsed into predicates "
            "over a context map.";
  qo::py::DefineException(m, "PolicyError", PyExc_ValueError, "A policy condition that cannot be parsed.");

  namespace organization_package = qo::mod::organization;
  py::dict comparisons;
  comparisons["=="] = py::cpp_function([](py::object a, py::object b) { return organization_package::Equal(a.ptr(), b.ptr()); },
                                       py::arg("a"), py::arg("b"));
  comparisons["!="] = py::cpp_function([](py::object a, py::object b) { return !organization_package::Equal(a.ptr(), b.ptr()); },
                                       py::arg("a"), py::arg("b"));
  // The ordering entries use Num directly, not OrderedSides, so an int beyond a double's range
  // raises the host's OverflowError without a field name. They also accept numeric text: ">" is
  // true for "10" and 9.
  comparisons[">"] = py::cpp_function([](py::object a, py::object b) { return organization_package::Num(a.ptr()) > organization_package::Num(b.ptr()); },
                                      py::arg("a"), py::arg("b"));
  comparisons[">="] = py::cpp_function(
      [](py::object a, py::object b) { return organization_package::Num(a.ptr()) >= organization_package::Num(b.ptr()); }, py::arg("a"), py::arg("b"));
  comparisons["<"] = py::cpp_function([](py::object a, py::object b) { return organization_package::Num(a.ptr()) < organization_package::Num(b.ptr()); },
                                      py::arg("a"), py::arg("b"));
  comparisons["<="] = py::cpp_function(
      [](py::object a, py::object b) { return organization_package::Num(a.ptr()) <= organization_package::Num(b.ptr()); }, py::arg("a"), py::arg("b"));
  m.attr("_COMPARISONS") = comparisons;
  m.attr("_MEMBERSHIP") = py::frozenset(py::make_tuple("in", "not_in", "contains"));

  m.def(
      "parse",
      [](py::object condition) {
        // Held by shared_ptr so that the predicate owns the parsed condition and stays usable
        // after parse returns. The text is parsed once, so a malformed one fails here and not when
        // the predicate is called.
        auto parsed = std::make_shared<Condition>(
            qo::mod::organization::ParseCondition(qo::py::Utf8(condition, "condition")));
        // No rule id is passed, so an overflow surfaces as OverflowError rather than as a
        // PolicyError naming a rule.
        return py::cpp_function([parsed](py::object context) { return qo::mod::organization::Holds(*parsed, context); },
                                py::name("predicate"), py::arg("context"));
      },
      py::arg("condition"),
      "Parses a condition into a predicate over a context map (a dict): predicate(context) is True when the "
      "condition holds.\n\n"
      "A condition is one field path (dot-separated keys into the context), one operator and the rest of the "
      "text as the right-hand side: `role == admin`, `user.level >= 3`, `tags contains urgent`, "
      "`region in [eu, us]`. The operators are exactly ==, !=, >, >=, <, <=, in, not_in and contains "
      "(case-sensitive). There is no \"and\", \"or\" or parenthesis: parse(\"a == 1 and b == 2\") gives a "
      "predicate that compares a with the text \"1 and b == 2\", false for {\"a\": 1, \"b\": 2}. A lone quote "
      "or a half bracket is part of the literal: `name == 'ann` compares with the text 'ann. A missing field "
      "is no error (it compares as absent). An empty condition always holds. The ordering operators (>, >=, <, <=) "
      "read both sides as floats: whole numbers past 2**53 compare approximately, and the predicate raises "
      "OverflowError naming the field for a whole number beyond a float's range (10**400) on either side.\n\n"
      "Raises PolicyError (a ValueError) when fewer than three pieces remain (\"malformed policy condition: "
      "'a==b'\") or the operator is none of the nine.");
  m.def(
      "evaluate_condition",
      [](py::object condition, py::object context) {
        return qo::mod::organization::EvaluateCondition(qo::py::Utf8(condition, "condition"), context);
      },
      py::arg("condition"), py::arg("context"), "Parses `condition` anew (see parse: one field path, one operator, the rest as the right-hand side; no "
      "\"and\") and applies it to `context`; True when it holds. PolicyError when it does not parse; OverflowError "
      "naming the field when an ordering operator meets a whole number beyond a float's range.");
  m.def(
      "expected_in",
      [](py::object options, py::object value) {
        // Collected into owned references first, so any iterable works and the whole of it is
        // consumed even when the first option decides.
        std::vector<py::object> items;
        for (py::handle o : options) items.push_back(py::reinterpret_borrow<py::object>(o));
        return qo::mod::organization::ExpectedIn(items, value);
      },
      py::arg("options"), py::arg("value"),
      "Whether any option is contained in `value` (substring of a text, element of a list, key of a map), in "
      "order, answering False at the first option that cannot be tested.");
  m.def(
      "_num", [](py::object value) { return organization_package::Num(value.ptr()); }, py::arg("value"),
      "The numeric reading of a value: NaN when it has none.");
  m.def(
      "_literal", [](py::object token) { return organization_package::ReadLiteral(qo::py::Utf8(token, "token")); }, py::arg("token"),
      "A right-hand side token as a boolean, whole number, real number or text.");
  m.def(
      "_literal_list",
      [](py::object rhs) {
        py::list out;
        // Kept in a named variable because the items of the loop are string_views and the text has
        // to outlive them.
        std::string text = qo::py::Utf8(rhs, "rhs");
        for (std::string_view item : qo::policy::SplitLiteralList(text)) out.append(organization_package::ReadLiteral(item));
        return out;
      },
      py::arg("rhs"), "The literals of a literal list, brackets optional, empty items dropped.");
  m.def(
      "_field",
      [](py::object context, py::object path) {
        std::string text = qo::py::Utf8(path, "path");
        std::vector<py::object> keys;
        for (std::string_view key : qo::policy::SplitPath(text)) keys.push_back(qo::py::FromUtf8(key));
        // Field returns a borrowed pointer, so a reference of its own is taken before the value
        // goes back to Python.
        return py::reinterpret_borrow<py::object>(organization_package::Field(context, keys));
      },
      py::arg("context"), py::arg("path"), "The value at a dotted path of maps, or None.");
}

}  // namespace qo::modules
