// quarlo.memory.pipeline.restore: RestorePipeline brings an archived record back: read in the
// caller's tenant, access check, refusal of deleted and non-archived records, lifecycle "updated",
// the trust gate applied again with the pipeline's thresholds, written back. Without a context it
// runs as a system operation.
//
// Concurrency: event loop thread; no per-call state in the object, no locks.
#include "bridge/names.hpp"
#include "quarlo/memory/pipeline/steps.hpp"
#include "bridge/bridge.hpp"
#include "quarlo/memory/values.hpp"

namespace qo::mod::memory::pipeline::restore {

namespace py = pybind11;
using qo::py::Task;

// Keeps the four collaborators of the restore operation and nothing about a single call. Execute
// hands them to steps::ChangeLifecycle together with Restore, which alters the record it is given
// and returns the trust gate's answer. Restore does not write anything itself; the repositories go
// only to ChangeLifecycle.
struct RestorePipeline {
  py::object write_repo, read_repo, access_policy, trust_thresholds;
};

namespace {

// Returns a reference into the Python object, so it is valid only while `self` is alive.
RestorePipeline& Of(py::handle self) { return qo::py::Self<RestorePipeline>(self); }

// Back from the archive, with the trust gate applied again under `thresholds`.
py::object Restore(py::object record, py::handle memory_id, py::handle thresholds) {
  // Must be read before `lifecycle` is overwritten below: the trust gate is told the state the
  // record came from, and the refusal message prints it.
  py::object previous = record.attr("lifecycle");
  // Tested before any assignment, so a refused record is left exactly as it was.
  if (!qo::py::Truthy(record.attr("is_archived"))) {
    // An enum member is shown by its `value`; a lifecycle without that attribute is shown as it
    // is.
    py::object value = qo::py::AttrOr(previous, "value", previous);
    qo::py::RaiseBuiltin(PyExc_ValueError, "memory " + qo::py::Repr(memory_id) +
                       " is not archived, so there is nothing to restore (lifecycle=" + py::str(value).cast<std::string>() +
                       ", is_deleted=" + qo::py::Repr(record.attr("is_deleted")) + ")");
  }
  // The three assignments belong together. A record marked UPDATED with is_archived still true
  // would go on being dropped by the navigation and search filters, which test that flag
  // separately.
  record.attr("lifecycle") = qo::py::Imported(qo::py::ImportName::kLifecycleState).attr("UPDATED");
  record.attr("is_archived") = false;
  record.attr("archived_at") = py::none();
  // Comes last so that the gate judges the record in its restored state, and its return value, not
  // the local `record`, is the outcome. The gate can therefore have the final word on the
  // lifecycle set above.
  return qo::py::Imported(qo::py::ImportName::kMemoryTrustApplyTrustGate)(record, thresholds,
                                                                         py::arg("previous_lifecycle") = previous);
}

// The reference `p` stays valid across the await because the coroutine frame owns `self`. There is
// no catch block here: Restore is passed as a function pointer, so its ValueError is raised inside
// ChangeLifecycle.
Task<py::object> Execute(py::object self, py::object request) {
  RestorePipeline& p = Of(self);
  py::object answer = co_await steps::ChangeLifecycle(
      p.write_repo, p.read_repo, p.access_policy, std::move(request), "restore",
      "restoring a tombstone reported success, resurfaced nothing, and cleared `is_archived` on the way "
      "\xe2\x80\x94 leaving no public route to the content at all",
      &Restore, p.trust_thresholds);
  co_return answer;
}

void Bind(py::module_& m) {
  m.doc() = "The restore pipeline of archived memory records.";
  py::class_<RestorePipeline> cls(
      m, "RestorePipeline",
      "Restores an archived record (lifecycle \"updated\", is_archived false, archived_at None), applies the "
      "trust gate again with `trust_thresholds` and writes it back; deleted and non-archived records are "
      "refused. Without a context in the request it runs as a system operation.",
      qo::py::GcMembers<RestorePipeline, &RestorePipeline::write_repo, &RestorePipeline::read_repo,
                        &RestorePipeline::access_policy, &RestorePipeline::trust_thresholds>());
  // The access policy and the thresholds pass through a step that settles a None argument, once,
  // at construction; the two repositories are stored as given.
  cls.def(py::init([](py::object write_repo, py::object read_repo, py::object access_policy, py::object thresholds) {
    RestorePipeline p;
    p.write_repo = std::move(write_repo);
    p.read_repo = std::move(read_repo);
    p.access_policy = steps::AccessPolicyOr(std::move(access_policy));
    p.trust_thresholds = steps::TrustThresholdsOr(std::move(thresholds));
    return p;
  }));
  // The parameter names must stay in the order of the constructor lambda above, with write_repo
  // before read_repo: both are plain objects, so a swap would not be caught by their types.
  steps::BindPipeline(cls, "self, write_repo, read_repo, access_policy=None, trust_thresholds=None", "RESTORE",
                       {{"_write_repo", &RestorePipeline::write_repo},
                        {"_read_repo", &RestorePipeline::read_repo},
                        {"_access_policy", &RestorePipeline::access_policy},
                        {"_trust_thresholds", &RestorePipeline::trust_thresholds}},
                       &Execute,
                       "Restores the record of a RestoreRequest; answers PipelineResult.ok(record, version=...) or a "
                       "failed result naming the error.");
  m.attr("__all__") = py::make_tuple("RestorePipeline");
}

}  // namespace

}  // namespace qo::mod::memory::pipeline::restore

namespace qo::modules {
// Makes the Bind of the unnamed namespace callable from other source files.
void BindMemoryPipelineRestore(pybind11::module_& m) { qo::mod::memory::pipeline::restore::Bind(m); }
}  // namespace qo::modules
