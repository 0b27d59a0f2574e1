// quarlo.memory.pipeline.registry: the nine memory operations, the pipeline interface and the
// table from operation to pipeline that the memory runtime consults on every call.
//
// Concurrency: GIL held; the registry is filled while composing and read afterwards.
#include "bridge/abc.hpp"
#include "quarlo/memory/pipeline/steps.hpp"
#include "bridge/bridge.hpp"

namespace qo::mod::memory::pipeline::registry {

namespace py = pybind11;

// Maps each operation to the pipeline that serves it. `register` writes the dict, `get`, `has` and
// `list` read it, and all four reach it through Of. Because a Python dict keeps a key's place when
// its value is replaced, registering STORE, SEARCH and then STORE again still lists STORE first,
// now with the newer pipeline.
struct PipelineRegistry {
  py::dict pipelines;  // insertion-ordered: operation -> pipeline
};

namespace {

// Gives the C++ state behind a Python registry. A null `pipelines` handle is replaced with a new
// empty dict first, so the methods can use the dict without testing it themselves.
PipelineRegistry& Of(py::handle self) {
  PipelineRegistry& r = qo::py::Self<PipelineRegistry>(self);
  if (!r.pipelines) r.pipelines = py::dict();
  return r;
}

// Creates the enum, the abstract interface and the registry class, in that order. The registry
// does not check that what it stores is a MemoryPipeline or that a key is a MemoryOperation; it
// accepts any hashable key.
void Bind(py::module_& m) {
  m.doc() = "Memory operations, the memory pipeline interface and the pipeline registry.";
  qo::py::MakeEnumClass(m, "MemoryOperation",
                         {{"STORE", "store"},
                          {"SEARCH", "search"},
                          {"UPDATE", "update"},
                          {"DELETE", "delete"},
                          {"ARCHIVE", "archive"},
                          {"RESTORE", "restore"},
                          {"FEEDBACK", "feedback"},
                          {"CONSOLIDATE", "consolidate"},
                          {"NAVIGATE", "navigate"}},
                         qo::py::EnumKind::kStr,
                         "The nine memory operations; each value names the operation's events and duration labels.");

  // The base class that NavigatePipeline and SearchPipeline are built on. Its two abstract members
  // are the whole contract between a pipeline and its caller, so a further abstract member here
  // would have to be supplied by each concrete pipeline as well.
  py::object pipeline = qo::py::MakeAbstractClass(
      m, "MemoryPipeline",
      "The interface of a memory pipeline: `name` (the MemoryOperation it performs) and asynchronous "
      "`execute(request)` answering a PipelineResult. Failures of the operation come back as failed results.");
  qo::py::AbstractProperty(pipeline, "name", "The MemoryOperation this pipeline performs.");
  qo::py::AbstractAsyncMethod(pipeline, "execute", "self, request",
                              "Runs the operation for one request record and answers a PipelineResult.");
  qo::py::FinishAbstractClass(pipeline);

  // GcMembers names the dict, the one Python reference the struct holds; a further py::object
  // field would belong in that list too.
  py::class_<PipelineRegistry> cls(m, "PipelineRegistry",
                                   "The table from MemoryOperation to MemoryPipeline, in order of first "
                                   "registration. Registering again under an operation replaces its pipeline.",
                                   qo::py::GcMembers<PipelineRegistry, &PipelineRegistry::pipelines>());
  cls.def(py::init([] {
    PipelineRegistry r;
    r.pipelines = py::dict();
    return r;
  }));
  pipeline::steps::WrapInit(cls, "self");
  // Plain item assignment, so an unhashable `operation` raises TypeError and leaves the table
  // unchanged.
  qo::py::DefEagerFunction(cls, "register", py::cpp_function([](py::object self, py::object operation, py::object p) {
                         Of(self).pipelines[operation] = p;
                       }),
                       "self, operation, pipeline",
                       "Sets the pipeline of `operation`, replacing an earlier one (which keeps its position).");
  qo::py::DefEagerFunction(cls, "get", py::cpp_function([](py::object self, py::object operation) -> py::object {
                         // A null answer means either "no such key" or "the lookup raised", and
                         // only PyErr_Occurred tells them apart. Without that test an unhashable
                         // key would look like a missing pipeline and leave a Python error
                         // pending.
                         PyObject* found = PyDict_GetItemWithError(Of(self).pipelines.ptr(), operation.ptr());
                         if (found == nullptr) {
                           if (PyErr_Occurred()) throw py::error_already_set();
                           return py::none();
                         }
                         // The dict lookup hands out a borrowed reference; borrowing it into an
                         // object adds the reference the caller needs, so the pipeline survives a
                         // later replacement in the table.
                         return py::reinterpret_borrow<py::object>(found);
                       }),
                       "self, operation", "The pipeline registered under `operation`, or None.");
  // Tells a key stored with the value None from an absent key, which `get` cannot, since it
  // answers None for both.
  qo::py::DefEagerFunction(cls, "has", py::cpp_function([](py::object self, py::object operation) {
                         return Of(self).pipelines.contains(operation);
                       }),
                       "self, operation", "Whether a pipeline is registered under `operation`.");
  // Copies the keys into a fresh list, so a caller may register further pipelines while walking it
  // and may change the list without touching the table.
  qo::py::DefEagerFunction(cls, "list", py::cpp_function([](py::object self) {
                         py::list out;
                         for (auto item : Of(self).pipelines) out.append(item.first);
                         return out;
                       }),
                       "self", "A new list of the registered operations, in order of first registration.");
  m.attr("__all__") = py::make_tuple("MemoryOperation", "MemoryPipeline", "PipelineRegistry");
}

}  // namespace

}  // namespace qo::mod::memory::pipeline::registry

namespace qo::modules {
// The way in from outside: Bind sits in an unnamed namespace and can be called only from this
// source file.
void BindMemoryPipelineRegistry(pybind11::module_& m) { qo::mod::memory::pipeline::registry::Bind(m); }
}  // namespace qo::modules
