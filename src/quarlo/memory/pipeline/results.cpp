// quarlo.memory.pipeline.results: PipelineResult, the answer of every memory pipeline.
//
// Concurrency: GIL held.
#include "bridge/names.hpp"
#include "bridge/record.hpp"
#include "bridge/bridge.hpp"

namespace qo::mod::memory::pipeline::results {

namespace py = pybind11;

// Carries either a payload or an error back from a pipeline. Callers normally build it through
// `ok` or `fail`, which fill the six fields by position so that the half not in use is None.
struct PipelineResult {
  bool success = false;
  py::object data;
  py::object error;
  py::object error_code;
  py::object metadata;
  py::object trace_id;
};

namespace {

void Bind(py::module_& m) {
  m.doc() = "PipelineResult: the answer of every memory pipeline and of the memory runtime's operations.";
  qo::py::Record<PipelineResult> rec(
      m, "PipelineResult",
      "The outcome of one memory operation: `success`, the payload `data`, the failure's `error` text and "
      "`error_code`, further named values in `metadata`, and a correlation `trace_id`. Build one with "
      "`PipelineResult.ok(data, **metadata)` or `PipelineResult.fail(error, code='', **metadata)`.");
  // The declaration order is also the positional order that `ok` and `fail` rely on; a field added
  // or moved here must be matched in both calls. `success` is the one field declared without a
  // default.
  rec.field("success", &PipelineResult::success)
      .field("data", &PipelineResult::data, qo::py::kNone)
      .field("error", &PipelineResult::error, qo::py::kNone)
      .field("error_code", &PipelineResult::error_code, qo::py::kNone)
      .field("metadata", &PipelineResult::metadata, qo::py::kNewDict)
      .field("trace_id", &PipelineResult::trace_id, py::object(py::str("")));
  py::handle cls = rec.cls();
  // Builds through `klass`, so calling it on a subclass gives an instance of that subclass. For
  // example, ok(window, results_count=5) gives success True, both error fields None and metadata
  // {"results_count": 5}.
  qo::py::DefEagerClassMethod(cls, "ok", py::cpp_function([](py::object klass, py::object data, py::kwargs meta) {
                            return klass(true, data, py::none(), py::none(), py::dict(meta), py::str(""));
                          }),
                          "cls, data, **metadata",
                          "A successful result carrying `data`; the named values become `metadata`.");
  // The mirror of `ok`: fail("limit must be >= 1, got 0", "INVALID_LIMIT") gives success False,
  // data None and that text and code. trace_id starts empty in both.
  qo::py::DefEagerClassMethod(
      cls, "fail", py::cpp_function([](py::object klass, py::object error, py::object code, py::kwargs meta) {
        return klass(false, py::none(), error, code, py::dict(meta), py::str(""));
      }),
      "cls, error, code='', **metadata",
      "A failed result with the message `error` and the code `code`; the named values become `metadata`.");
  // Equivalent to classmethod(types.GenericAlias) in Python, so PipelineResult[X] yields an alias
  // usable in annotations. Nothing checks `data` against X at run time.
  cls.attr("__class_getitem__") =
      py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyClassMethod_Type))(
          qo::py::Imported(qo::py::ImportName::kTypesGenericAlias));
  qo::py::SetRecordSignature(cls, 1);
  m.attr("__all__") = py::make_tuple("PipelineResult");
}

}  // namespace

}  // namespace qo::mod::memory::pipeline::results

namespace qo::modules {
// Makes the Bind of the unnamed namespace callable from other source files.
void BindMemoryPipelineResults(pybind11::module_& m) { qo::mod::memory::pipeline::results::Bind(m); }
}  // namespace qo::modules
