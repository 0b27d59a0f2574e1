// quarlo.tools.mcp.tool: MCPTool, one tool of an MCP server presented as a framework Tool. It binds
// a session, the descriptor it publishes and the name the server knows the tool by; every call goes
// to the session's tools_call under that name.
//
// Concurrency: event-loop thread, GIL held.
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/typed_state.hpp"

namespace qo::mod::tools::mcp::tool {
namespace py = pybind11;
using qo::py::Task;
namespace {

// The three handles are also listed in the MakeStateClass call below; `required` is a plain bool
// and is not. A handle can be null once the object is being collected, so methods read them
// through Held.
struct ToolState {
  py::object session, descriptor, call_name;
  bool required = false;
};

// Tests for a null handle, not Python truth: None or an empty string passes through. The returned
// copy owns a reference of its own.
py::object Held(const py::object& value) {
  if (!value) qo::py::RaiseBuiltin(PyExc_RuntimeError, "MCPTool state is gone (the object is being collected)");
  return value;
}

Task<> Execute(py::object self, py::kwargs kwargs) {
  ToolState& s = qo::py::State<ToolState>(self);
  // Owned copies taken before the first suspension: the call keeps its session and name even if
  // the state is emptied while the server is awaited.
  py::object session = Held(s.session);
  py::object call_name = Held(s.call_name);
  py::dict arguments;
  // The keywords travel as one positional dict, so a tool argument may itself be called
  // `call_name`. For example, execute(path="a", limit=2) awaits tools_call(call_name, {"path":
  // "a", "limit": 2}); without keywords the dict is empty, not None.
  for (auto item : kwargs) arguments[item.first] = item.second;
  co_return co_await qo::py::Await(session.attr("tools_call")(call_name, arguments));
}

}  // namespace
}  // namespace qo::mod::tools::mcp::tool

namespace qo::modules {

void BindToolsMcpTool(py::module_& m) {
  using namespace ::qo::mod::tools::mcp::tool;
  m.doc() = "MCPTool: one MCP server tool presented as a framework Tool.";
  py::object tool_base = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kTool));
  py::object cls =
      qo::py::MakeStateClass<ToolState, &ToolState::session, &ToolState::descriptor, &ToolState::call_name>(
          m, "MCPTool",
          "One MCP server tool as a framework Tool: `name`, `description` and `input_schema` come from the "
          "descriptor; `execute` calls the session's tools_call under the server's own name (`call_name`).",
          py::make_tuple(tool_base));
  qo::py::DefMethod(
      cls, "__init__",
      [](py::handle self, py::object session, py::object descriptor, py::object call_name, bool required) {
        // Nothing is checked here: a descriptor without `name` is accepted and raises
        // AttributeError only when the property is read.
        qo::py::InitState(self, ToolState{std::move(session), std::move(descriptor), std::move(call_name), required});
      },
      py::arg("session"), py::arg("descriptor"), py::arg("call_name"), py::kw_only(), py::arg("required") = false);
  // The getter captures just the pointer, so `field` must outlive the class; the callers pass
  // string literals. The descriptor is looked up at each read, so a later change to it shows.
  auto descriptor_field = [](const char* field) {
    return [field](py::handle self) { return Held(qo::py::State<ToolState>(self).descriptor).attr(field); };
  };
  qo::py::DefPlainProperty(cls, "name", py::cpp_function(descriptor_field("name"), py::name("name")),
                           "The descriptor's name (the published name).");
  qo::py::DefPlainProperty(cls, "description",
                           py::cpp_function(descriptor_field("description"), py::name("description")),
                           "The descriptor's description.");
  qo::py::DefPlainProperty(cls, "input_schema",
                           py::cpp_function(descriptor_field("input_schema"), py::name("input_schema")),
                           "The descriptor's input schema mapping itself.");
  qo::py::DefPlainProperty(
      cls, "required",
      py::cpp_function([](py::handle self) { return qo::py::State<ToolState>(self).required; }, py::name("required")),
      "Whether agent runs must call the tool.");
  qo::py::DefStateProperty(cls, "_session", &ToolState::session, "The session every call goes through.");
  qo::py::DefStateProperty(cls, "_descriptor", &ToolState::descriptor, "The descriptor published.");
  // Given separately from the descriptor and never compared with it, so this may differ from
  // `name`.
  qo::py::DefStateProperty(cls, "_call_name", &ToolState::call_name, "The tool's name on the server.");
  qo::py::DefAsync(cls, "execute",
                   py::cpp_function([](py::object self, py::kwargs kwargs) { return Execute(self, kwargs); }),
                   "self, **kwargs", "Calls the server tool with the named arguments; the session's result.");
  // Kept after the definitions above, so that it works on the complete class.
  qo::py::FinishAbstractClass(cls);
  m.attr("__all__") = py::list(py::make_tuple("MCPTool"));
}

}  // namespace qo::modules
