// quarlo.memory.pipeline.feedback: FeedbackPipeline records a relevance judgement under the
// caller's own user id and tenant, then, where the caller may, nudges the judged record's importance.
// Recording is never gated: relevance feedback is normally given by someone who is not the author.
// Without a context it records under the tenant "default" and adjusts nothing.
//
// Concurrency: event loop thread; the in-process store belongs to one pipeline.
#include <cmath>

#include "bridge/names.hpp"
#include "bridge/numbers.hpp"
#include "quarlo/memory/pipeline/steps.hpp"
#include "bridge/bridge.hpp"
#include "quarlo/memory/values.hpp"

namespace qo::mod::memory::pipeline::feedback {

namespace py = pybind11;
using qo::py::Task;

// Keeps the store for judgements beside the repositories and the policy that an importance
// adjustment needs. Execute validates the feedback type, builds and stores the judgement, and only
// then tries to adjust the judged record. A refused adjustment is logged and still answers
// success, with importance_adjusted false, while an exception at any step inside its try block
// becomes a failed result. Delta supplies the size of the adjustment, and the constructor settles
// once how judgements are stored.
struct FeedbackPipeline {
  py::object store, read_repo, write_repo, access_policy;
  bool persistent = false;  // the store offers put()
};

namespace {

FeedbackPipeline& Of(py::handle self) { return qo::py::Self<FeedbackPipeline>(self); }

// Matches on the enum member's value text. The last return catches every other text too, so a
// newly added feedback type would lower the score by 0.1 until it gets its own branch. Bind
// publishes the same numbers as _IMPORTANCE_DELTAS, but that dict is a separate copy: change both
// together, since editing the dict has no effect here.
double Delta(const std::string& type) {
  if (type == "relevant") return 0.05;
  if (type == "partially_relevant") return 0.02;
  if (type == "not_relevant") return -0.05;
  return -0.1;  // incorrect, outdated
}

// Formats a value for the warning text: a tenant acme becomes 'acme', while None stays bare so
// that it cannot be mistaken for a tenant of that name.
std::string Quoted(py::handle value) { return value.is_none() ? "None" : "'" + py::str(value).cast<std::string>() + "'"; }

Task<py::object> Execute(py::object self, py::object request) {
  FeedbackPipeline& p = Of(self);
  // Local copies hold their own references, so the call works with the same collaborators from
  // start to end, whatever happens to the object while it is suspended.
  py::object store = p.store, read = p.read_repo, write = p.write_repo, policy = p.access_policy;
  bool persistent = p.persistent;
  try {
    py::object result_id = request.attr("result_id");
    py::object type_text = request.attr("feedback_type");
    py::object context = request.attr("context");
    py::handle type_cls = qo::py::Imported(qo::py::ImportName::kFeedbackType);
    // Stays a null handle until a member matches; the test after the loop checks for that null,
    // not for Python truthiness. Input that is not a string skips the loop and is rejected the
    // same way.
    py::object kind;
    if (PyUnicode_Check(type_text.ptr())) {
      for (py::handle member : type_cls) {
        if (py::str(member.attr("value")).equal(type_text)) kind = py::reinterpret_borrow<py::object>(member);
      }
    }
    if (!kind) {
      qo::py::RaiseBuiltin(PyExc_ValueError, "feedback_type must be one of 'relevant', 'not_relevant', 'partially_relevant', "
                         "'outdated', 'incorrect'; got " + qo::py::Repr(type_text));
    }
    // The random suffix keeps several judgements of one result apart: result id m7 with a hex text
    // starting 3fa85f64 gives fb_m7_3fa85f64.
    std::string hex = qo::py::Imported(qo::py::ImportName::kUuidUuid4)().attr("hex").cast<std::string>();
    py::object id = py::str("fb_" + py::str(result_id).cast<std::string>() + "_" + hex.substr(0, 8));
    py::object request_meta = request.attr("metadata");
    // The judgement gets a dict of its own, so adding keys to the request's metadata later does
    // not alter it. None and an empty map both give a new empty dict.
    py::dict meta = (request_meta.is_none() || !qo::py::Truthy(request_meta)) ? py::dict()
                                                                             : qo::py::DictCopy(request_meta);
    py::object user_id = context.is_none() ? py::object(py::str("")) : context.attr("user_id");
    if (user_id.is_none()) user_id = py::str("");
    py::object fb = qo::py::Imported(qo::py::ImportName::kFeedback)(
        py::arg("id") = id, py::arg("result_id") = result_id, py::arg("type") = kind,
        py::arg("comment") = request.attr("comment"), py::arg("user_id") = user_id, py::arg("metadata") = meta);
    py::object storage_tenant = context.is_none() ? py::object(py::str("default")) : context.attr("tenant_id");
    // Storing comes before any look at the judged record, so a refusal further down cannot lose
    // the judgement. If put() raises, no adjustment is attempted.
    if (persistent) {
      py::object putting = store.attr("put")(fb, storage_tenant);
      co_await qo::py::Await(putting);
    } else {
      store[id] = fb;
    }
    bool adjusted = false;
    // With either repository or the context absent, the whole adjustment is skipped without a
    // warning, and the result reports importance_adjusted as false.
    if (!read.is_none() && !write.is_none() && !context.is_none()) {
      py::object tenant = context.attr("tenant_id");
      py::object reading = read.attr("get")(result_id, py::arg("tenant") = tenant);
      py::object record = co_await qo::py::Await(reading);
      bool permitted = false;
      if (!record.is_none()) permitted = qo::py::Truthy(policy.attr("check")("feedback", record, context));
      // Compared again although the read already named the tenant: a backend that ignores the
      // filter could return another tenant's record, and the update below would then write across
      // tenants.
      bool same_tenant = !record.is_none() && py::object(record.attr("tenant")).equal(tenant);
      // The record is changed only past this test, so a refused adjustment leaves the object from
      // the repository as it was.
      if (permitted && same_tenant && !qo::py::Truthy(record.attr("is_deleted"))) {
        std::string type_value = py::str(kind.attr("value")).cast<std::string>();
        double score = qo::py::ReadNumber(py::object(record.attr("importance_score")), "MemoryRecord importance_score") + Delta(type_value);
        // Keeps the score within 0 to 1: 0.98 judged relevant gives 1.03 and is stored as 1.0, and
        // 0.03 judged not_relevant gives -0.02 and is stored as 0.0.
        score = std::max(0.0, std::min(1.0, score));
        record.attr("importance_score") = score;
        // Only this type asks for a review; incorrect lowers the score by the same 0.1 but leaves
        // the flag alone.
        if (type_value == "outdated") record.attr("needs_review") = true;
        record.attr("version") = py::object(record.attr("version")) + py::int_(1);
        record.attr("updated_at") = values::LocalNow();
        py::object writing = write.attr("update")(record);
        co_await qo::py::Await(writing);
        // Set after the awaited write, so true is reported only for an update that completed.
        adjusted = true;
      } else {
        // The order of these tests decides which cause is named. A foreign tenant comes first, so
        // such a record is reported that way even if it is also deleted. The last branch is
        // reached only with a live record of the right tenant, which leaves the policy's refusal
        // as the one possible cause.
        std::string cause, remedy;
        if (!record.is_none() && !same_tenant) {
          cause = "the backend returned a record belonging to tenant " + Quoted(record.attr("tenant")) +
                  " despite being asked for " + Quoted(tenant) + ", so it is ignoring the tenant filter";
          remedy = "That is a backend defect. The adjustment was refused rather than applied, because applying it "
                   "would have been a cross-tenant write.";
        } else if (record.is_none()) {
          cause = "tenant " + Quoted(tenant) + " holds no record with that key";
          remedy = "Check the key, or the scope the feedback was submitted through (sdk.memory.scoped(tenant=...)).";
        } else if (qo::py::Truthy(record.attr("is_deleted"))) {
          cause = "the record is deleted";
          remedy = "A tombstoned record is surfaced by no read, so adjusting it would be work nobody can observe.";
        } else {
          cause = "the caller " + Quoted(context.attr("user_id")) +
                  " does not own that record and holds neither memory:feedback nor memory:admin";
          remedy =
              "The judgement itself IS recorded under the caller's own user_id and still trains their ranker; only "
              "the owner's importance score is left alone. Gating the recording instead would delete the feature "
              "\xe2\x80\x94 relevance feedback is normally given by someone who is not the author.";
        }
        const char* kept = persistent ? "the judgement is stored"
                                      : "the judgement was kept only in this process, because this backend cannot "
                                        "persist feedback";
        qo::py::LogWarning("quarlo.memory.pipeline.feedback",
                "feedback %r recorded for key %r, but %s \xe2\x80\x94 %s and the importance adjustment it promises "
                "did NOT happen. %s",
                type_text, result_id, cause, kept, remedy);
      }
    }
    py::dict out;
    out["feedback_id"] = id;
    out["importance_adjusted"] = adjusted;
    // The judgement is returned whether or not the score moved, so a caller has to read
    // importance_adjusted to tell the two apart.
    co_return steps::Ok(fb, out);
  } catch (...) {
    co_return steps::FailFromCurrent();
  }
}

void Bind(py::module_& m) {
  m.doc() = "The relevance-feedback pipeline of memory records.";
  // The member list names each field that holds a Python object; persistent is a plain bool and
  // has no place in it. A new object field belongs in the list as well.
  py::class_<FeedbackPipeline> cls(
      m, "FeedbackPipeline",
      "Records a relevance judgement (always, under the caller's own user id and tenant), then adjusts the judged "
      "record's importance when the caller may: the owner, or a holder of memory:feedback or memory:admin. "
      "Without a context the judgement is recorded under the tenant \"default\" and nothing is adjusted.",
      qo::py::GcMembers<FeedbackPipeline, &FeedbackPipeline::store, &FeedbackPipeline::read_repo,
                        &FeedbackPipeline::write_repo, &FeedbackPipeline::access_policy>());
  cls.def(py::init([](py::object store, py::object read_repo, py::object write_repo, py::object access_policy) {
    FeedbackPipeline p;
    p.store = store.is_none() ? py::object(py::dict()) : std::move(store);
    // Must follow the line above and look at p.store, because the parameter may have been moved
    // from. The default dict has no put, so a pipeline built without a store keeps its judgements
    // in memory.
    p.persistent = qo::py::HasAttr(p.store, "put");
    p.read_repo = std::move(read_repo);
    p.write_repo = std::move(write_repo);
    p.access_policy = steps::AccessPolicyOr(std::move(access_policy));
    return p;
  }));
  steps::BindPipeline(cls, "self, feedback_store=None, read_repo=None, write_repo=None, access_policy=None",
                       "FEEDBACK",
                       {{"_store", &FeedbackPipeline::store},
                        {"_read_repo", &FeedbackPipeline::read_repo},
                        {"_write_repo", &FeedbackPipeline::write_repo},
                        {"_access_policy", &FeedbackPipeline::access_policy}},
                       &Execute,
                       "Records the judgement of a FeedbackRequest and answers PipelineResult.ok(feedback, "
                       "feedback_id=..., importance_adjusted=...), or a failed result naming the error.");
  m.attr("_IMPORTANCE_DELTAS") = py::dict(py::arg("relevant") = 0.05, py::arg("partially_relevant") = 0.02,
                                          py::arg("not_relevant") = -0.05, py::arg("incorrect") = -0.1,
                                          py::arg("outdated") = -0.1);
  m.attr("__all__") = py::make_tuple("FeedbackPipeline");
}

}  // namespace

}  // namespace qo::mod::memory::pipeline::feedback

namespace qo::modules {
void BindMemoryPipelineFeedback(pybind11::module_& m) { qo::mod::memory::pipeline::feedback::Bind(m); }
}  // namespace qo::modules
