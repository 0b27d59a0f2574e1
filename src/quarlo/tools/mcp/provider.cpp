// quarlo.tools.mcp.provider: MCPToolProvider, the tools of one MCP session offered to the tool
// runtime. It caches the server's tool definitions (replaced whole by each refresh), exposes each
// under its name or "prefix:name", and forwards calls to the session under the server's own name.
//
// The cache keeps each definition of plain values as C++ data (packed_value.hpp), not as the dicts
// and lists the session decoded: thousands of tools held for the provider's lifetime would
// otherwise be containers the collector walks at every full pass. A descriptor's input schema is
// made from it on first read, a new one for each descriptor, so a caller's change to one stays in
// that descriptor. A definition that does not pack (a session of the caller's own that lists other
// objects) is kept as given, and its descriptors' schemas are copied down through its dicts and
// lists.
//
// Concurrency: event-loop thread, GIL held; the cache is replaced whole, and a long listing is built
// (or described) a stretch at a time between passes of the loop, from the cache as it stood when the
// call began; the cache a refresh replaces, and the listing it packed, are let go a slice at a time
// (sliced_drop.hpp).
#include "bridge/bridge.hpp"

#include <climits>
#include <memory>
#include "bridge/gil_turns.hpp"
#include "bridge/names.hpp"
#include "bridge/owned_items.hpp"
#include "bridge/packed_value.hpp"
#include "bridge/record_fields.hpp"
#include "bridge/record_untrack.hpp"
#include "bridge/sliced_drop.hpp"
#include "bridge/typed_state.hpp"
#include "quarlo/tools/contracts.hpp"
#include "quarlo/tools/mcp/errors.hpp"
#include "quarlo/tools/providers.hpp"

namespace qo::mod::tools::mcp::provider {
namespace py = pybind11;
using qo::py::PackedValue;
using qo::py::Task;
namespace {

constexpr Py_ssize_t kStretch = 32;  // tools listed or described between two looks at the loop's slice

struct ProviderState {
  py::object session, name, prefix, priority;
  py::dict raw_by_exposed;  // exposed name to a Listed capsule, or to the definition as given
};

ProviderState& S(py::handle self) { return qo::py::State<ProviderState>(self); }

py::object Held(const py::object& value) {
  if (!value) qo::py::RaiseBuiltin(PyExc_RuntimeError, "MCPToolProvider state is gone (the object is being collected)");
  return value;
}

py::dict Cache(py::handle self) {
  ProviderState& s = S(self);
  if (!s.raw_by_exposed) s.raw_by_exposed = py::dict();
  return s.raw_by_exposed;
}

// One cached tool whose definition packed, with what describe and execute read of it, found once.
struct Listed {
  std::shared_ptr<const PackedValue> definition;
  py::object raw_name;     // the "name" member: an exact str
  py::object description;  // the descriptor's description: the member when it counts as true, else ""
  py::object schema;       // a capsule of the "inputSchema" dict, null when it is absent or empty
};

constexpr const char* kListedName = "quarlo.tools.mcp.listed";

void DeleteListed(PyObject* capsule) { delete static_cast<Listed*>(PyCapsule_GetPointer(capsule, kListedName)); }

const Listed* AsListed(py::handle entry) {
  if (!PyCapsule_CheckExact(entry.ptr()) || !PyCapsule_IsValid(entry.ptr(), kListedName)) return nullptr;
  return static_cast<const Listed*>(PyCapsule_GetPointer(entry.ptr(), kListedName));
}

// The cache's entry for `definition` (whose "name" member is `raw`): a Listed capsule when it packs
// and every member this provider reads has the form it reads as is (a text name, a description
// that is a leaf, a schema that is a dict or empty), else the definition itself.
py::object Entry(py::handle definition, py::handle raw) {
  py::object given = py::reinterpret_borrow<py::object>(definition);
  if (!PyUnicode_CheckExact(raw.ptr())) return given;
  std::shared_ptr<const PackedValue> packed = PackedValue::Pack(definition);
  if (!packed) return given;
  auto listed = std::make_unique<Listed>();
  listed->raw_name = py::reinterpret_borrow<py::object>(raw);
  listed->description = py::str("");
  if (std::optional<PackedValue::At> at = packed->Member(packed->root(), "description")) {
    if (packed->Truthy(*at)) {
      PyObject* leaf = packed->Leaf(*at);
      if (leaf == nullptr) return given;
      listed->description = py::reinterpret_borrow<py::object>(leaf);
    }
  }
  if (std::optional<PackedValue::At> at = packed->Member(packed->root(), "inputSchema")) {
    if (packed->Truthy(*at)) {
      if (!packed->IsDict(*at)) return given;
      listed->schema = PackedValue::Capsule(packed, *at);
    }
  }
  listed->definition = std::move(packed);
  PyObject* capsule = PyCapsule_New(listed.get(), kListedName, DeleteListed);
  if (capsule == nullptr) throw py::error_already_set();
  listed.release();
  return qo::py::Steal(capsule);
}

// A copy of `value` down through its dicts and lists (exact ones), other objects shared: a
// descriptor's schema of a definition that did not pack owns its containers too.
py::object OwnedCopy(py::handle value, int depth) {
  if (depth > PackedValue::kMaxDepth * 16) return py::reinterpret_borrow<py::object>(value);
  if (PyDict_CheckExact(value.ptr())) {
    py::dict out;
    py::list items = qo::py::Steal<py::list>(PyDict_Items(value.ptr()));
    for (py::handle item : items) {
      py::object key = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(item.ptr(), 0));
      out[key] = OwnedCopy(PyTuple_GET_ITEM(item.ptr(), 1), depth + 1);
    }
    return out;
  }
  if (PyList_CheckExact(value.ptr())) {
    py::list out;
    for (py::handle item : qo::py::ItemsCopy(value)) out.append(OwnedCopy(item, depth + 1));
    return out;
  }
  return py::reinterpret_borrow<py::object>(value);
}

py::object Exposed(py::handle self, py::handle raw_name) {
  py::object prefix = S(self).prefix;
  if (prefix && !prefix.is_none() && qo::py::Truthy(prefix)) {
    return py::str(qo::py::Str(prefix) + ":" + qo::py::Str(raw_name));
  }
  return py::reinterpret_borrow<py::object>(raw_name);
}

py::object Lookup(py::handle cache, py::handle name) {
  PyObject* v = PyDict_GetItemWithError(cache.ptr(), name.ptr());
  if (v == nullptr) {
    if (PyErr_Occurred()) throw py::error_already_set();
    RaiseMCPError("unknown mcp tool: " + qo::py::Str(name));
  }
  return py::reinterpret_borrow<py::object>(v);
}

using qo::py::MappingGet;

py::object DescribeSync(py::handle self, py::handle cache, py::handle name) {
  py::object entry = Lookup(cache, name);
  py::handle descriptor_cls = qo::py::Imported(qo::py::ImportName::kToolDescriptor);
  py::handle custom = qo::py::Imported(qo::py::ImportName::kToolCategoryCUSTOM);
  if (const Listed* listed = AsListed(entry)) {
    if (qo::py::Record<ToolDescriptor>::ConstructsDirectly(descriptor_cls)) {
      // The schema is left to be made on the descriptor's first read of it.
      py::object descriptor = descriptor_cls(name, "1.0", custom, Held(S(self).name), listed->description);
      if (listed->schema) AsOwnToolDescriptor(descriptor)->input_schema.AdoptPacked(listed->schema);
      // Its capabilities record is its own and atomic: it can stay out of the collector until read.
      qo::py::UntrackIfOwnedAtomic(descriptor);
      return descriptor;
    }
    py::dict kwargs;
    kwargs["input_schema"] = listed->schema ? PackedValue::FromCapsule(listed->schema.ptr())->value->Make(
                                                  PackedValue::FromCapsule(listed->schema.ptr())->at)
                                            : py::object(py::dict());
    return descriptor_cls(name, "1.0", custom, Held(S(self).name), listed->description, **kwargs);
  }
  py::object description = MappingGet(entry, "description");
  if (!qo::py::Truthy(description)) description = py::str("");
  py::object schema = MappingGet(entry, "inputSchema");
  py::dict input_schema;
  if (qo::py::Truthy(schema)) {
    input_schema = qo::py::DictCopy(schema);
    for (py::handle key : qo::py::ListCopy(input_schema)) input_schema[key] = OwnedCopy(input_schema[key], 1);
  }
  py::dict kwargs;
  kwargs["input_schema"] = input_schema;
  return descriptor_cls(name, "1.0", custom, Held(S(self).name), description, **kwargs);
}

Task<> Refresh(py::object self) {
  py::object session = Held(S(self).session);
  py::object definitions = co_await qo::py::Await(session.attr("tools_list")());
  py::dict fresh;
  qo::py::LoopSlicer slicer;
  Py_ssize_t seen = 0;
  for (py::handle definition : py::iter(definitions)) {
    if (++seen % kStretch == 0) co_await slicer.Pass();
    py::object raw = py::reinterpret_borrow<py::object>(definition)[py::str("name")];
    fresh[Exposed(self, raw)] = Entry(definition, raw);
  }
  // The cache replaced holds the last listing, which nothing else may hold: it goes a slice at a
  // time, as does the listing just packed when the session's answer was this call's alone.
  py::dict replaced = std::move(S(self).raw_by_exposed);
  S(self).raw_by_exposed = fresh;
  if (replaced) qo::py::DropSliced(qo::py::DropBlocks{{replaced.release().ptr()}});
  qo::py::DropSliced(qo::py::DropBlocks{{definitions.release().ptr()}});
  co_return py::list(fresh);
}

// The cache as exposed name to definition: a new dict, each packed definition made anew.
py::dict RawByExposed(py::handle self) {
  py::dict out;
  ProviderState& s = S(self);
  if (!s.raw_by_exposed) return out;
  py::list items = qo::py::Steal<py::list>(PyDict_Items(s.raw_by_exposed.ptr()));
  qo::py::GilTurns turns;
  for (py::handle item : items) {
    turns.Step();
    py::handle entry = PyTuple_GET_ITEM(item.ptr(), 1);
    const Listed* listed = AsListed(entry);
    out[PyTuple_GET_ITEM(item.ptr(), 0)] =
        listed ? listed->definition->Make(listed->definition->root()) : py::reinterpret_borrow<py::object>(entry);
  }
  return out;
}

Task<> HasTool(py::object self, py::object name) {
  py::object session = Held(S(self).session);
  if (qo::py::Truthy(session.attr("closed"))) co_return py::bool_(false);
  int found = PyDict_Contains(Cache(self).ptr(), name.ptr());
  if (found < 0) throw py::error_already_set();
  co_return py::bool_(found == 1);
}

Task<> Describe(py::object self, py::object name) { co_return DescribeSync(self, Cache(self), name); }

Task<> ListTools(py::object self) {
  py::list out;
  py::dict cache = Cache(self);
  py::list names(cache);
  qo::py::LoopSlicer slicer;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.ptr()); ++i) {
    if (i % kStretch == kStretch - 1) co_await slicer.Pass();
    out.append(DescribeSync(self, cache, PyList_GET_ITEM(names.ptr(), i)));
  }
  co_return out;
}

Task<> Execute(py::object self, py::object tool_call, py::object /*context*/) {
  py::object entry = Lookup(Cache(self), tool_call.attr("name"));
  const Listed* listed = AsListed(entry);
  py::object raw = listed ? listed->raw_name : entry[py::str("name")];
  py::dict arguments = qo::py::DictCopy(tool_call.attr("arguments"));
  py::object session = Held(S(self).session);
  co_return co_await qo::py::Await(session.attr("tools_call")(raw, arguments));
}

Task<> HealthCheck(py::object self) {
  py::object session = Held(S(self).session);
  py::object result;
  bool failed = false;
  try {
    result = co_await qo::py::Await(session.attr("ping")());
  } catch (py::error_already_set& e) {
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
  qo::py::DefPlainProperty(
      cls, "_raw_by_exposed",
      py::cpp_function([](py::handle self) { return RawByExposed(self); }, py::name("_raw_by_exposed")),
      "The cache: exposed name to the server's tool definition (a new dict of new definitions at each read).");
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
