// quarlo.tools.validators: the pluggable steps around a tool run (ToolValidator, ResultTransformer,
// PermissionPolicy) and SchemaValidator, which checks a call's arguments against the descriptor's
// input schema and reports the first problem with the code "TOOL_ARGUMENT_SCHEMA".
#include "bridge/bridge.hpp"
#include "bridge/copies.hpp"
#include "bridge/typed_state.hpp"
#include "bridge/class.hpp"
#include "bridge/instance.hpp"
#include "quarlo/core/types.hpp"
#include "quarlo/tools/contracts.hpp"
#include "quarlo/tools/schema_adapter.hpp"

namespace qo::mod::tools::validators {
namespace py = pybind11;
using namespace ::qo::mod::tools;
namespace {

using qo::py::Task;

// Builds the failed ValidationResult, with `reason` as its message and the fixed error code.
py::object Invalid(const std::string& reason) {
  // Made once and released from its owner, so no destructor touches the str at process exit, when
  // the interpreter may be gone. Each result borrows it anew and so holds its own reference.
  static py::handle code = py::str("TOOL_ARGUMENT_SCHEMA").release();
  return MakeValidationResult(false, qo::py::FromUtf8(reason), py::reinterpret_borrow<py::object>(code));
}

// SchemaValidator's strictness, fixed at construction.
struct SchemaValidatorState {
  bool strict = true;

  // The state holds only a bool, so the garbage collector has nothing to visit or clear.
  int Traverse(visitproc, void*) const { return 0; }
  void Clear() {}
};

// Fetches the arguments and the input schema, runs PyArgumentCheck over them in place and wraps
// the outcome. It never suspends.
py::object ValidateSync(py::handle self, py::handle call, py::handle descriptor) {
  static PyObject* const kArguments = qo::py::Name("arguments");
  static PyObject* const kInputSchema = qo::py::Name("input_schema");
  const bool strict = qo::py::State<SchemaValidatorState>(self).strict;
  py::object args;
  // A native ToolCall gives its field directly; any other object goes through an attribute lookup,
  // so anything with `arguments` will do. The descriptor is handled the same way.
  if (const qo::mod::core::ToolCall* c = qo::py::AsExactly<qo::mod::core::ToolCall>(call)) {
    args = c->arguments;
  } else {
    args = qo::py::Steal(PyObject_GetAttr(call.ptr(), kArguments));
  }
  py::object schema;
  if (const ToolDescriptor* d = AsToolDescriptor(descriptor)) {
    schema = d->input_schema;
  } else {
    schema = qo::py::Steal(PyObject_GetAttr(descriptor.ptr(), kInputSchema));
  }
  if (!args || !schema) throw py::error_already_set();
  // The check works on borrowed pointers and can run Python code through comparisons; `schema` and
  // `args` own their objects until it is done. An empty optional means the arguments are valid,
  // otherwise it holds the problem's text.
  std::optional<std::string> problem = PyArgumentCheck::Check(schema.ptr(), args.ptr(), strict);
  if (problem) return Invalid(*problem);
  return MakeValidationResult(true);
}

// Gives the synchronous check the awaitable form that ToolValidator asks for. The objects are
// taken by value because the coroutine may run after the caller's references are gone.
Task<> Validate(py::object self, py::object call, py::object descriptor) {
  co_return ValidateSync(self, call, descriptor);
}

}  // namespace
}  // namespace qo::mod::tools::validators

namespace qo::modules {

void BindToolsValidators(py::module_& m) {
  using namespace ::qo::mod::tools::validators;
  m.doc() = "Validation and transformation steps of the tool runtime.";
  // Kept in a variable because it is also the base class of SchemaValidator below.
  py::object validator = qo::py::MakeAbstractClass(
      m, "ToolValidator",
      "Checks a tool call before the tool runs: async validate(call, descriptor, context) returns a ValidationResult.");
  qo::py::AbstractAsyncMethod(validator, "validate", "self, call, descriptor, context",
                              "A ValidationResult for the call.");
  qo::py::FinishAbstractClass(validator);
  py::object transformer = qo::py::MakeAbstractClass(
      m, "ResultTransformer", "Rewrites a tool's result: transform(result, descriptor, context) returns the new value.");
  qo::py::AbstractMethod(transformer, "transform", "self, result, descriptor, context", "The new result.");
  qo::py::FinishAbstractClass(transformer);
  py::object policy = qo::py::MakeAbstractClass(
      m, "PermissionPolicy", "A permission decision on a descriptor and a context: check(descriptor, context).");
  qo::py::AbstractMethod(policy, "check", "self, descriptor, context", "The decision.");
  qo::py::FinishAbstractClass(policy);

  py::dict json_types;
  // Each entry is a tuple of type objects, the form isinstance accepts as its second argument.
  auto types = [](std::initializer_list<PyTypeObject*> ts) {
    py::list l;
    for (PyTypeObject* t : ts) l.append(py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(t)));
    return py::tuple(l);
  };
  json_types["string"] = types({&PyUnicode_Type});
  // An isinstance test against int also accepts True. ValidateSync does not read this table: it
  // goes through PyValueAdapter, whose IsInt leaves bools out.
  json_types["integer"] = types({&PyLong_Type});
  // A number may be written as 3 or as 3.5, hence both types.
  json_types["number"] = types({&PyLong_Type, &PyFloat_Type});
  json_types["boolean"] = types({&PyBool_Type});
  json_types["array"] = types({&PyList_Type});
  json_types["object"] = types({&PyDict_Type});
  m.attr("_JSON_TYPES") = json_types;

  py::object sv = qo::py::MakeStateClass<SchemaValidatorState>(
      m, "SchemaValidator",
      "Checks call arguments against the descriptor's input_schema: required names, unknown "
      "names (refused when strict or when additionalProperties is false) and JSON types.",
      py::make_tuple(validator));
  qo::py::DefMethod(sv, "__init__", [](py::handle self, py::object strict) {
    // Taken by truthiness, so 0 or None turns strictness off and any non-empty text turns it on.
    qo::py::InitState(self, SchemaValidatorState{qo::py::Truthy(strict)});
  }, py::kw_only(), py::arg("strict") = true);
  qo::py::DefStateProperty(sv, "_strict", &SchemaValidatorState::strict, "Whether names the schema does not list are refused.");
  // The context is accepted to fit the base signature and dropped: the outcome depends only on the
  // validator, the call and the descriptor.
  qo::py::DefAsync(sv, "validate", [](py::object self, py::object call, py::object descriptor, py::object /*context*/) {
    return Validate(self, call, descriptor);
  }, "self, call, descriptor, context", "A ValidationResult for the call's arguments.");
  // Pairs the constructor's keyword with the property that reads it back, so renaming either means
  // changing this line too.
  qo::py::DefCopies(m, sv, {{"strict", "_strict"}});
  qo::py::FinishAbstractClass(sv);

  m.def("_type_matches", [](py::handle value, const std::string& declared) {
    // The view points into `declared`, which lives until the call returns.
    return PyArgumentCheck::TypeMatches(value.ptr(), std::string_view(declared));
  }, py::arg("value"), py::arg("declared"));
  m.def("_describe", [](py::handle value) { return qo::py::TypeName(value); }, py::arg("value"));
  m.def("_invalid", &Invalid, py::arg("reason"));
}

}  // namespace qo::modules
