// quarlo.memory.pipeline: the memory pipeline contract (MemoryOperation, MemoryPipeline), its
// result record and the search and navigate requests.
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"
#include "quarlo/memory/support.hpp"

namespace qo::mod::memory::pipeline::package {

namespace py = pybind11;
namespace msup = ::qo::mod::memory::support;

struct PipelineResult {
  py::object success, data, error, error_code, metadata, trace_id;
};
struct SearchRequest {
  py::object trace_id, timeout_ms, request_id, metadata, query, context;
};
struct NavigateRequest {
  py::object trace_id, timeout_ms, request_id, metadata, limit, before, exclude_inferred, context;
};

template <class T>
void Common(qo::py::Record<T>& r) {
  r.field("trace_id", &T::trace_id, qo::py::Factory([] { return py::str(""); }))
      .field("timeout_ms", &T::timeout_ms, qo::py::kNone)
      .field("request_id", &T::request_id, qo::py::Factory([] { return py::str(""); }))
      .field("metadata", &T::metadata, qo::py::kNewDict);
}

void Bind(py::module_& m) {
  m.doc() = "Memory pipelines: the operation enumeration, the pipeline interface, results and requests.";
  msup::MakeValueEnum(m, "MemoryOperation",
                      {{"STORE", "store"}, {"SEARCH", "search"}, {"UPDATE", "update"}, {"DELETE", "delete"},
                       {"ARCHIVE", "archive"}, {"RESTORE", "restore"}, {"FEEDBACK", "feedback"},
                       {"CONSOLIDATE", "consolidate"}, {"NAVIGATE", "navigate"}},
                      false, "The memory operations a pipeline serves.");
  py::object base = qo::py::MakeAbstractClass(m, "MemoryPipeline",
                                              "A memory pipeline: `name` (its MemoryOperation) and async "
                                              "execute(request) answering a PipelineResult; failures come back as data.");
  qo::py::AbstractProperty(base, "name", "The MemoryOperation this pipeline serves.");
  qo::py::AbstractAsyncMethod(base, "execute", "self, request", "Runs the operation; a PipelineResult.");
  qo::py::FinishAbstractClass(base);

  qo::py::Record<PipelineResult> res(m, "PipelineResult", "The outcome of a memory pipeline call.");
  res.field("success", &PipelineResult::success)
      .field("data", &PipelineResult::data, qo::py::kNone)
      .field("error", &PipelineResult::error, qo::py::kNone)
      .field("error_code", &PipelineResult::error_code, qo::py::kNone)
      .field("metadata", &PipelineResult::metadata, qo::py::kNewDict)
      .field("trace_id", &PipelineResult::trace_id, qo::py::Factory([] { return py::str(""); }));
  msup::SetRecordSignature(m.attr("PipelineResult"), 1);
  msup::DefClassMethod(m.attr("PipelineResult"), "ok",
                       py::cpp_function([](py::object cls, py::object data, py::kwargs meta) {
                         return cls(py::arg("success") = true, py::arg("data") = data,
                                    py::arg("metadata") = py::dict(meta));
                       }),
                       "cls, data=None, **metadata", "A success carrying `data`, the named values as metadata.");
  msup::DefClassMethod(m.attr("PipelineResult"), "fail",
                       py::cpp_function([](py::object cls, py::object error, py::object code, py::kwargs meta) {
                         return cls(py::arg("success") = false, py::arg("error") = error,
                                    py::arg("error_code") = code, py::arg("metadata") = py::dict(meta));
                       }),
                       "cls, error, code='', **metadata", "A failure with its message and code.");

  qo::py::Record<SearchRequest> sr(m, "SearchRequest", "A memory search: the query record and the tenant context.");
  Common(sr);
  sr.field("query", &SearchRequest::query, qo::py::kNone).field("context", &SearchRequest::context, qo::py::kNone);
  msup::SetRecordSignature(m.attr("SearchRequest"), 0);
  qo::py::Record<NavigateRequest> nr(m, "NavigateRequest",
                                     "A navigation: window size, upper time bound, inferred-record exclusion, context.");
  Common(nr);
  nr.field("limit", &NavigateRequest::limit, qo::py::Factory([] { return py::int_(5); }))
      .field("before", &NavigateRequest::before, qo::py::kNone)
      .field("exclude_inferred", &NavigateRequest::exclude_inferred, qo::py::Factory([] { return py::bool_(false); }))
      .field("context", &NavigateRequest::context, qo::py::kNone);
  msup::SetRecordSignature(m.attr("NavigateRequest"), 0);
  m.attr("__all__") = py::make_tuple("MemoryOperation", "MemoryPipeline", "PipelineResult", "SearchRequest",
                                     "NavigateRequest");
}

}  // namespace qo::mod::memory::pipeline::package

namespace qo::modules {
void BindMemoryPipeline(pybind11::module_& m) { qo::mod::memory::pipeline::package::Bind(m); }
}  // namespace qo::modules
