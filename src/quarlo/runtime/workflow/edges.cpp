// quarlo.runtime.workflow.edges: whether a workflow follows an edge once its source node has
// finished. One stateless evaluator per edge type (success, failure, condition) and `matches`, the
// one-comparison condition language shared with decision nodes.
//
// A condition is read once and kept in a process-wide cache (condition text -> operator, key side,
// expected text), so evaluating the same edges over many runs does no text work beyond comparing.
// The comparison uses the text Python gives a value (str(): None, True, 3.0, an object's own str).
//
// Concurrency: event loop thread, GIL held; the cache is guarded by the GIL.
#include "quarlo/runtime/workflow/contracts.hpp"
#include "quarlo/runtime/workflow/edges.hpp"
#include "bridge/names.hpp"
#include "bridge/overrides.hpp"

namespace qo::mod::runtime::workflow::edges {
namespace py = pybind11;

namespace {

enum class Op { kTruth = 0, kEq = 1, kNe = 2 };

struct Parsed {
  Op op;
  PyObject* key;       // borrowed from the cache entry
  PyObject* expected;  // null for kTruth
};

// dict: condition -> (op, key, expected), made on first use and leaked.
PyObject* ParseCache() {
  return qo::py::Once([] { return qo::py::Steal(PyDict_New()); }).ptr();
}
constexpr Py_ssize_t kCacheLimit = 4096;

using qo::py::Steal;

bool IsQuote(Py_UCS4 c) { return c == '\'' || c == '"'; }

// s[start:end] with white space trimmed from both ends, then, when `quotes`, every quote character
// removed from both ends (white space is not trimmed again after that).
py::object Trim(PyObject* s, Py_ssize_t start, Py_ssize_t end, bool quotes) {
  const int kind = PyUnicode_KIND(s);
  const void* data = PyUnicode_DATA(s);
  while (start < end && Py_UNICODE_ISSPACE(PyUnicode_READ(kind, data, start))) ++start;
  while (end > start && Py_UNICODE_ISSPACE(PyUnicode_READ(kind, data, end - 1))) --end;
  if (quotes) {
    while (start < end && IsQuote(PyUnicode_READ(kind, data, start))) ++start;
    while (end > start && IsQuote(PyUnicode_READ(kind, data, end - 1))) --end;
  }
  return Steal(PyUnicode_Substring(s, start, end));
}

// The parsed form of `condition` (a str), from the cache or read now.
Parsed Parse(PyObject* condition) {
  PyObject* hit = PyDict_GetItemWithError(ParseCache(), condition);
  if (hit == nullptr) {
    if (PyErr_Occurred()) throw py::error_already_set();
    const Py_ssize_t n = PyUnicode_GET_LENGTH(condition);
    Op op = Op::kEq;
    Py_ssize_t at = PyUnicode_Find(condition, qo::py::Name("=="), 0, n, 1);
    if (at == -1) {
      op = Op::kNe;
      at = PyUnicode_Find(condition, qo::py::Name("!="), 0, n, 1);
    }
    if (at == -2) throw py::error_already_set();
    py::object entry;
    if (at < 0) {
      py::object key = Trim(condition, 0, n, false);
      entry = py::make_tuple(static_cast<int>(Op::kTruth), key, py::none());
      // A text that looks like a comparison but has neither operator ("a = b", "n > 3") is read as
      // one key and is almost always false: say so once per condition, for whoever debugs a route.
      if (PyUnicode_FindChar(condition, '=', 0, n, 1) >= 0 || PyUnicode_FindChar(condition, '<', 0, n, 1) >= 0 ||
          PyUnicode_FindChar(condition, '>', 0, n, 1) >= 0) {
        qo::py::LogDebug("quarlo.runtime.workflow.edges",
                         "condition %r has no '==' or '!=': it is read as the truth of the value under that whole "
                         "text",
                         py::reinterpret_borrow<py::object>(condition));
      }
    } else {
      entry = py::make_tuple(static_cast<int>(op), Trim(condition, 0, at, false), Trim(condition, at + 2, n, true));
    }
    if (PyDict_GET_SIZE(ParseCache()) >= kCacheLimit) PyDict_Clear(ParseCache());
    if (PyDict_SetItem(ParseCache(), condition, entry.ptr()) < 0) throw py::error_already_set();
    hit = entry.ptr();  // the cache holds it now
  }
  Parsed p;
  // own number: the operator the parse cache stored
  p.op = static_cast<Op>(PyLong_AsLong(PyTuple_GET_ITEM(hit, 0)));
  p.key = PyTuple_GET_ITEM(hit, 1);
  PyObject* expected = PyTuple_GET_ITEM(hit, 2);
  p.expected = expected == Py_None ? nullptr : expected;
  return p;
}

// Where a condition's key is looked up: up to three maps, the first holding the key wins.
struct Scope {
  PyObject* maps[3] = {nullptr, nullptr, nullptr};
  int count = 0;

  // The value under `key` (a new reference), or null when no map holds it.
  py::object Get(PyObject* key) const {
    for (int i = 0; i < count; ++i) {
      PyObject* map = maps[i];
      if (PyDict_Check(map)) {
        PyObject* v = PyDict_GetItemWithError(map, key);
        if (v != nullptr) return py::reinterpret_borrow<py::object>(v);
        if (PyErr_Occurred()) throw py::error_already_set();
        continue;
      }
      PyObject* v = PyObject_GetItem(map, key);
      if (v != nullptr) return py::reinterpret_steal<py::object>(v);
      if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
      PyErr_Clear();
    }
    return py::object();
  }
};

using qo::py::Truthy;

bool Matches(py::handle condition, const Scope& scope) {
  if (!PyUnicode_Check(condition.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "condition must be str, not " + qo::py::TypeName(condition));
  }
  Parsed p = Parse(condition.ptr());
  py::object actual = scope.Get(p.key);
  if (p.op == Op::kTruth) return actual && Truthy(actual);
  py::object text;
  if (!actual || actual.is_none()) {
    text = py::reinterpret_borrow<py::object>(qo::py::Name("None"));
  } else if (PyUnicode_CheckExact(actual.ptr())) {
    text = actual;
  } else {
    text = Steal(PyObject_Str(actual.ptr()));
  }
  int eq = PyUnicode_Compare(text.ptr(), p.expected);
  if (eq == -1 && PyErr_Occurred()) throw py::error_already_set();
  return (eq == 0) == (p.op == Op::kEq);
}

}  // namespace

bool MatchesIn(py::handle condition, py::handle values) {
  Scope scope;
  scope.maps[0] = values.ptr();
  scope.count = 1;
  return Matches(condition, scope);
}

namespace {

// A record field: read from the C++ record for the exact bound class, else by attribute.
template <class T>
py::object Field(py::handle obj, const T* rec, py::object T::*member, const char* name) {
  if (rec != nullptr) return rec->*member;
  return qo::py::Attr(obj, qo::py::Name(name));
}

py::object Success(py::handle node_output) {
  return Field(node_output, contracts::AsNodeOutput(node_output), &contracts::NodeOutput::success, "success");
}

py::object SuccessEvaluate(py::handle, py::handle, py::handle node_output, py::handle) {
  return Success(node_output);
}

py::object FailureEvaluate(py::handle, py::handle, py::handle node_output, py::handle) {
  return py::bool_(!Truthy(Success(node_output)));
}

// dict.update(target, source) with dict.update's rules for the source.
void Update(py::handle target, py::handle source) {
  if (PyDict_Check(source.ptr())) {
    if (PyDict_Update(target.ptr(), source.ptr()) < 0) throw py::error_already_set();
    return;
  }
  Steal(PyObject_CallMethodOneArg(target.ptr(), qo::py::Name("update"), source.ptr()));
}

py::object ConditionEvaluate(py::handle, py::handle edge, py::handle node_output, py::handle context) {
  py::object condition = Field(edge, contracts::AsEdge(edge), &contracts::EdgeDefinition::condition, "condition");
  if (condition.is_none() || (PyUnicode_Check(condition.ptr()) && PyUnicode_GET_LENGTH(condition.ptr()) == 0)) {
    return Success(node_output);
  }
  py::object output = contracts::OutputOf(node_output);
  // A map the context never made is empty: it adds nothing to the scope.
  py::object channels = contracts::PeekContextMap(context, contracts::ContextMap::kChannels);
  py::object variables = contracts::PeekContextMap(context, contracts::ContextMap::kVariables);
  auto plain = [](const py::object& map) { return !map || PyDict_CheckExact(map.ptr()); };
  Scope scope;
  if (PyDict_CheckExact(output.ptr()) && plain(variables) && plain(channels)) {
    // The node's output wins over the variables, and they over the channels: looking the key up in
    // that order gives what a merged copy of the three would hold, without making one.
    for (const py::object* map : {&output, &variables, &channels}) {
      if (*map) scope.maps[scope.count++] = map->ptr();
    }
    return py::bool_(Matches(condition, scope));
  }
  py::dict merged;
  if (channels) Update(merged, channels);
  if (variables) Update(merged, variables);
  Update(merged, output);
  scope.maps[0] = merged.ptr();
  scope.count = 1;
  return py::bool_(Matches(condition, scope));
}

}  // namespace

Builtin BuiltinOf(py::handle router) {
  struct Entry {
    Builtin kind;
    PyTypeObject* type;
  };
  auto entry = [](Builtin kind, qo::py::ImportName cls) {
    return Entry{kind, reinterpret_cast<PyTypeObject*>(qo::py::Imported(cls).ptr())};
  };
  static const Entry entries[] = {
      entry(Builtin::kSuccess, qo::py::ImportName::kWorkflowSuccessEdge),
      entry(Builtin::kFailure, qo::py::ImportName::kWorkflowFailureEdge),
      entry(Builtin::kCondition, qo::py::ImportName::kWorkflowConditionEdge),
  };
  for (const Entry& e : entries) {
    if (qo::py::KeepsOperations(router, e.type, {"evaluate"})) return e.kind;
  }
  return Builtin::kNone;
}

py::object ConditionFires(py::handle edge, py::handle node_output, py::handle context) {
  return ConditionEvaluate(py::handle(), edge, node_output, context);
}

namespace {

void DefineEvaluator(py::module_& m, py::handle base, const char* name, const char* type,
                     py::object (*evaluate)(py::handle, py::handle, py::handle, py::handle), const char* doc,
                     const char* evaluate_doc) {
  py::object cls = qo::py::MakePlainClass(m, name, py::make_tuple(base), py::dict(), doc);
  py::str type_text(type);
  qo::py::DefPlainProperty(
      cls, "type", [type_text](py::handle) { return py::object(type_text); }, "The edge type, a class constant.");
  qo::py::DefAsyncImmediate(cls, "evaluate", qo::py::MakeFast("evaluate", evaluate),
                            "self, edge, node_output, context", evaluate_doc);
  qo::py::FinishAbstractClass(cls);
}

}  // namespace
}  // namespace qo::mod::runtime::workflow::edges

namespace qo::modules {

void BindRuntimeWorkflowEdges(py::module_& m) {
  namespace ed = qo::mod::runtime::workflow::edges;
  m.doc() = "Edge evaluation: the success, failure and condition evaluators and `matches`, the one-comparison "
            "condition language.";
  qo::py::ImportModule("quarlo.runtime.workflow.contracts");
  py::object base = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kWorkflowEdgeInterface));

  ed::DefineEvaluator(m, base, "SuccessEdge", "success", &ed::SuccessEvaluate,
                      "Follows an edge when its source node succeeded.", "The node output's `success` flag.");
  ed::DefineEvaluator(m, base, "FailureEdge", "failure", &ed::FailureEvaluate,
                      "Follows an edge when its source node failed.", "The negation of the node output's `success`.");
  ed::DefineEvaluator(
      m, base, "ConditionEdge", "condition", &ed::ConditionEvaluate,
      "Follows an edge when its condition holds over the context's channels, then variables, then the node's "
      "output (later ones win); without a condition, when the source node succeeded.",
      "matches(edge.condition, scope); the node output's `success` when the edge has no condition.");

  qo::py::DefEagerFunction(
      m, "matches", qo::py::MakeFast("matches", [](py::handle c, py::handle v) { return ed::MatchesIn(c, v); }),
      "condition, values",
      "Tests one condition over a map. \"key == expected\" and \"key != expected\" compare str() of the value under "
      "the key (None when missing) with the expected text, quotes around it removed; a condition without == or != "
      "is the truth of the value under the whole text.");

  m.attr("__all__") = py::list(py::make_tuple("SuccessEdge", "FailureEdge", "ConditionEdge", "matches"));
}

}  // namespace qo::modules
