// quarlo.mcp.provider: the older MCPToolProvider, the tools of one MCPServer (in practice the older
// MCPClient) offered to the tool runtime. The server's listing is fetched on first need and kept.
//
// Concurrency: event-loop thread, GIL held; a long listing (and a long content list) is read a
// stretch at a time between passes of the loop.
#include "bridge/bridge.hpp"

#include <climits>
#include "bridge/names.hpp"
#include "bridge/typed_state.hpp"
#include "quarlo/mcp/protocol.hpp"
#include "quarlo/tools/providers.hpp"

namespace qo::mod::mcp::provider {
namespace py = pybind11;
using qo::py::Task;
namespace {

// The passes come before the 32nd, 64th and so on item, so a listing or content list of up to 31
// items is read without one.
constexpr Py_ssize_t kStretch = 32;  // tools (or content parts) read between two looks at the loop's slice

// Per-object state. A null client, name or priority means the state has been cleared, while a null
// cache reads the same as None: nothing is listed yet.
struct ProviderState {
  py::object client, name, priority;
  py::object cache;  // null or None: not listed yet
};

ProviderState& S(py::handle self) { return qo::py::State<ProviderState>(self); }

// Guards the fields that must be set: a null one becomes a RuntimeError rather than a call on a
// null object. The cache is not read through it, because null is an ordinary value there.
py::object Held(const py::object& value) {
  if (!value) qo::py::RaiseBuiltin(PyExc_RuntimeError, "MCPToolProvider state is gone (the object is being collected)");
  return value;
}

// The one place that asks for the listing; has_tool, describe, list_tools and health_check all
// come through here. The dict returned is the cached object itself, not a copy, so a change made
// by a caller shows in later lookups.
Task<> Tools(py::object self) {
  py::object cache = S(self).cache;
  // An empty dict is not None, so a server that listed no tools is not asked again.
  if (cache && !cache.is_none()) co_return cache;
  py::object listed = co_await qo::py::Await(Held(S(self).client).attr("list_tools")());
  py::dict fresh;
  qo::py::LoopSlicer slicer;
  Py_ssize_t seen = 0;
  for (py::handle tool : py::iter(listed)) {
    if (++seen % kStretch == 0) co_await slicer.Pass();
    // When two tools share a name, the later one replaces the earlier. A tool whose name cannot be
    // read raises here, before the cache is set, so the next call lists again.
    fresh[py::reinterpret_borrow<py::object>(tool)[py::str("name")]] = tool;
  }
  // Stored only once every tool is read, so a call that runs during a pass never sees half a
  // listing. The state is looked up again here rather than kept by reference across the waits.
  S(self).cache = fresh;
  co_return fresh;
}

py::object DescribeFrom(py::handle self, py::handle tools, py::handle name) {
  // Null means either an absent key or a failed lookup, such as an unhashable name; only the error
  // indicator tells the two apart, so it is checked before KeyError is raised.
  PyObject* found = PyDict_GetItemWithError(tools.ptr(), name.ptr());
  if (found == nullptr) {
    if (PyErr_Occurred()) throw py::error_already_set();
    qo::py::Raise(py::handle(PyExc_KeyError), py::str("MCP tool not found: " + qo::py::Str(name)));
  }
  // The lookup gives a borrowed reference; owning the tool keeps it alive through the Python calls
  // below even if the dict changes.
  py::object tool = py::reinterpret_borrow<py::object>(found);
  py::handle descriptor_cls = qo::py::Imported(qo::py::ImportName::kToolDescriptor);
  py::handle custom = qo::py::Imported(qo::py::ImportName::kToolCategoryCUSTOM);
  py::object description = tool.attr("get")("description");
  // A missing, None or empty description all end up as the empty string.
  if (!qo::py::Truthy(description)) description = py::str("");
  py::object schema = tool.attr("get")("inputSchema");
  // A missing, None or empty schema becomes {"type": "object", "properties": {}}, built anew each
  // time so that no two descriptors share it.
  if (!qo::py::Truthy(schema)) {
    py::dict fresh;
    fresh["type"] = "object";
    fresh["properties"] = py::dict();
    schema = fresh;
  }
  py::dict kwargs;
  kwargs["input_schema"] = schema;
  return descriptor_cls(tool[py::str("name")], "1.0", custom, Held(S(self).name), description, **kwargs);
}

Task<> HasTool(py::object self, py::object name) {
  py::object tools = co_await Tools(self);
  int found = PyDict_Contains(tools.ptr(), name.ptr());
  // -1 is a failed lookup, such as an unhashable name, and must not be read as "not found".
  if (found < 0) throw py::error_already_set();
  co_return py::bool_(found == 1);
}

Task<> Describe(py::object self, py::object name) {
  py::object tools = co_await Tools(self);
  co_return DescribeFrom(self, tools, name);
}

Task<> ListTools(py::object self) {
  py::object tools = co_await Tools(self);
  py::list out;
  // A copy of the keys, so the loop does not iterate the shared dict across its passes. A name
  // removed from that dict meanwhile raises KeyError in DescribeFrom.
  py::list names(tools);
  qo::py::LoopSlicer slicer;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.ptr()); ++i) {
    if (i % kStretch == kStretch - 1) co_await slicer.Pass();
    out.append(DescribeFrom(self, tools, PyList_GET_ITEM(names.ptr(), i)));
  }
  co_return out;
}

// Adds the text of a "text" content part to `collected`.
void AddPartText(py::list& collected, py::handle part) {
  // Parts that are not dicts, and below those of another type, are skipped without an error.
  if (!PyDict_Check(part.ptr())) return;
  if (!qo::py::Equal(part.attr("get")("type"), py::str("text"))) return;
  collected.append(part.attr("get")("text", ""));
}

// The result's text (its text parts joined with line feeds, `collected`) or the whole result; an
// error result raises.
py::object ContentOrRaise(py::handle result, const py::list& collected) {
  // None means no text part at all, which differs from empty text: a single part with text ""
  // returns "", while a result with only non-text parts is returned whole.
  py::object text = py::none();
  if (py::len(collected) > 0) text = py::str("\n").attr("join")(collected);
  py::object is_error = result.attr("get")("isError");
  if (qo::py::Truthy(is_error)) {
    // Empty text is no use as a message, so it too gives way to the fixed one. The whole result
    // travels as the error's data either way.
    py::object message = (!text.is_none() && qo::py::Truthy(text)) ? text : py::str("MCP tool returned an error");
    qo::py::ThrowException(qo::mod::mcp::MakeLegacyMCPError(py::none(), message,
                                                            py::reinterpret_borrow<py::object>(result)));
  }
  if (!text.is_none()) return text;
  return py::reinterpret_borrow<py::object>(result);
}

// The unsliced form, exposed as the static _extract_content; execute uses the sliced one. Both
// leave the rules to AddPartText and ContentOrRaise, so a change there reaches both.
py::object ExtractContent(py::handle result) {
  if (!PyDict_Check(result.ptr())) return py::reinterpret_borrow<py::object>(result);
  py::object content = result.attr("get")("content");
  py::list collected;
  if (PyList_Check(content.ptr())) {
    for (py::handle part : content) AddPartText(collected, part);
  }
  return ContentOrRaise(result, collected);
}

// ExtractContent of a call's result, a long content list read a stretch at a time between passes of
// the loop. The list is the server's answer, which the client hands over as it is: its length is read
// at every part.
Task<> ExtractContentSliced(py::object result) {
  if (!PyDict_Check(result.ptr())) co_return result;
  py::object content = result.attr("get")("content");
  py::list collected;
  if (PyList_Check(content.ptr())) {
    qo::py::LoopSlicer slicer;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(content.ptr()); ++i) {
      if (i % kStretch == kStretch - 1) co_await slicer.Pass();
      // The list may have shrunk during the pass, and PyList_GET_ITEM checks no bounds, so the
      // index is tested again.
      if (i >= PyList_GET_SIZE(content.ptr())) break;
      AddPartText(collected, py::reinterpret_borrow<py::object>(PyList_GET_ITEM(content.ptr(), i)));
    }
  }
  co_return ContentOrRaise(result, collected);
}

// Does not consult the cached listing: a name the server never listed is still sent to it, and the
// server's answer decides.
Task<> Execute(py::object self, py::object tool_call, py::object /*context*/) {
  py::object client = Held(S(self).client);
  py::object result =
      co_await qo::py::Await(client.attr("call_tool")(tool_call.attr("name"), tool_call.attr("arguments")));
  co_return co_await ExtractContentSliced(result);
}

// Contacts the server only while nothing is cached; after one successful listing it returns True
// from the cache, whatever state the server is in by then.
Task<> HealthCheck(py::object self) {
  bool failed = false;
  try {
    co_await Tools(self);
  } catch (py::error_already_set& e) {
    // Errors that IsOrdinary does not accept go on to the caller instead of being reported as
    // False.
    if (!qo::py::IsOrdinary(e)) throw;
    failed = true;
  }
  co_return py::bool_(!failed);
}

}  // namespace
}  // namespace qo::mod::mcp::provider

namespace qo::modules {

void BindMcpProvider(py::module_& m) {
  using namespace ::qo::mod::mcp::provider;
  m.doc() = "The older MCPToolProvider: the tools of one MCPServer offered to the tool runtime.";
  py::object base = py::reinterpret_borrow<py::object>(qo::mod::tools::ToolProviderClass());
  py::object cls = qo::py::MakeStateClass<ProviderState, &ProviderState::client, &ProviderState::name,
                                          &ProviderState::priority, &ProviderState::cache>(
      m, "MCPToolProvider",
      "The tools of one MCPServer as a ToolProvider, under the server's own names. The listing is fetched on "
      "first need and kept for the provider's lifetime.",
      py::make_tuple(base));
  qo::py::DefMethod(
      cls, "__init__",
      [](py::handle self, py::object client, py::object name, py::object priority) {
        qo::py::CheckCount(priority, "priority", LLONG_MIN);  // any int: the lower is asked first
        qo::py::InitState(self, ProviderState{std::move(client), std::move(name), std::move(priority), py::none()});
      },
      py::arg("client"), py::kw_only(), py::arg("name") = "mcp", py::arg("priority") = 60);
  qo::py::DefPlainProperty(
      cls, "name", py::cpp_function([](py::handle self) { return Held(S(self).name); }, py::name("name")),
      "The provider's name.");
  qo::py::DefPlainProperty(
      cls, "priority", py::cpp_function([](py::handle self) { return Held(S(self).priority); }, py::name("priority")),
      "The provider's priority (lower is asked first).");
  qo::py::DefStateProperty(cls, "_client", &ProviderState::client, "The server whose tools are offered.");
  qo::py::DefStateProperty(cls, "_name", &ProviderState::name, "The provider's name.");
  qo::py::DefStateProperty(cls, "_priority", &ProviderState::priority, "The provider's priority.");
  // Only looks at the cache and never starts a listing.
  qo::py::DefStateProperty<ProviderState>(cls, "_cache", [](const ProviderState& s) -> py::object {
    return s.cache ? s.cache : py::none();
  }, "Tool name to tool dict once listed, else None.");
  qo::py::DefAsync(cls, "_tools", [](py::object self) { return Tools(self); }, "self",
                   "The server's tools by name (listed once).");
  qo::py::DefAsync(cls, "has_tool", [](py::object self, py::object name) { return HasTool(self, name); },
                   "self, name", "Whether the server listed the tool.");
  qo::py::DefAsync(cls, "describe", [](py::object self, py::object name) { return Describe(self, name); },
                   "self, name", "The tool's ToolDescriptor; KeyError for a tool the server did not list.");
  qo::py::DefAsync(cls, "list_tools", [](py::object self) { return ListTools(self); }, "self",
                   "The descriptors of every listed tool.");
  qo::py::DefAsync(cls, "execute",
                   [](py::object self, py::object tool_call, py::object context) {
                     return Execute(self, tool_call, context);
                   },
                   "self, tool_call, context", "Calls the tool on the server; its text, or the whole result.");
  qo::py::DefAsync(cls, "health_check", [](py::object self) { return HealthCheck(self); }, "self",
                   "True once the server's tools are listed; false when listing fails.");
  // Wrapped as a static method so that a call through an instance passes the result alone, without
  // self. PyStaticMethod_New returns a new reference, which Steal takes over.
  py::setattr(cls, "_extract_content",
              qo::py::Steal(PyStaticMethod_New(
                  py::cpp_function([](py::handle result) { return ExtractContent(result); }, py::name("_extract_content"),
                                   py::arg("result"))
                      .ptr())));
  qo::py::FinishAbstractClass(cls);
  m.attr("__all__") = py::list(py::make_tuple("MCPToolProvider"));
}

}  // namespace qo::modules
