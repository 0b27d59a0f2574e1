// quarlo.memory.pipeline.archive: ArchivePipeline retires a live record: read in the caller's
// tenant, access check, refusal of a deleted record, lifecycle "archived" stamped in local wall-clock
// time, written back. Without a context it runs as a system operation.
//
// Concurrency: event loop thread; no per-call state in the object, no locks.
#include "bridge/names.hpp"
#include "quarlo/memory/pipeline/steps.hpp"
#include "bridge/bridge.hpp"
#include "quarlo/memory/values.hpp"

namespace qo::mod::memory::pipeline::archive {

namespace py = pybind11;
using qo::py::Task;

// Holds the three Python objects an archive call needs and leaves the sequence itself to the
// shared ChangeLifecycle step. Execute passes them on together with the request, and gives the
// function Archive as the callback that changes the record. The object is filled once by the bound
// constructor and Execute keeps nothing in it, so overlapping calls on one pipeline share just
// these collaborators.
struct ArchivePipeline {
  py::object write_repo, read_repo, access_policy;
};

namespace {

ArchivePipeline& Of(py::handle self) { return qo::py::Self<ArchivePipeline>(self); }

// Changes the record in place and hands the same object back. The two unnamed handles are there to
// fit the callback shape ChangeLifecycle takes; archiving needs neither. updated_at is not set
// here.
py::object Archive(py::object record, py::handle, py::handle) {
  record.attr("lifecycle") = qo::py::Imported(qo::py::ImportName::kLifecycleState).attr("ARCHIVED");
  record.attr("is_archived") = true;
  record.attr("archived_at") = values::LocalNow();
  return record;
}

Task<py::object> Execute(py::object self, py::object request) {
  // The reference points into the C++ value inside `self`. It stays valid across the co_await
  // because the coroutine takes `self` by value and so keeps the object alive.
  ArchivePipeline& p = Of(self);
  py::object answer = co_await steps::ChangeLifecycle(
      p.write_repo, p.read_repo, p.access_policy, std::move(request), "archive",
      "archiving a tombstone retires a record no read can surface anyway", &Archive, py::none());
  co_return answer;
}

void Bind(py::module_& m) {
  m.doc() = "The archive pipeline of memory records.";
  py::class_<ArchivePipeline> cls(
      m, "ArchivePipeline",
      "Archives a live record (lifecycle \"archived\", is_archived, archived_at and updated_at in local "
      "wall-clock time) and answers it with its version; a deleted record is refused. Without a context in the "
      "request it runs as a system operation (no tenant restriction, no access check).",
      qo::py::GcMembers<ArchivePipeline, &ArchivePipeline::write_repo, &ArchivePipeline::read_repo,
                        &ArchivePipeline::access_policy>());
  cls.def(py::init([](py::object write_repo, py::object read_repo, py::object access_policy) {
    ArchivePipeline p;
    p.write_repo = std::move(write_repo);
    p.read_repo = std::move(read_repo);
    // The bound signature lets access_policy be None, so the argument goes through AccessPolicyOr
    // before it is stored.
    p.access_policy = steps::AccessPolicyOr(std::move(access_policy));
    return p;
  }));
  // "ARCHIVE" is given here in capitals, while Execute passes the lowercase "archive" to
  // ChangeLifecycle; the two strings are separate and must be kept in step.
  steps::BindPipeline(cls, "self, write_repo, read_repo, access_policy=None", "ARCHIVE",
                       {{"_write_repo", &ArchivePipeline::write_repo},
                        {"_read_repo", &ArchivePipeline::read_repo},
                        {"_access_policy", &ArchivePipeline::access_policy}},
                       &Execute,
                       "Archives the record of an ArchiveRequest; answers PipelineResult.ok(record, version=...) or a "
                       "failed result naming the error.");
  m.attr("__all__") = py::make_tuple("ArchivePipeline");
}

}  // namespace

}  // namespace qo::mod::memory::pipeline::archive

namespace qo::modules {
void BindMemoryPipelineArchive(pybind11::module_& m) { qo::mod::memory::pipeline::archive::Bind(m); }
}  // namespace qo::modules
