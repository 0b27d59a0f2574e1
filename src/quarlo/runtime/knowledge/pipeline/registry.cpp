// quarlo.runtime.knowledge.pipeline.registry: the knowledge operations, the pipeline result with its
// two factories, the abstract pipeline and the registry of pipelines by operation.
#include "quarlo/runtime/knowledge/pipeline/registry.hpp"

#include "bridge/names.hpp"

namespace qo::mod::runtime::knowledge::pipeline {

namespace {

// Holds one Python dict from operation to pipeline, so lookups go by Python hash and equality.
// KnowledgeOperation members are their text, so KnowledgeOperation.INGEST and "ingest" reach the
// same entry.
struct Registry {
  py::dict pipelines;
};
}  // namespace

// Fills the fields by position, in the order success, data, error, latency_ms, metadata. All five
// are Python objects, so the compiler would not notice a swapped order. The dict is handed on, not
// copied: a caller that keeps it shares it with the result.
py::object ResultOk(py::object data, py::dict metadata) {
  return qo::py::NewInstance(
      PipelineResult{py::bool_(true), std::move(data), py::none(), py::float_(0.0), std::move(metadata)});
}

// The mirror of ResultOk: data is None and `error` is kept as given, so a caller that wants text
// must pass text.
py::object ResultFail(py::object error, py::dict metadata) {
  return qo::py::NewInstance(
      PipelineResult{py::bool_(false), py::none(), std::move(error), py::float_(0.0), std::move(metadata)});
}

// The handle carries no reference of its own; a caller that stores the class must take one.
py::handle KnowledgePipelineClass() {
  return qo::py::Imported(qo::py::ImportName::kKnowledgePipeline);
}

namespace {

void Bind(py::module_& m) {
  m.doc() = "The knowledge pipeline contract: KnowledgeOperation, PipelineResult, KnowledgePipeline and the registry.";
  qo::py::MakeEnumClass(m, "KnowledgeOperation",
                        {{"INGEST", "ingest"}, {"UPDATE", "update"}, {"DELETE", "delete"}, {"REINDEX", "reindex"},
                         {"SEARCH", "search"}},
                        qo::py::EnumKind::kStr, "The knowledge operations a pipeline serves; members are their text.");
  auto rec = qo::py::Record<PipelineResult>(
      m, "PipelineResult",
      "The result of one knowledge pipeline run. The factories ok and fail put every further named value into "
      "`metadata`, in order; `latency_ms` stays 0.0.");
  // Only success has no default. metadata gets a new dict per record, since one shared default
  // would let an entry added to one result show up in others.
  rec.field("success", &PipelineResult::success)
      .field("data", &PipelineResult::data, qo::py::kNone)
      .field("error", &PipelineResult::error, qo::py::kNone)
      .field("latency_ms", &PipelineResult::latency_ms, py::object(py::float_(0.0)))
      .field("metadata", &PipelineResult::metadata, qo::py::kNewDict);
  py::class_<PipelineResult>& cls = rec;
  // For example, ok(x, chunks=3) gives success True, data x and metadata {"chunks": 3}.
  cls.def_static(
      "ok", [](py::object data, py::kwargs metadata) { return ResultOk(std::move(data), py::dict(metadata)); },
      py::arg("data"), "A successful result holding `data`; every further named value becomes a metadata entry.");
  cls.def_static(
      "fail", [](py::object error, py::kwargs metadata) { return ResultFail(std::move(error), py::dict(metadata)); },
      py::arg("error"), "A failed result with the error text; every further named value becomes a metadata entry.");

  py::object base = qo::py::MakeAbstractClass(
      m, "KnowledgePipeline", "A knowledge pipeline: `async execute(request)` returns a PipelineResult.");
  qo::py::AbstractAsyncMethod(base, "execute", "self, request: Any", "Runs the operation for `request`.");
  qo::py::FinishAbstractClass(base);

  // The dict is named to the collector because a filed pipeline may refer back to its registry, a
  // cycle that reference counts alone would never free.
  py::class_<Registry> reg(m, "KnowledgePipelineRegistry",
                           "The pipeline of each knowledge operation, in order of first registration.",
                           qo::py::GcMembers<Registry, &Registry::pipelines>());
  reg.def(py::init([] { return Registry{py::dict()}; }));
  reg.def(
      "register",
      [](Registry& r, py::object operation, py::object pipeline) {
        // Replacing a value keeps the key's first position: ingest, search, then ingest again
        // lists as ingest, search. An unhashable operation raises TypeError.
        if (PyDict_SetItem(r.pipelines.ptr(), operation.ptr(), pipeline.ptr()) != 0) throw py::error_already_set();
      },
      py::arg("operation"), py::arg("pipeline"),
      "Files `pipeline` under `operation`, replacing an earlier one in its place.");
  reg.def(
      "get",
      [](Registry& r, py::object operation) -> py::object {
        // A null answer means either a missing key or a failed lookup, and only the pending Python
        // error tells them apart. The found pointer is borrowed, so the return takes its own
        // reference.
        PyObject* found = PyDict_GetItemWithError(r.pipelines.ptr(), operation.ptr());
        if (found == nullptr && PyErr_Occurred()) throw py::error_already_set();
        return found == nullptr ? py::none() : py::reinterpret_borrow<py::object>(found);
      },
      py::arg("operation"), "The pipeline of `operation`, or None.");
  reg.def(
      "has",
      [](Registry& r, py::object operation) {
        int has = PyDict_Contains(r.pipelines.ptr(), operation.ptr());
        if (has < 0) throw py::error_already_set();
        return has == 1;
      },
      py::arg("operation"), "Whether a pipeline is filed under `operation`.");
  reg.def(
      "list", [](Registry& r) { return py::list(r.pipelines); },
      "A new list of the operations with a pipeline, in order of first registration.");
  // Hands out the live dict, so a change made through it changes the registry.
  reg.def_property_readonly("_pipelines", [](Registry& r) { return r.pipelines; });
  m.attr("__all__") =
      py::list(py::make_tuple("KnowledgeOperation", "KnowledgePipeline", "KnowledgePipelineRegistry", "PipelineResult"));
}

}  // namespace
}  // namespace qo::mod::runtime::knowledge::pipeline

namespace qo::modules {
void BindRuntimeKnowledgePipelineRegistry(pybind11::module_& m) { qo::mod::runtime::knowledge::pipeline::Bind(m); }
}  // namespace qo::modules
