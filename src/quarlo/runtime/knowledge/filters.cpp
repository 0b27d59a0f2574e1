// quarlo.runtime.knowledge.filters: `matches` and the filter language behind it. A node is either a
// combinator node ("and", "or", "not") or a field node (field name -> condition); a condition is an
// operator mapping (keys among FILTER_OPS) or a plain value compared with ==. Comparisons that
// Python refuses (TypeError) decide their operator as the language's table says instead of failing.
#include "quarlo/runtime/knowledge/filters.hpp"

#include <string_view>

#include "bridge/names.hpp"
#include "bridge/owned_items.hpp"

namespace qo::mod::runtime::knowledge::filters {

namespace filter_impl {

// Evaluates a nested Python mapping as a yes-or-no test over one metadata mapping. Matches settles
// None and empty filters and passes the rest to MatchesNode, which decides whether a node holds
// combinators or fields. Combinators go to MatchCombinator, which calls MatchesNode again on the
// nested nodes; each field's value goes with its condition to MatchOne. Evaluation stops at the
// first result that decides a node, and no state is kept between calls.
constexpr std::string_view kOps[] = {"ne", "in", "not_in", "gt", "gte", "lt", "lte"};
// The order must follow kOps, because OpOf casts an index in that array straight to this enum. The
// four ordering operators must also stay adjacent for the table lookup in MatchOne.
enum class Op { kNe, kIn, kNotIn, kGt, kGte, kLt, kLte, kNone };
enum class Combinator { kAnd, kOr, kNot, kNone };

// The view points into the UTF-8 buffer held by the string object, so it must not outlive s, which
// has to be a str. A string with a lone surrogate cannot be encoded; the error is cleared and the
// empty view equals no operator or combinator name.
std::string_view View(py::handle s) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(s.ptr(), &size);
  if (data == nullptr) {
    PyErr_Clear();
    return {};
  }
  return {data, static_cast<size_t>(size)};
}

Op OpOf(py::handle key) {
  if (!PyUnicode_Check(key.ptr())) return Op::kNone;
  std::string_view k = View(key);
  for (size_t i = 0; i < std::size(kOps); ++i) {
    if (k == kOps[i]) return static_cast<Op>(i);
  }
  return Op::kNone;
}

// The match is case-sensitive, so a key such as AND is an ordinary field name.
Combinator CombinatorOf(py::handle key) {
  if (!PyUnicode_Check(key.ptr())) return Combinator::kNone;
  std::string_view k = View(key);
  if (k == "and") return Combinator::kAnd;
  if (k == "or") return Combinator::kOr;
  if (k == "not") return Combinator::kNot;
  return Combinator::kNone;
}

using qo::py::IsMapping;

// The keys of a node in its own order; the host's TypeError when it cannot be iterated.
py::list KeysOf(py::handle node) {
  // A new list, so Python code run by a comparison can change the node without disturbing the loop
  // over its keys.
  return qo::py::Steal<py::list>(PySequence_List(node.ptr()));
}

py::object ItemOf(py::handle mapping, py::handle key) {
  return qo::py::Steal(PyObject_GetItem(mapping.ptr(), key.ptr()));
}

// metadata.get(field): None when the field is missing.
py::object FieldOf(py::handle metadata, py::handle field) {
  // Only an exact dict takes the direct path; a subclass or other mapping goes through its own
  // get, so an override is respected. The borrowed value becomes an owned reference at once, since
  // later comparisons may run code that drops it from the dict.
  if (PyDict_CheckExact(metadata.ptr())) {
    PyObject* value = PyDict_GetItemWithError(metadata.ptr(), field.ptr());
    if (value != nullptr) return py::reinterpret_borrow<py::object>(value);
    if (PyErr_Occurred()) throw py::error_already_set();
    return py::none();
  }
  return metadata.attr("get")(field);
}

// Unlike Contains and Ordered, this lets a TypeError through. There is no identity shortcut
// either, so a NaN does not equal itself.
bool PyEqual(py::handle a, py::handle b) {
  PyObject* r = PyObject_RichCompare(a.ptr(), b.ptr(), Py_EQ);
  if (r == nullptr) throw py::error_already_set();
  return qo::py::Truthy(qo::py::Steal(r));
}

// 1 when `container` contains `item`, 0 when not, -1 when the host refuses the test (TypeError).
int Contains(py::handle container, py::handle item) {
  // Follows Python's in, so a str container tests for a substring: eng is in english. A list value
  // tested against a set is unhashable and gives -1, which fails "in" but satisfies "not_in".
  int in = PySequence_Contains(container.ptr(), item.ptr());
  if (in < 0) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();
    return -1;
  }
  return in;
}

// Whether `a op b` holds; false when the host refuses the comparison (TypeError).
bool Ordered(py::handle a, py::handle b, int op) {
  // A refused comparison is false in every direction, so gt and lte are not opposites: the text
  // "3" against the number 2 fails both.
  PyObject* r = PyObject_RichCompare(a.ptr(), b.ptr(), op);
  if (r == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();
    return false;
  }
  py::object result = qo::py::Steal(r);
  try {
    return qo::py::Truthy(result);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_TypeError)) throw;
    return false;
  }
}

// One key that is no operator makes the whole mapping a plain value: {"gte": 1, "foo": 2} is
// compared with ==. An empty mapping is a plain value too, so a condition of {} asks for a field
// equal to {}.
bool IsOpDict(py::handle value) {
  if (!IsMapping(value)) return false;
  py::list keys = KeysOf(value);
  if (keys.empty()) return false;
  for (py::handle key : keys) {
    if (OpOf(key) == Op::kNone) return false;
  }
  return true;
}

bool MatchOne(py::handle actual, py::handle cond) {
  if (!IsOpDict(cond)) return PyEqual(actual, cond);
  // All operators must hold. With {"gte": 3, "lt": 7} the value 5 passes both, while 7 passes gte
  // and fails lt.
  for (py::handle op : qo::py::ItemsCopy(KeysOf(cond))) {
    py::object expected = ItemOf(cond, op);
    switch (OpOf(op)) {
      case Op::kNe:
        if (PyEqual(actual, expected)) return false;
        break;
      case Op::kIn:
        if (Contains(expected, actual) != 1) return false;
        break;
      case Op::kNotIn:
        if (Contains(expected, actual) == 1) return false;
        break;
      case Op::kGt:
      case Op::kGte:
      case Op::kLt:
      case Op::kLte: {
        // A missing field arrives as None and fails all four orderings here, before an operand
        // with its own comparison methods could accept None.
        if (actual.is_none()) return false;
        static constexpr int kRelation[] = {Py_GT, Py_GE, Py_LT, Py_LE};
        // For gte, OpOf gives 4 and kGt is 3, so index 1 selects Py_GE.
        int relation = kRelation[static_cast<int>(OpOf(op)) - static_cast<int>(Op::kGt)];
        if (!Ordered(actual, expected, relation)) return false;
        break;
      }
      case Op::kNone:
        break;
    }
  }
  return true;
}

bool MatchesNode(py::handle metadata, py::handle node);

bool MatchCombinator(py::handle metadata, py::handle key, py::handle value) {
  switch (CombinatorOf(key)) {
    // An empty list makes "and" true and "or" false. Members after the deciding one are not
    // evaluated, so a malformed node there raises nothing.
    case Combinator::kAnd:
      for (py::handle sub : py::iter(value)) {
        if (!MatchesNode(metadata, sub)) return false;
      }
      return true;
    case Combinator::kOr:
      for (py::handle sub : py::iter(value)) {
        if (MatchesNode(metadata, sub)) return true;
      }
      return false;
    default:
      // "not" takes one node, not a list. An empty node matches everything, so {"not": {}} matches
      // nothing.
      return !MatchesNode(metadata, value);
  }
}

[[noreturn]] void RaiseMixed(const py::list& combinators, const py::list& keys) {
  py::handle sorted = qo::py::Imported(qo::py::ImportName::kBuiltinsSorted);
  qo::py::RaiseBuiltin(PyExc_ValueError, "Cannot mix boolean combinator keys (" + qo::py::Repr(sorted(combinators)) +
                                             ") with plain field keys in the same filter dict: " +
                                             qo::py::Repr(sorted(keys)));
}

// Turns very deep or self-containing filters into Python's RecursionError instead of exhausting
// the C stack. When the enter call fails the constructor throws, so the destructor does not run
// and the leave call stays paired with successful enters.
struct RecursionGuard {
  RecursionGuard() {
    if (Py_EnterRecursiveCall(" while evaluating a metadata filter") != 0) throw py::error_already_set();
  }
  ~RecursionGuard() { Py_LeaveRecursiveCall(); }
};

bool MatchesNode(py::handle metadata, py::handle node) {
  RecursionGuard guard;
  py::list keys = KeysOf(node);
  py::list combinators;
  for (py::handle key : keys) {
    if (CombinatorOf(key) != Combinator::kNone) combinators.append(key);
  }
  if (!combinators.empty()) {
    // Checked before any operand of this node is evaluated. {"and": [], "lang": "en"} has one
    // combinator among two keys, so it raises.
    if (combinators.size() < keys.size()) RaiseMixed(combinators, keys);
    // Several combinators in one node must all hold, so "or" beside "not" needs both to be true.
    for (py::handle key : keys) {
      py::object operand = ItemOf(node, key);
      if (!MatchCombinator(metadata, key, operand)) return false;
    }
    return true;
  }
  for (py::handle field : keys) {
    py::object cond = ItemOf(node, field);
    py::object actual = FieldOf(metadata, field);
    if (!MatchOne(actual, cond)) return false;
  }
  return true;
}

}  // namespace filter_impl

bool Matches(py::handle metadata, py::handle filters) {
  if (filters.is_none()) return true;
  // The length is asked of the object itself, so filters without one raise here. An empty filter
  // returns before metadata is touched.
  Py_ssize_t size = PyObject_Length(filters.ptr());
  if (size < 0) throw py::error_already_set();
  if (size == 0) return true;
  return filter_impl::MatchesNode(metadata, filters);
}

}  // namespace qo::mod::runtime::knowledge::filters

namespace qo::modules {

void BindRuntimeKnowledgeFilters(py::module_& m) {
  m.doc() =
      "The metadata filter language: `matches(metadata, filters)` with the combinators and, or, not, plain-value\n"
      "equality and the operators ne, in, not_in, gt, gte, lt, lte.";
  py::list ops;
  for (std::string_view op : qo::mod::runtime::knowledge::filters::filter_impl::kOps) ops.append(py::str(op.data(), op.size()));
  m.attr("FILTER_OPS") = qo::py::Steal(PyFrozenSet_New(ops.ptr()));
  // Written out separately from the names CombinatorOf compares with, so a new combinator needs
  // both changed; FILTER_OPS above is built from kOps and follows it.
  m.attr("_COMBINATORS") =
      qo::py::Steal(PyFrozenSet_New(py::list(py::make_tuple("and", "or", "not")).ptr()));
  qo::py::DefFunction(
      m, "matches",
      [](py::object metadata, py::object filters) { return qo::mod::runtime::knowledge::filters::Matches(metadata, filters); },
      "metadata: Mapping[str, Any], filters: Mapping[str, Any] | None",
      "Whether `metadata` satisfies `filters`; None or {} matches everything. ValueError for a node mixing\n"
      "combinator keys with field keys.");
  qo::py::DefFunction(
      m, "is_op_dict", [](py::object value) { return qo::mod::runtime::knowledge::filters::filter_impl::IsOpDict(value); }, "value: Any",
      "True when `value` is a non-empty mapping whose keys are all operator names.");
  // Skips the None and empty handling in Matches: None raises TypeError here because its keys
  // cannot be listed.
  qo::py::DefFunction(
      m, "_matches_node",
      [](py::object metadata, py::object node) { return qo::mod::runtime::knowledge::filters::filter_impl::MatchesNode(metadata, node); },
      "metadata, node", "Evaluates one filter node.");
  qo::py::DefFunction(
      m, "_match_combinator",
      [](py::object metadata, py::object key, py::object value) {
        return qo::mod::runtime::knowledge::filters::filter_impl::MatchCombinator(metadata, key, value);
      },
      "metadata, key, value", "Evaluates one combinator key of a combinator node.");
  qo::py::DefFunction(
      m, "_match_one", [](py::object actual, py::object cond) { return qo::mod::runtime::knowledge::filters::filter_impl::MatchOne(actual, cond); },
      "actual, cond", "Evaluates one condition against one metadata value.");
  m.attr("__all__") = py::list(py::make_tuple("FILTER_OPS", "is_op_dict", "matches"));
}

}  // namespace qo::modules
