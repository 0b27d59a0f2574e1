// quarlo.tools.decorator: the `tool` decorator, which turns a typed function (plain or async) into a
// tool object whose input schema is derived once from the function's signature and resolved type
// hints; FunctionTool, the base of the generated classes; and ToolSchemaError, raised while a
// function is decorated, never during a call.
#include <string>

#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/typed_state.hpp"
#include "bridge/class.hpp"
#include "bridge/instance.hpp"
#include "bridge/shim.hpp"
#include "bridge/instance_dict.hpp"
#include "quarlo/tools/function_tool.hpp"

namespace qo::mod::tools::decorator {
namespace py = pybind11;
using namespace ::qo::mod::tools;
namespace {

using qo::py::Task;

py::handle SchemaError() { return qo::py::Imported(qo::py::ImportName::kToolSchemaError); }

[[noreturn]] void Refuse(const std::string& message) { qo::py::Raise(SchemaError(), message); }

const char* JsonTypeName(py::handle annotation) {
  PyObject* a = annotation.ptr();
  if (a == reinterpret_cast<PyObject*>(&PyUnicode_Type)) return "string";
  if (a == reinterpret_cast<PyObject*>(&PyBool_Type)) return "boolean";
  if (a == reinterpret_cast<PyObject*>(&PyLong_Type)) return "integer";
  if (a == reinterpret_cast<PyObject*>(&PyFloat_Type)) return "number";
  if (a == reinterpret_cast<PyObject*>(&PyList_Type)) return "array";
  if (a == reinterpret_cast<PyObject*>(&PyDict_Type)) return "object";
  return nullptr;
}

py::dict AnnotationToSchema(py::handle annotation, const std::string& param) {
  py::handle get_origin = qo::py::Imported(qo::py::ImportName::kTypingGetOrigin);
  py::handle get_args = qo::py::Imported(qo::py::ImportName::kTypingGetArgs);
  py::handle typing_union = qo::py::Imported(qo::py::ImportName::kTypingUnion);
  py::handle union_type = qo::py::Imported(qo::py::ImportName::kTypesUnionType);
  if (const char* name = JsonTypeName(annotation)) {
    py::dict out;
    out["type"] = name;
    return out;
  }
  py::object origin = get_origin(annotation);
  if (origin.is(typing_union) || origin.is(union_type)) {
    py::list members;
    for (py::handle arg : get_args(annotation)) {
      if (arg.ptr() != reinterpret_cast<PyObject*>(Py_TYPE(Py_None))) members.append(arg);
    }
    if (py::len(members) == 1) return AnnotationToSchema(members[0], param);
    Refuse("parameter '" + param + "': unions other than 'X | None' are not supported");
  }
  if (origin.ptr() == reinterpret_cast<PyObject*>(&PyList_Type)) {
    py::dict out;
    out["type"] = "array";
    py::tuple args = get_args(annotation);
    if (py::len(args) > 0) out["items"] = AnnotationToSchema(args[0], param);
    return out;
  }
  if (origin.ptr() == reinterpret_cast<PyObject*>(&PyDict_Type)) {
    py::dict out;
    out["type"] = "object";
    return out;
  }
  Refuse("parameter '" + param + "': unsupported annotation " + qo::py::Repr(annotation) +
         " (supported: str, int, float, bool, list, dict, list[X], dict[...], X | None)");
}

py::dict BuildInputSchema(py::handle fn) {
  py::handle get_type_hints = qo::py::Imported(qo::py::ImportName::kTypingGetTypeHints);
  py::handle signature = qo::py::Imported(qo::py::ImportName::kInspectSignature);
  py::handle parameter = qo::py::Imported(qo::py::ImportName::kInspectParameter);
  py::dict hints = get_type_hints(fn);
  py::object var_positional = parameter.attr("VAR_POSITIONAL");
  py::object var_keyword = parameter.attr("VAR_KEYWORD");
  py::object empty = parameter.attr("empty");
  py::dict properties;
  py::list required;
  for (py::handle p : py::iter(signature(fn).attr("parameters").attr("values")())) {
    std::string name = p.attr("name").cast<std::string>();
    py::object kind = p.attr("kind");
    if (kind.equal(var_positional) || kind.equal(var_keyword)) {
      Refuse("parameter '" + name + "': *args/**kwargs are not supported");
    }
    py::str key(name);
    if (!hints.contains(key)) Refuse("parameter '" + name + "': missing type annotation");
    py::dict schema = AnnotationToSchema(hints[key], name);
    py::object def = p.attr("default");
    if (!def.is(empty)) {
      schema["default"] = def;
    } else {
      required.append(key);
    }
    properties[key] = schema;
  }
  py::dict out;
  out["type"] = "object";
  out["properties"] = properties;
  if (py::len(required) > 0) out["required"] = required;
  return out;
}

std::string FirstDocLine(py::handle fn) {
  py::handle cleandoc = qo::py::Imported(qo::py::ImportName::kInspectCleandoc);
  py::object doc = qo::py::AttrOr(fn, "__doc__", py::none());
  if (!PyUnicode_Check(doc.ptr())) return "";
  std::string cleaned = cleandoc(doc).cast<std::string>();
  return cleaned.substr(0, cleaned.find('\n'));
}

// The value a decorator-made class holds under "_tool_generated" in its own namespace: a subclass
// of it (which has its own namespace) or a class declared by hand never holds it.
PyObject* GeneratedMarker() {
  static PyObject* const marker = PyCapsule_New(reinterpret_cast<void*>(&GeneratedMarker), nullptr, nullptr);
  return marker;
}

py::object Decorate(py::handle func, py::object name, py::object description, py::object required) {
  for (auto [given, what] : {std::pair{name.ptr(), "name"}, std::pair{description.ptr(), "description"}}) {
    if (given != Py_None && !PyUnicode_Check(given)) {
      qo::py::RaiseBuiltin(PyExc_TypeError, std::string(what) + " must be str or None, not " + qo::py::TypeName(given));
    }
  }
  std::string tool_name = (!name.is_none() && py::len(name) > 0) ? name.cast<std::string>()
                                                                   : func.attr("__name__").cast<std::string>();
  std::string text = (!description.is_none() && py::len(description) > 0) ? description.cast<std::string>()
                                                                          : FirstDocLine(func);
  if (text.empty()) {
    Refuse("tool '" + tool_name + "': description required (add a docstring or pass description=)");
  }
  py::dict schema = BuildInputSchema(func);
  py::handle base = qo::py::Imported(qo::py::ImportName::kFunctionTool);
  std::string class_name = tool_name + "_FunctionTool";
  py::object cls = qo::py::NewClass(py::str("quarlo.tools.decorator"), class_name.c_str(), py::make_tuple(base), py::dict(),
                                    nullptr);
  py::setattr(cls, "_fn", qo::py::Steal(PyStaticMethod_New(func.ptr())));
  py::setattr(cls, "_tool_name", py::str(tool_name));
  py::setattr(cls, "_tool_description", py::str(text));
  py::setattr(cls, "_tool_input_schema", schema);
  py::setattr(cls, "_tool_required", required);
  py::setattr(cls, "_tool_generated", py::handle(GeneratedMarker()));
  return cls();
}

// What a function tool serves, read once from its class when the instance is made: the class
// attributes the decorator sets (or a subclass declares) are the source, the state the fast copy.
struct FunctionState {
  py::object fn, name, description, input_schema, required;
  bool is_coroutine = false;
};

FunctionState& InitFromClass(py::handle self) {
  py::handle is_coroutine_function = qo::py::Imported(qo::py::ImportName::kInspectIscoroutinefunction);
  // Read through the instance, as a method would (a plain function declared as _fn binds to it).
  FunctionState state;
  state.fn = self.attr("_fn");
  state.name = self.attr("_tool_name");
  state.description = self.attr("_tool_description");
  state.input_schema = self.attr("_tool_input_schema");
  state.required = self.attr("_tool_required");
  state.is_coroutine = !state.fn.is_none() && qo::py::Truthy(is_coroutine_function(state.fn));
  return qo::py::InitState(self, std::move(state));
}

// The state of `self`; a subclass whose own __init__ skipped FunctionTool's gets it made here.
FunctionState& StateOf(py::handle self) {
  if (FunctionState* s = qo::py::StatePtr<FunctionState>(self.ptr())) return *s;
  if (!PyErr_ExceptionMatches(PyExc_TypeError) ||
      !PyObject_TypeCheck(self.ptr(), reinterpret_cast<PyTypeObject*>(
                                          qo::py::Imported(qo::py::ImportName::kFunctionTool).ptr()))) {
    throw py::error_already_set();
  }
  PyErr_Clear();
  return InitFromClass(self);
}

// A held field, or None after the collector cleared the state.
py::object Field(const py::object& value) { return value ? value : py::none(); }

// A plain function's result, as the awaitable the `async def` shim awaits.
Task<> Completed(py::object value) { co_return value; }

// The empty tuple (a singleton of the interpreter), kept for the process.
PyObject* EmptyTuple() {
  static PyObject* const empty = qo::py::Steal(PyTuple_New(0)).release().ptr();
  return empty;
}

// execute(self, **kwargs) behind the `async def` shim, which hands over its own keyword dict (no
// copy, no keyword-name tuple: the dict is the call's own, and the wrapped function gets its
// arguments unpacked from it exactly once). A coroutine function's own coroutine is handed back for
// the shim to await: nothing stands between the caller's task and the function's coroutine, so its
// exceptions, cancellation and suspensions are the function's own.
PyObject* Execute(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  try {
    if (nargs != 2 || !PyDict_Check(args[1])) {
      qo::py::RaiseBuiltin(PyExc_TypeError, "execute() takes its arguments by keyword only");
    }
    FunctionState& state = StateOf(args[0]);
    py::object fn = state.fn;
    bool is_coroutine = state.is_coroutine;
    if (!fn || fn.is_none()) {
      qo::py::RaiseBuiltin(PyExc_TypeError, qo::py::TypeName(args[0]) + " wraps no function (make tools with @tool)");
    }
    py::object result = qo::py::Steal(PyDict_GET_SIZE(args[1]) == 0 ? PyObject_CallNoArgs(fn.ptr())
                                                                     : PyObject_Call(fn.ptr(), EmptyTuple(), args[1]));
    if (is_coroutine) return result.release().ptr();
    return Completed(std::move(result)).ToPython().release().ptr();
  } catch (...) {
    qo::py::SetPythonError(::qo::py::CurrentError());
    return nullptr;
  }
}

// The members the agent loops read of a tool, and what FunctionTool's class resolves each to
// (captured once it is bound): a tool whose class resolves one of them elsewhere was changed.
enum Member { kName, kDescription, kInputSchema, kRequired, kRequiredPermissions, kExecute, kMembers };
struct BuiltinMembers {
  PyObject* names[kMembers] = {};
  PyObject* resolved[kMembers] = {};
  getattrofunc getattro = nullptr;
};
BuiltinMembers g_builtin;  // written once at import, under the GIL

PyMethodDef g_execute_def = {"execute", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&Execute)),
                             METH_FASTCALL, nullptr};

}  // namespace
}  // namespace qo::mod::tools::decorator

namespace qo::mod::tools {

namespace {

// The type's method-cache version tag, or 0 when it has none. A tag comes from one process-wide
// counter, and any change to the type or to one of its bases drops it, so an unchanged tag means an
// unchanged class.
unsigned int VersionTag(PyTypeObject* type) {
#if PY_VERSION_HEX < 0x030C0000
  if (!PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG)) return 0;
#endif
  return type->tp_version_tag;
}

// Whether `type` is a decorator-made class resolving every member as FunctionTool does.
bool IsBuiltinClass(PyTypeObject* type) {
  const decorator::BuiltinMembers& b = decorator::g_builtin;
  if (b.getattro == nullptr || type->tp_getattro != b.getattro || type->tp_dict == nullptr) return false;
  static PyObject* const generated = qo::py::Name("_tool_generated");
  PyObject* marker = PyDict_GetItemWithError(type->tp_dict, generated);
  if (marker != decorator::GeneratedMarker()) {
    PyErr_Clear();
    return false;
  }
  for (int i = 0; i < decorator::kMembers; ++i) {
    if (_PyType_Lookup(type, b.names[i]) != b.resolved[i]) return false;  // borrowed; sets no error
  }
  return true;
}

// The version tags of the classes last found to be built-in (a run offers a handful of tools).
unsigned int g_builtin_tags[8] = {};
unsigned int g_next_tag = 0;

}  // namespace

bool ReadBuiltinFunctionTool(py::handle tool, FunctionToolFields* out) {
  const decorator::BuiltinMembers& b = decorator::g_builtin;
  PyTypeObject* type = Py_TYPE(tool.ptr());
  unsigned int tag = VersionTag(type);
  bool known = false;
  for (unsigned int t : g_builtin_tags) known = known || (tag != 0 && t == tag);
  if (!known) {
    if (!IsBuiltinClass(type)) return false;
    tag = VersionTag(type);  // the lookups above gave the class a tag when it had none
    if (tag != 0) g_builtin_tags[g_next_tag++ % 8] = tag;
  }
  // An instance attribute may shadow execute (and any member that is not a data descriptor).
  for (int i = 0; i < decorator::kMembers; ++i) {
    if (PyObject* own = qo::py::InstanceDictGet(tool, b.names[i])) {
      Py_DECREF(own);
      return false;
    }
  }
  decorator::FunctionState* state = qo::py::StatePtr<decorator::FunctionState>(tool.ptr());
  if (state == nullptr) {
    PyErr_Clear();
    return false;
  }
  auto field = [](const py::object& value) { return value ? py::handle(value) : py::handle(Py_None); };
  out->name = field(state->name);
  out->description = field(state->description);
  out->input_schema = field(state->input_schema);
  out->required = field(state->required);
  return true;
}

py::object ExecuteBuiltinFunctionTool(py::handle tool, py::handle kwargs) {
  // The keywords go to the function by name, each value held for the call: the dict itself reaches
  // nobody, so the caller's own (a model reply's arguments) needs no copy. Keys that are not all
  // texts, or more of them than fit here, take the dict path, whose errors are the call's own.
  constexpr Py_ssize_t kMaxKeywords = 16;
  PyObject* dict = kwargs.ptr();
  Py_ssize_t n = PyDict_Check(dict) ? PyDict_GET_SIZE(dict) : -1;
  if (n > 0 && n <= kMaxKeywords) {
    decorator::FunctionState& state = decorator::StateOf(tool);
    py::object fn = state.fn;
    bool is_coroutine = state.is_coroutine;
    py::object values[kMaxKeywords];
    py::tuple names = qo::py::Steal<py::tuple>(PyTuple_New(n));
    Py_ssize_t pos = 0, i = 0;
    PyObject *key, *value;
    bool texts = true;
    while (PyDict_Next(dict, &pos, &key, &value)) {
      if (i >= n || !PyUnicode_Check(key)) {
        texts = false;
        break;
      }
      PyTuple_SET_ITEM(names.ptr(), i, Py_NewRef(key));
      values[i++] = py::reinterpret_borrow<py::object>(value);
    }
    if (texts && i == n && fn && !fn.is_none()) {
      PyObject* stack[kMaxKeywords];
      for (Py_ssize_t k = 0; k < n; ++k) stack[k] = values[k].ptr();
      py::object result = qo::py::Steal(PyObject_Vectorcall(fn.ptr(), stack, 0, names.ptr()));
      if (!result) throw py::error_already_set();
      if (is_coroutine) return result;
      return decorator::Completed(std::move(result)).ToPython();
    }
  }
  py::object own = PyDict_Check(dict) ? qo::py::Steal(PyDict_Copy(dict))
                                      : py::object(py::dict(py::reinterpret_borrow<py::object>(kwargs)));
  PyObject* args[2] = {tool.ptr(), own.ptr()};
  return qo::py::Steal(decorator::Execute(nullptr, args, 2));
}

}  // namespace qo::mod::tools

namespace qo::modules {

void BindToolsDecorator(py::module_& m) {
  using namespace ::qo::mod::tools::decorator;
  m.doc() = "The tool decorator: typed functions become tools with a derived input schema.";
  qo::py::DefineException(m, "ToolSchemaError", PyExc_TypeError,
                          "Raised while a function is decorated when its signature cannot become a tool schema.");
  py::dict type_map;
  type_map[reinterpret_cast<PyObject*>(&PyUnicode_Type)] = "string";
  type_map[reinterpret_cast<PyObject*>(&PyLong_Type)] = "integer";
  type_map[reinterpret_cast<PyObject*>(&PyFloat_Type)] = "number";
  type_map[reinterpret_cast<PyObject*>(&PyBool_Type)] = "boolean";
  type_map[reinterpret_cast<PyObject*>(&PyList_Type)] = "array";
  type_map[reinterpret_cast<PyObject*>(&PyDict_Type)] = "object";
  m.attr("_TYPE_MAP") = type_map;

  py::object tool_base = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kTool));
  py::object ft =
      qo::py::MakeStateClass<FunctionState, &FunctionState::fn, &FunctionState::name, &FunctionState::description,
                             &FunctionState::input_schema, &FunctionState::required>(
          m, "FunctionTool", "A tool that wraps a function; the decorator makes one subclass per function.",
          py::make_tuple(tool_base));
  py::setattr(ft, "_fn", py::none());
  py::setattr(ft, "_tool_name", py::str(""));
  py::setattr(ft, "_tool_description", py::str(""));
  py::setattr(ft, "_tool_input_schema", py::dict());
  py::setattr(ft, "_tool_required", py::bool_(false));
  qo::py::DefMethod(ft, "__init__", [](py::handle self) { InitFromClass(self); },
                    "Reads the function, name, description, schema and required flag its class declares.");
  qo::py::DefPlainProperty(
      ft, "name", [](py::handle self) { return Field(StateOf(self).name); },
      "The tool name.");
  qo::py::DefPlainProperty(
      ft, "description",
      [](py::handle self) { return Field(StateOf(self).description); },
      "The tool description.");
  qo::py::DefPlainProperty(
      ft, "input_schema",
      [](py::handle self) { return Field(StateOf(self).input_schema); },
      "The derived input schema (the same mapping on every read).");
  qo::py::DefPlainProperty(
      ft, "required",
      [](py::handle self) { return Field(StateOf(self).required); },
      "The decorator's required flag.");
  py::object execute = qo::py::Steal(PyCFunction_NewEx(&g_execute_def, nullptr, m.attr("__name__").ptr()));
  if (!execute) throw py::error_already_set();
  qo::py::ShimForm execute_form;
  execute_form.is_async = true;
  execute_form.body = qo::py::ShimForm::Body::kAwait;
  execute_form.kwargs_as_dict = true;
  qo::py::DefShim(ft, "execute", execute, "self, **kwargs",
                  "Calls the wrapped function with the arguments by name (awaited when it is async).", execute_form);
  qo::py::FinishAbstractClass(ft);
  {
    // Kept for the process (the class is never freed before the interpreter).
    auto* type = reinterpret_cast<PyTypeObject*>(ft.ptr());
    static const char* const kNames[kMembers] = {"name",     "description",          "input_schema",
                                                 "required", "required_permissions", "execute"};
    for (int i = 0; i < kMembers; ++i) {
      g_builtin.names[i] = qo::py::Name(kNames[i]);
      g_builtin.resolved[i] = _PyType_Lookup(type, g_builtin.names[i]);
      Py_XINCREF(g_builtin.resolved[i]);
    }
    g_builtin.getattro = type->tp_getattro;
  }

  m.def("_annotation_to_schema",
        [](py::handle annotation, const std::string& param) { return AnnotationToSchema(annotation, param); },
        py::arg("annotation"), py::arg("param"));
  m.def("_build_input_schema", [](py::handle fn) { return BuildInputSchema(fn); }, py::arg("fn"));
  m.def(
      "tool",
      [](py::object fn, py::object name, py::object description, py::object required) -> py::object {
        if (fn.is_none()) {
          return py::cpp_function(
              [name, description, required](py::object func) { return Decorate(func, name, description, required); },
              py::name("decorate"), py::arg("func"));
        }
        return Decorate(fn, name, description, required);
      },
      py::arg("fn") = py::none(), py::kw_only(), py::arg("name") = py::none(), py::arg("description") = py::none(),
      py::arg("required") = false,
      "Turns a typed function into a tool: @tool, @tool() or @tool(name=..., description=..., required=...).");
}

}  // namespace qo::modules
