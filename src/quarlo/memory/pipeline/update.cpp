// quarlo.memory.pipeline.update: UpdatePipeline replaces a stored record under a version check:
// lifecycle "updated", PII masked, validated, held against the caller's tenant, the stored record
// read and checked (access and expected version), scored, classified, trust-gated, re-embedded when
// its content changed, the superseded version kept as an archived snapshot "<id>@v<version>", and
// the new record written. Without a context it may only add a record that is not stored yet: replacing
// a stored one needs the caller's context for the access check. The pipeline never raises `version`:
// the caller sets the new record's version.
//
// Concurrency: event loop thread; members are read-only, no locks.
#include "bridge/names.hpp"
#include "quarlo/errors/memory.hpp"
#include "quarlo/memory/pipeline/steps.hpp"
#include "bridge/bridge.hpp"
#include "quarlo/memory/text.hpp"
#include "quarlo/memory/values.hpp"

namespace qo::mod::memory::pipeline::update {

namespace py = pybind11;
using qo::py::Task;

// Carries one record update from request to stored result in a single coroutine, and registers the
// pipeline class with Python. Execute copies the members first, then passes one record through the
// steps, carrying on with the returned object wherever a step hands one back. The stored record is
// read and judged before anything is scored, embedded or written. Snapshot stores the old version
// before the new record goes out under the original id. An exception raised in the steps is turned
// into the coroutine's answer at the end of Execute.
struct UpdatePipeline {
  py::object write_repo, read_repo, intelligence, pii, access_policy, trust_thresholds, embedder;
};

namespace {

// The reference points into the Python object and is good only while `self` is alive.
UpdatePipeline& Of(py::handle self) { return qo::py::Self<UpdatePipeline>(self); }

// Scoring changes the record in place; the profile it returns is used here only for its default
// lifetime.
py::object Score(py::handle intelligence, py::object record) {
  py::object profile = steps::ScoreRecord(intelligence, record);
  // Only a missing ttl is filled in. A ttl of 0 is not None, so it stays as the caller set it.
  if (py::object(record.attr("ttl")).is_none()) record.attr("ttl") = profile.attr("default_ttl");
  return record;
}

// Tells whether the record still carries the stored vector. Two missing vectors count as the same,
// one missing vector as different; otherwise length and then each element must be equal, with no
// tolerance for rounding.
bool SameVector(py::handle a, py::handle b) {
  if (a.is_none() || b.is_none()) return a.is_none() && b.is_none();
  // Both sides are copied into lists, so a tuple and a list with equal numbers compare as the same
  // vector.
  py::list x(py::reinterpret_borrow<py::object>(a)), y(py::reinterpret_borrow<py::object>(b));
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (!x[i].equal(y[i])) return false;
  }
  return true;
}

// Decides whether the record needs a new vector and computes it. Say the stored record has content
// "a" and vector [1, 0]. A record with content "b" and still [1, 0] is embedded again, because
// that vector belongs to the old text; one with "b" and [0, 1] keeps the caller's own vector.
Task<py::object> Embed(py::object embedder, py::object record, py::object existing) {
  if (embedder.is_none()) co_return record;
  // With unchanged content the record's embedding is left exactly as it came, even when it is
  // None.
  if (!existing.is_none() && py::object(existing.attr("content")).equal(record.attr("content"))) co_return record;
  py::object current = record.attr("embedding");
  // A vector that differs from the stored one, or that comes with a record not stored yet, was
  // supplied for this content and is kept.
  if (!current.is_none() && (existing.is_none() || !SameVector(current, existing.attr("embedding")))) co_return record;
  // An embedder without these attributes counts as ready: no fit needed, already fitted.
  bool needs_fit = qo::py::Truthy(qo::py::AttrOr(embedder, "needs_corpus_fit", py::bool_(false)));
  bool fitted = qo::py::Truthy(qo::py::AttrOr(embedder, "is_fitted", py::bool_(true)));
  if (needs_fit && !fitted) {
    // Clearing the field matters when the content changed: otherwise the vector of the old text
    // would be stored with the new text.
    record.attr("embedding") = py::none();
    co_return record;
  }
  py::object embedding = embedder.attr("embed")(record.attr("content"));
  py::object vector = co_await qo::py::Await(embedding);
  // None and empty are tested first, so the norm is taken only of a vector that has elements.
  bool degenerate = vector.is_none() || py::len(vector) == 0;
  if (!degenerate) degenerate = ::qo::mod::memory::text::VectorNorm(vector) == 0.0;
  // A vector of zero length has no direction to compare by, so None is stored in its place.
  record.attr("embedding") = degenerate ? py::object(py::none()) : vector;
  co_return record;
}

// Writes the superseded version under its own id and returns that id. A record "m1" at version 3
// is kept as "m1@v3".
Task<py::object> Snapshot(py::object write, py::object existing, py::object superseded_by) {
  // The copy is shallow: setting attributes on `snap` leaves `existing` alone, but nested objects
  // are shared until replaced, as the metadata is below.
  py::object snap = qo::py::Imported(qo::py::ImportName::kCopyCopy)(existing);
  snap.attr("id") = py::str(existing.attr("id")) + py::str("@v") + py::str(existing.attr("version"));
  py::object old_meta = existing.attr("metadata");
  py::dict meta = qo::py::DictCopy(old_meta);  // a new map: the stored record's own stays as it is
  meta["superseded_by"] = superseded_by;
  snap.attr("metadata") = meta;
  snap.attr("lifecycle") = qo::py::Imported(qo::py::ImportName::kLifecycleState).attr("ARCHIVED");
  snap.attr("is_archived") = true;
  snap.attr("archived_at") = values::LocalNow();
  py::object writing = write.attr("store")(snap);
  co_await qo::py::Await(writing);
  co_return snap.attr("id");
}

// The parameters are taken by value, so the coroutine frame owns them and they outlive the waits.
Task<py::object> Execute(py::object self, py::object request) {
  UpdatePipeline s = Of(self);
  try {
    py::object record = request.attr("record");
    if (record.is_none()) qo::py::RaiseBuiltin(PyExc_ValueError, "UpdateRequest.record is required, got None");
    // Set on the request's own record, before masking. From here on the record no longer tells its
    // earlier lifecycle, which is why the trust gate is given the stored one further down.
    record.attr("lifecycle") = qo::py::Imported(qo::py::ImportName::kLifecycleState).attr("UPDATED");
    // Masking may hand back another object, so the result replaces `record`. It runs before the
    // later steps, so scoring, classifying and embedding work on what it returned.
    if (!s.pii.is_none()) record = qo::py::Imported(qo::py::ImportName::kMemoryPiiMaskRecordText)(record, s.pii);
    steps::ValidateRecord(record);
    py::object context = request.attr("context");
    // Tenant and owner are checked before the read, so a record that fails here causes no
    // repository call.
    steps::CheckRecordTenant(record, context, "update");
    steps::CheckRecordOwner(record, context);
    py::object tenant = steps::TenantOf(context);
    py::object reading = s.read_repo.attr("get")(record.attr("id"), py::arg("tenant") = tenant);
    py::object existing = co_await qo::py::Await(reading);
    // Nothing stored under this id means nothing to overwrite: access and version checks are
    // skipped and the record goes on as an addition.
    if (!existing.is_none()) {
      // Replacing a stored record needs a caller whose access the policy can judge: without a
      // context the overwrite would go unchecked, so it is refused.
      if (context.is_none()) {
        qo::py::RaiseBuiltin(PyExc_ValueError,
                             "UpdateRequest.context is required to replace the stored memory " +
                                 qo::py::Repr(record.attr("id")) +
                                 ": without the caller's TenantContext its access cannot be checked");
      }
      // The policy judges the stored record, not the incoming one, whose fields the caller has
      // filled in. It comes before the version check, so a caller without access gets the
      // permission error and not the stored version number.
      if (!qo::py::Truthy(s.access_policy.attr("check")("update", existing, context))) {
        py::list required;
        required.append("memory:update");
        qo::py::ThrowException(qo::mod::errors::MakeMemoryPermission(record.attr("id"), required));
      }
      py::object stored_version = existing.attr("version");
      py::object expected = request.attr("expected_version");
      // The comparison is Python equality. With version 4 stored, an expected version of 3 or None
      // is a conflict, and nothing has been written at this point.
      if (!stored_version.equal(expected)) {
        py::str reason("expected_version {} does not match the stored version {}; read the record again, and "
                       "set the new record's version yourself (the update never raises it)");
        qo::py::ThrowException(qo::mod::errors::MakeMemoryConflict(
            record.attr("id"), reason.attr("format")(qo::py::Repr(expected), qo::py::Repr(stored_version))));
      }
    }
    record = Score(s.intelligence, record);
    steps::Classify(s.intelligence, record);
    py::object armed = qo::py::Imported(qo::py::ImportName::kMemoryTrustGateIsArmed)(s.trust_thresholds);
    // For an addition there is no earlier metadata or lifecycle, and both are passed on as None.
    py::object previous_meta = existing.is_none() ? py::object(py::none()) : py::object(existing.attr("metadata"));
    qo::py::Imported(qo::py::ImportName::kMemoryTrustReportSuppliedStamp)(record, armed, previous_meta,
                                                                       py::arg("route") = "update()");
    py::object previous_lifecycle = existing.is_none() ? py::object(py::none()) : py::object(existing.attr("lifecycle"));
    record = qo::py::Imported(qo::py::ImportName::kMemoryTrustApplyTrustGate)(
        record, s.trust_thresholds, py::arg("previous_lifecycle") = previous_lifecycle);
    // The stored record goes along so that Embed can compare content and vectors. This must
    // precede the write, which takes the record with its final embedding.
    py::object embedded = co_await Embed(s.embedder, record, existing);
    record = embedded;
    if (!existing.is_none()) {
      // The snapshot is stored first. If that fails, the exception skips the write below and the
      // current version stays in place.
      py::object snapshot_id = co_await Snapshot(s.write_repo, existing, record.attr("id"));
      // Links the new record to its predecessor, so it has to be set before the record is written.
      record.attr("previous_version") = snapshot_id;
    }
    py::object answer = co_await steps::UpdateAndAnswer(s.write_repo, record);
    co_return answer;
  } catch (...) {
    // The failed result is built from the exception in flight, so this call has to stay inside the
    // handler.
    co_return steps::FailFromCurrent();
  }
}

// Each Python object held by the struct is also listed in GcMembers, so that Python's cycle
// collector can see it; a new member has to be added there too.
void Bind(py::module_& m) {
  m.doc() = "The update pipeline of memory records.";
  py::class_<UpdatePipeline> cls(
      m, "UpdatePipeline",
      "Replaces a stored record: lifecycle \"updated\", PII masked, validated, held against the caller's tenant, "
      "the stored record's access and `expected_version` checked, scored, classified, trust-gated, re-embedded "
      "when its content changed; the superseded version is kept as an archived snapshot \"<id>@v<version>\". "
      "The pipeline never raises `version`: the caller sets the new record's version (usually expected_version + "
      "1); a stored version other than `expected_version` fails with MemoryConflictError. Replacing a stored "
      "record needs the request's context (its access is checked); without one only a record not stored yet is "
      "written. Failures come back as failed results.",
      qo::py::GcMembers<UpdatePipeline, &UpdatePipeline::write_repo, &UpdatePipeline::read_repo,
                        &UpdatePipeline::intelligence, &UpdatePipeline::pii, &UpdatePipeline::access_policy,
                        &UpdatePipeline::trust_thresholds, &UpdatePipeline::embedder>());
  cls.def(py::init([](py::object write_repo, py::object read_repo, py::object intelligence, py::object pii,
                      py::object access_policy, py::object trust_thresholds, py::object embedder) {
    UpdatePipeline p;
    p.write_repo = std::move(write_repo);
    p.read_repo = std::move(read_repo);
    p.intelligence = std::move(intelligence);
    p.pii = std::move(pii);
    // Policy and thresholds pass through a helper here because Execute uses them without testing
    // for None. `pii` and `embedder` are stored as given, and None turns their step off.
    p.access_policy = steps::AccessPolicyOr(std::move(access_policy));
    p.trust_thresholds = steps::TrustThresholdsOr(std::move(trust_thresholds));
    p.embedder = std::move(embedder);
    return p;
  }));
  // The signature text repeats the parameter order of the constructor above, so the two have to
  // change together.
  steps::BindPipeline(cls,
                       "self, write_repo, read_repo, intelligence, pii=None, access_policy=None, "
                       "trust_thresholds=None, embedder=None",
                       "UPDATE",
                       {{"_write_repo", &UpdatePipeline::write_repo},
                        {"_read_repo", &UpdatePipeline::read_repo},
                        {"_access_policy", &UpdatePipeline::access_policy},
                        {"_trust_thresholds", &UpdatePipeline::trust_thresholds}},
                       &Execute,
                       "Replaces the record of an UpdateRequest and answers PipelineResult.ok(record, version=...), "
                       "or a failed result naming the error.");
  m.attr("__all__") = py::make_tuple("UpdatePipeline");
}

}  // namespace

}  // namespace qo::mod::memory::pipeline::update

namespace qo::modules {
// Bind sits in an unnamed namespace and cannot be linked from outside; this function is the entry
// point for other source files.
void BindMemoryPipelineUpdate(pybind11::module_& m) { qo::mod::memory::pipeline::update::Bind(m); }
}  // namespace qo::modules
