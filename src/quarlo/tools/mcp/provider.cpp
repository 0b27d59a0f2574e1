// quarlo.tools.mcp.provider: MCPToolProvider, the tools of one MCP session offered to the tool
// runtime. It caches the server's tool definitions (replaced whole by each refresh), exposes each
// under its name or "prefix:name", and forwards calls to the session under the server's own name.
//
// Concurrency: event-loop thread, GIL held; the cache is replaced whole, and a long listing is built
// (or described) a stretch at a time between passes of the loop, from the cache as it stood when the
// call began; the cache a refresh replaces is let go a slice at a time (sliced_drop.hpp).
#include "bridge/bridge.hpp"

#include <climits>
#include "bridge/names.hpp"
#include "bridge/sliced_drop.hpp"
#include "bridge/typed_state.hpp"
#include "quarlo/tools/contracts.hpp"
#include "quarlo/tools/mcp/errors.hpp"
#include "quarlo/tools/providers.hpp"

namespace qo::mod::tools::mcp::provider {
namespace py = pybind11;
using qo::py::Task;
namespace {

constexpr Py_ssize_t kStretch = 32;  // tools listed or described between two looks at the loop's slice

// One provider's Python references. Any of them can be null once the object is being collected, so
// readers go through Held or Cache, or test for null as Exposed does.
struct ProviderState {
  py::object session, name, prefix, priority;
  // Exposed name to the server's own definition, which still carries the raw name that Execute
  // sends back. Its insertion order is the server's listing order, and ListTools relies on that.
  py::dict raw_by_exposed;
};

ProviderState& S(py::handle self) { return qo::py::State<ProviderState>(self); }

// Returns an owned copy of the reference, so a coroutine that takes the session this way keeps it
// alive across its awaits even if the state is cleared meanwhile.
py::object Held(const py::object& value) {
  if (!value) qo::py::RaiseBuiltin(PyExc_RuntimeError, "MCPToolProvider state is gone (the object is being collected)");
  return value;
}

// Never hands out null: a missing cache is replaced by an empty dict that is stored in the state.
// The caller gets its own reference to the dict current at that moment, and a later refresh swaps
// in another dict without altering this one.
py::dict Cache(py::handle self) {
  ProviderState& s = S(self);
  if (!s.raw_by_exposed) s.raw_by_exposed = py::dict();
  return s.raw_by_exposed;
}

// With prefix "fs" the raw name "read" becomes "fs:read". With None, an empty prefix or a cleared
// state the raw name object itself comes back, not converted to a string.
py::object Exposed(py::handle self, py::handle raw_name) {
  py::object prefix = S(self).prefix;
  if (prefix && !prefix.is_none() && qo::py::Truthy(prefix)) {
    return py::str(qo::py::Str(prefix) + ":" + qo::py::Str(raw_name));
  }
  return py::reinterpret_borrow<py::object>(raw_name);
}

// The returned definition is owned, so it outlives a refresh that drops the cache it came from.
py::object Lookup(py::handle cache, py::handle name) {
  PyObject* v = PyDict_GetItemWithError(cache.ptr(), name.ptr());
  if (v == nullptr) {
    // A null result has two meanings: with an error set the lookup itself failed (an unhashable
    // name, for instance) and that error goes on; without one the name is simply not cached.
    if (PyErr_Occurred()) throw py::error_already_set();
    RaiseMCPError("unknown mcp tool: " + qo::py::Str(name));
  }
  return py::reinterpret_borrow<py::object>(v);
}

using qo::py::MappingGet;

// Builds the descriptor without suspending, from the cache the caller passes in, so ListTools can
// keep to one snapshot. The descriptor carries the exposed name, not the definition's raw one;
// version "1.0" and the custom category are the same for each tool.
py::object DescribeSync(py::handle self, py::handle cache, py::handle name) {
  py::object definition = Lookup(cache, name);
  py::object custom = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kToolCategoryCUSTOM));
  py::object description = MappingGet(definition, "description");
  // An absent, null or otherwise false description becomes an empty string; a false schema
  // likewise becomes a new empty dict below.
  if (!qo::py::Truthy(description)) description = py::str("");
  py::object schema = MappingGet(definition, "inputSchema");
  py::dict input_schema = qo::py::Truthy(schema) ? qo::py::DictCopy(schema) : py::dict();
  return qo::mod::tools::NewToolDescriptor(py::reinterpret_borrow<py::object>(name), py::str("1.0"), std::move(custom),
                                           Held(S(self).name), std::move(description), std::move(input_schema));
}

// The new listing is gathered in a local dict and swapped in only when complete: a failed request,
// a cancellation during a pass or a definition without a "name" leaves the previous cache in use.
Task<> Refresh(py::object self) {
  py::object session = Held(S(self).session);
  py::object definitions = co_await qo::py::Await(session.attr("tools_list")());
  py::dict fresh;
  qo::py::LoopSlicer slicer;
  Py_ssize_t seen = 0;
  for (py::handle definition : py::iter(definitions)) {
    if (++seen % kStretch == 0) co_await slicer.Pass();
    py::object raw = py::reinterpret_borrow<py::object>(definition)[py::str("name")];
    // When two definitions share an exposed name, the later one wins but keeps the place of the
    // first in the order.
    fresh[Exposed(self, raw)] = definition;
  }
  // The cache replaced holds the last listing, which nothing else may hold: it goes a slice at a time.
  py::dict replaced = std::move(S(self).raw_by_exposed);
  // No await lies between the move above and this assignment, so no other coroutine sees the state
  // without its cache.
  S(self).raw_by_exposed = fresh;
  if (replaced) qo::py::DropSliced(qo::py::DropBlocks{{replaced.release().ptr()}});
  co_return py::list(fresh);
}

Task<> HasTool(py::object self, py::object name) {
  py::object session = Held(S(self).session);
  // A closed session answers false before the cache is consulted, even for a tool that is still
  // listed there.
  if (qo::py::Truthy(session.attr("closed"))) co_return py::bool_(false);
  int found = PyDict_Contains(Cache(self).ptr(), name.ptr());
  if (found < 0) throw py::error_already_set();
  co_return py::bool_(found == 1);
}

Task<> Describe(py::object self, py::object name) { co_return DescribeSync(self, Cache(self), name); }

Task<> ListTools(py::object self) {
  py::list out;
  // Cache and names are both held from the start: a refresh during a pass would otherwise remove
  // names still to be described, and Lookup would raise for them.
  py::dict cache = Cache(self);
  py::list names(cache);
  qo::py::LoopSlicer slicer;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.ptr()); ++i) {
    // With a stretch of 32 the first pass comes at index 31, after 31 descriptors, so a shorter
    // listing never suspends here.
    if (i % kStretch == kStretch - 1) co_await slicer.Pass();
    out.append(DescribeSync(self, cache, PyList_GET_ITEM(names.ptr(), i)));
  }
  co_return out;
}

// The cache lookup comes first, so an unknown tool raises MCPError before anything is sent. For
// "fs:read" the definition found gives "read", which is the name the server receives.
Task<> Execute(py::object self, py::object tool_call, py::object /*context*/) {
  py::object definition = Lookup(Cache(self), tool_call.attr("name"));
  py::object raw = definition[py::str("name")];
  py::dict arguments = qo::py::DictCopy(tool_call.attr("arguments"));
  py::object session = Held(S(self).session);
  co_return co_await qo::py::Await(session.attr("tools_call")(raw, arguments));
}

Task<> HealthCheck(py::object self) {
  // Taken outside the try, so a state already cleared raises RuntimeError instead of reporting an
  // unhealthy server.
  py::object session = Held(S(self).session);
  py::object result;
  bool failed = false;
  try {
    result = co_await qo::py::Await(session.attr("ping")());
  } catch (py::error_already_set& e) {
    // Only errors that IsOrdinary accepts count as a failed check; any other goes on to the
    // caller.
    if (!qo::py::IsOrdinary(e)) throw;
    failed = true;
  }
  if (failed) co_return py::bool_(false);
  co_return result;
}

}  // namespace
}  // namespace qo::mod::tools::mcp::provider

namespace qo::modules {

void BindToolsMcpProvider(py::module_& m) {
  using namespace ::qo::mod::tools::mcp::provider;
  m.doc() = "MCPToolProvider: the tools of one MCP session offered to the tool runtime.";
  py::object base = py::reinterpret_borrow<py::object>(qo::mod::tools::ToolProviderClass());
  py::object cls =
      qo::py::MakeStateClass<ProviderState, &ProviderState::session, &ProviderState::name, &ProviderState::prefix,
                             &ProviderState::priority, &ProviderState::raw_by_exposed>(
          m, "MCPToolProvider",
          "The tools of one MCP server, reached through an initialized MCPSession, as a ToolProvider. Await "
          "refresh() to fill (and later renew) the cache; tools are exposed as `prefix:name` when a prefix is given.",
          py::make_tuple(base));
  qo::py::DefMethod(
      cls, "__init__",
      [](py::handle self, py::object session, py::object name, py::object prefix, py::object priority) {
        // Checked before the state is made, so a refused priority leaves no state behind.
        qo::py::CheckCount(priority, "priority", LLONG_MIN);  // any int: the lower is asked first
        qo::py::InitState(self, ProviderState{std::move(session), std::move(name), std::move(prefix),
                                              std::move(priority), py::dict()});
      },
      py::arg("session"), py::kw_only(), py::arg("name"), py::arg("prefix") = py::none(), py::arg("priority") = 60);
  qo::py::DefPlainProperty(
      cls, "name", py::cpp_function([](py::handle self) { return Held(S(self).name); }, py::name("name")),
      "The provider's name.");
  qo::py::DefPlainProperty(
      cls, "priority", py::cpp_function([](py::handle self) { return Held(S(self).priority); }, py::name("priority")),
      "The provider's priority (lower is asked first).");
  qo::py::DefStateProperty(cls, "session", &ProviderState::session, "The session every request goes through.");
  qo::py::DefStateProperty(cls, "_name", &ProviderState::name, "The provider's name.");
  qo::py::DefStateProperty(cls, "_prefix", &ProviderState::prefix, "The exposed-name prefix, or None.");
  qo::py::DefStateProperty(cls, "_priority", &ProviderState::priority, "The provider's priority.");
  // Returns the live cache dict, not a copy. When the cache is gone it shows an empty dict without
  // storing it, unlike Cache.
  qo::py::DefStateProperty<ProviderState>(cls, "_raw_by_exposed", [](const ProviderState& s) -> py::object {
    return s.raw_by_exposed ? py::object(s.raw_by_exposed) : py::object(py::dict());
  }, "The cache: exposed name to the server's tool definition.");
  qo::py::DefMethod(
      cls, "_exposed", [](py::handle self, py::object raw_name) { return Exposed(self, raw_name); },
      py::arg("raw_name"));
  qo::py::DefAsync(cls, "refresh", [](py::object self) { return Refresh(self); }, "self",
                   "Lists the server's tools and replaces the cache; the exposed names in the server's order.");
  qo::py::DefAsync(cls, "has_tool", [](py::object self, py::object name) { return HasTool(self, name); },
                   "self, name", "Whether the tool is cached (false once the session is closed).");
  qo::py::DefAsync(cls, "describe", [](py::object self, py::object name) { return Describe(self, name); },
                   "self, name", "The cached tool's ToolDescriptor; MCPError for an unknown name.");
  qo::py::DefAsync(cls, "list_tools", [](py::object self) { return ListTools(self); }, "self",
                   "The descriptors of every cached tool, in the server's order.");
  qo::py::DefAsync(cls, "execute",
                   [](py::object self, py::object tool_call, py::object context) {
                     return Execute(self, tool_call, context);
                   },
                   "self, tool_call, context", "Calls the tool on the server under its own name.");
  qo::py::DefAsync(cls, "health_check", [](py::object self) { return HealthCheck(self); }, "self",
                   "Pings the server: true when it answers, false on any ordinary error.");
  qo::py::FinishAbstractClass(cls);
  m.attr("__all__") = py::list(py::make_tuple("MCPToolProvider"));
}

}  // namespace qo::modules
