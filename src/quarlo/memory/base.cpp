// quarlo.memory.base: the legacy key-value memory interface Memory (abstract) and the relationship
// graph GraphMemory that every Memory carries. Optional operations fail with NotImplementedError.
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"

namespace qo::mod::memory::base {

namespace py = pybind11;

namespace {

// The message is copied into a std::string that the returned callable owns, so it does not matter
// how long the caller's pointer lives. The callable takes any positional arguments, which lets one
// helper stand behind four operations with different signatures. Its return type is spelled out
// because the body only raises and has no return statement.
py::cpp_function Refuse(const char* message) {
  std::string text = message;
  return py::cpp_function([text](py::args) -> py::object {
    qo::py::RaiseBuiltin(PyExc_NotImplementedError, text);
  });
}

// GraphMemory is made before Memory because Memory's `__init__` captures that class.
void Bind(py::module_& m) {
  m.doc() = "Legacy memory interfaces: a key-value Memory and the GraphMemory it carries.";
  py::object graph = qo::py::MakePlainClass(
      m, "GraphMemory", py::make_tuple(), py::dict(),
      "A relationship graph over memories. Both operations fail with NotImplementedError unless a subclass "
      "provides them.");
  qo::py::DefAsyncImmediate(graph, "traverse", Refuse("Graph traversal not supported"),
                            "self, start: str, relationship: str | None = None, depth: int = 1",
                            "The records reached from `start`; not supported by this base.");
  qo::py::DefAsyncImmediate(graph, "create", Refuse("Graph relationships not supported"),
                            "self, source: str, target: str, relationship: str, properties: dict | None = None",
                            "Links `source` to `target`; not supported by this base.");

  py::object memory = qo::py::MakeAbstractClass(
      m, "Memory",
      "A key-value memory: store, retrieve, search and delete are abstract; subscribe and aquery are optional. "
      "Each instance carries a new GraphMemory as `graph`.");
  // The lambda below holds a bare pointer, so this extra reference is what keeps the class alive
  // for it. It is never given back, and the class stays for the life of the process.
  PyObject* graph_cls = graph.inc_ref().ptr();
  // Each call builds its own GraphMemory, so two memories share no graph. A subclass with its own
  // `__init__` has to call this one, or its instances get no `graph` attribute.
  qo::py::DefEagerFunction(memory, "__init__", py::cpp_function([graph_cls](py::object self) {
                         py::setattr(self, "graph", py::handle(graph_cls)());
                       }),
                       "self", nullptr);
  qo::py::AbstractAsyncMethod(memory, "store", "self, key: str, value: Any, **kwargs: Any", "Stores `value` under `key`.");
  qo::py::AbstractAsyncMethod(memory, "retrieve", "self, key: str", "The value under `key`, or None.");
  qo::py::AbstractAsyncMethod(memory, "search",
                              "self, query: str | list[float] = '', limit: int = 10, filters: dict | None = None",
                              "Values matching `query`.");
  qo::py::AbstractAsyncMethod(memory, "delete", "self, key: str", "Removes `key`; a truth value.");
  // These two are ordinary methods, not abstract ones, so a concrete subclass may leave them out
  // and still be instantiated.
  qo::py::DefAsyncImmediate(memory, "subscribe", Refuse("Subscriptions not supported"), "self, channel: str, callback",
                            "Calls `callback` for values on `channel`; not supported by this base.");
  qo::py::DefAsyncImmediate(memory, "aquery", Refuse("Raw queries not supported"),
                            "self, query: str, params: dict | None = None",
                            "Runs a raw query; not supported by this base.");
  // Comes after the last abstract method has been added to the class.
  qo::py::FinishAbstractClass(memory);
  m.attr("__all__") = py::list(py::make_tuple("Memory", "GraphMemory"));
}

}  // namespace

}  // namespace qo::mod::memory::base

namespace qo::modules {
void BindMemoryBase(pybind11::module_& m) { qo::mod::memory::base::Bind(m); }
}  // namespace qo::modules
