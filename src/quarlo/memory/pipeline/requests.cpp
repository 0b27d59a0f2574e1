// quarlo.memory.pipeline.requests: the request records of the memory operations. Every field has a
// default; the common fields trace_id, timeout_ms, request_id and metadata come first.
//
// Concurrency: GIL held.
#include "bridge/record.hpp"
#include "bridge/bridge.hpp"
#include "quarlo/time_checks.hpp"

namespace qo::mod::memory::pipeline::requests {

namespace py = pybind11;

// Holds the values common to the requests; the operation structs below inherit them and add their
// own. Start declares the common fields on each Python class, the blocks in Bind add the specific
// ones, and RefuseNanBudget attaches the checks run when a request is made. The fields are plain
// Python objects, so a value's type is not enforced by the struct: the checks here cover only
// timeout_ms and the navigation limit.
struct PipelineRequest {
  py::object trace_id;
  py::object timeout_ms;
  py::object request_id;
  py::object metadata;
};
struct StoreRequest : PipelineRequest {
  py::object record, context, scope;
};
// `query` defaults to None, so an empty SearchRequest can be made; SearchPipeline then fails when
// it reads the query's attributes and answers with a failed result.
struct SearchRequest : PipelineRequest {
  py::object query, context;
};
// `record` is the complete new state, not a set of changes, and `expected_version` travels beside
// it rather than being taken from it.
struct UpdateRequest : PipelineRequest {
  py::object record, context, expected_version;
};
// This struct, ArchiveRequest and RestoreRequest must keep the member names `memory_id` and
// `context`, because IdRequest refers to both by name for whichever of the three it is given.
struct DeleteRequest : PipelineRequest {
  py::object memory_id, context;
};
struct ArchiveRequest : PipelineRequest {
  py::object memory_id, context;
};
struct RestoreRequest : PipelineRequest {
  py::object memory_id, context;
};
// Carries the tenant as a field of its own, beside the context.
struct ConsolidateRequest : PipelineRequest {
  py::object tenant, context;
};
struct FeedbackRequest : PipelineRequest {
  py::object result_id, feedback_type, comment, context;
};
// A limit below 1 is accepted when the request is made, since the check there sets no floor;
// NavigatePipeline answers it later with INVALID_LIMIT.
struct NavigateRequest : PipelineRequest {
  py::object limit, before, exclude_inferred, context;
};

namespace {

// Makes the text defaults as Python objects, the type in which the fields are stored.
py::object Text(const char* s) { return py::str(s); }

// The operation records derive from PipelineRequest in C++ and in Python (isinstance holds).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
template <class T>
qo::py::Record<T> MakeRecord(py::module_& m, const char* name, const char* doc) {
  // The root class cannot name itself as its base, so it takes the other branch. For the derived
  // ones pybind11 needs the base to be registered already, which is why Bind starts
  // PipelineRequest before the rest.
  if constexpr (std::is_same_v<T, PipelineRequest>) {
    return qo::py::Record<T>(m, name, doc);
  } else {
    return qo::py::Record<T>(m, name, doc, py::base<PipelineRequest>());
  }
}
#pragma GCC diagnostic pop

// Creates the Python class for `T` and declares the four common fields on it. The record is
// returned unfinished, so the caller can go on adding fields, which then follow the common ones.
template <class T>
qo::py::Record<T> Start(py::module_& m, const char* name, const char* doc) {
  qo::py::Record<T> rec = MakeRecord<T>(m, name, doc);
  using Member = py::object T::*;
  // For an inherited field, &T::trace_id has the type "member of PipelineRequest", not "member of
  // T"; the cast converts it to the type that matches Record<T>. The metadata default is a marker
  // for a new dict rather than a dict object, so requests do not share one.
  rec.field("trace_id", static_cast<Member>(&T::trace_id), Text(""),
            "Correlation id; the runtime copies it into its events.")
      .field("timeout_ms", static_cast<Member>(&T::timeout_ms), qo::py::kNone,
             "A time budget in milliseconds; not enforced. NaN is refused (ValueError).")
      .field("request_id", static_cast<Member>(&T::request_id), Text(""), "An id the caller may attach.")
      .field("metadata", static_cast<Member>(&T::metadata), qo::py::kNewDict, "Free-form values of the caller.");
  return rec;
}

// Refuses a NaN time budget when a request of `name` is made, and runs `also` (the request's own
// checks) after it.
template <class T>
void RefuseNanBudget(py::module_& m, const char* name, void (*also)(const T&) = nullptr) {
  // Names the field in the error text, for example "StoreRequest timeout_ms". The lambda captures
  // the string by value because it runs long after this function has returned.
  std::string what = std::string(name) + " timeout_ms";
  qo::mod::time_checks::CheckTimesAfterInit<T>(m, name, [what, also](const T& r) {
    // Called for its refusal alone: the result is dropped and the request keeps the caller's
    // object unchanged.
    qo::py::ReadTime(r.timeout_ms, what.c_str(), qo::py::kKeptAsGiven);
    // `also` is null for the requests without checks of their own, so it must be tested before the
    // call. It runs second, so when both values are bad the budget is the one reported.
    if (also != nullptr) also(r);
  });
}

// Shared by the delete, archive and restore requests, whose fields are identical. The empty
// default lets a request be made without an id.
template <class T>
py::object IdRequest(py::module_& m, const char* name, const char* doc) {
  auto rec = Start<T>(m, name, doc);
  rec.field("memory_id", &T::memory_id, Text(""), "The id of the record; an empty id is refused by the pipeline.")
      .field("context", &T::context, qo::py::kNone, "The caller's TenantContext.");
  return rec.cls();
}

// Works in three passes: declare the classes and their fields, set the signatures, then attach the
// checks. The signature pass depends on each class having its full set of fields by then.
void Bind(py::module_& m) {
  m.doc() = "Request records of the memory operations.";
  // Collects the classes for the signature pass; a new request type has to be pushed here, given a
  // RefuseNanBudget call and named in `__all__`.
  std::vector<py::object> classes;
  classes.push_back(Start<PipelineRequest>(m, "PipelineRequest", "The fields every memory request carries.").cls());
  {
    auto rec = Start<StoreRequest>(m, "StoreRequest", "Stores one record.");
    rec.field("record", &StoreRequest::record, qo::py::kNone, "The MemoryRecord to store.")
        .field("context", &StoreRequest::context, qo::py::kNone, "The caller's TenantContext.")
        .field("scope", &StoreRequest::scope, qo::py::kNone, "The MemoryScope of the quota check.");
    classes.push_back(rec.cls());
  }
  {
    auto rec = Start<SearchRequest>(m, "SearchRequest", "Runs one memory search.");
    rec.field("query", &SearchRequest::query, qo::py::kNone, "The MemorySearchQuery.")
        .field("context", &SearchRequest::context, qo::py::kNone, "The caller's TenantContext.");
    classes.push_back(rec.cls());
  }
  {
    // expected_version defaults to the int 0, so a caller who leaves it out asks for a stored
    // record at version 0, not for an update without a check.
    auto rec = Start<UpdateRequest>(m, "UpdateRequest", "Replaces a stored record under a version check.");
    rec.field("record", &UpdateRequest::record, qo::py::kNone, "The new state of the record.")
        .field("context", &UpdateRequest::context, qo::py::kNone, "The caller's TenantContext.")
        .field("expected_version", &UpdateRequest::expected_version, py::object(py::int_(0)),
               "The version the stored record must carry.");
    classes.push_back(rec.cls());
  }
  classes.push_back(IdRequest<DeleteRequest>(m, "DeleteRequest", "Soft-deletes one record."));
  classes.push_back(IdRequest<ArchiveRequest>(m, "ArchiveRequest", "Archives one record."));
  classes.push_back(IdRequest<RestoreRequest>(m, "RestoreRequest", "Restores one archived record."));
  {
    auto rec = Start<ConsolidateRequest>(m, "ConsolidateRequest", "Consolidates one tenant's memories.");
    rec.field("tenant", &ConsolidateRequest::tenant, Text(""), "The tenant to consolidate.")
        .field("context", &ConsolidateRequest::context, qo::py::kNone, "The caller's TenantContext.");
    classes.push_back(rec.cls());
  }
  {
    // A request that leaves feedback_type out carries the text "relevant", so a judgement of
    // another kind must be named explicitly.
    auto rec = Start<FeedbackRequest>(m, "FeedbackRequest", "Records one relevance judgement.");
    rec.field("result_id", &FeedbackRequest::result_id, Text(""), "The id of the judged record.")
        .field("feedback_type", &FeedbackRequest::feedback_type, Text("relevant"), "A FeedbackType value, as text.")
        .field("comment", &FeedbackRequest::comment, Text(""), "The caller's remark.")
        .field("context", &FeedbackRequest::context, qo::py::kNone, "The caller's TenantContext.");
    classes.push_back(rec.cls());
  }
  {
    // With the defaults, a request asks for the five newest records, inferred ones included.
    // NavigatePipeline then reads 21 records per fetch for it.
    auto rec = Start<NavigateRequest>(m, "NavigateRequest", "Builds one navigation window.");
    rec.field("limit", &NavigateRequest::limit, py::object(py::int_(5)), "The largest number of facts.")
        .field("before", &NavigateRequest::before, qo::py::kNone, "Only records created before this instant.")
        .field("exclude_inferred", &NavigateRequest::exclude_inferred, py::object(py::bool_(false)),
               "Leaves out records marked as inferred.")
        .field("context", &NavigateRequest::context, qo::py::kNone, "The caller's TenantContext.");
    classes.push_back(rec.cls());
  }
  // Runs over the whole list at once, so the classes get the same treatment, with `metadata` named
  // separately for each.
  for (const py::object& cls : classes) qo::py::SetRecordSignature(cls, 0, {"metadata"});
  // One call per class, the base included; the name passed must be the one given to Start, as it
  // identifies the class and opens the error text.
  RefuseNanBudget<PipelineRequest>(m, "PipelineRequest");
  RefuseNanBudget<StoreRequest>(m, "StoreRequest");
  RefuseNanBudget<SearchRequest>(m, "SearchRequest");
  RefuseNanBudget<UpdateRequest>(m, "UpdateRequest");
  RefuseNanBudget<DeleteRequest>(m, "DeleteRequest");
  RefuseNanBudget<ArchiveRequest>(m, "ArchiveRequest");
  RefuseNanBudget<RestoreRequest>(m, "RestoreRequest");
  RefuseNanBudget<ConsolidateRequest>(m, "ConsolidateRequest");
  RefuseNanBudget<FeedbackRequest>(m, "FeedbackRequest");
  // The one request with a check of its own. The lambda captures nothing, which it must not,
  // because the parameter is a plain function pointer.
  RefuseNanBudget<NavigateRequest>(m, "NavigateRequest",
                                   [](const NavigateRequest& r) { qo::py::CheckCount(r.limit, "NavigateRequest limit", qo::py::kNoFloor, qo::py::kKeptAsGiven); });
  m.attr("__all__") = py::make_tuple("PipelineRequest", "StoreRequest", "SearchRequest", "UpdateRequest",
                                     "DeleteRequest", "ArchiveRequest", "RestoreRequest", "ConsolidateRequest",
                                     "FeedbackRequest", "NavigateRequest");
}

}  // namespace

}  // namespace qo::mod::memory::pipeline::requests

namespace qo::modules {
// Makes the Bind of the unnamed namespace callable from other source files.
void BindMemoryPipelineRequests(pybind11::module_& m) { qo::mod::memory::pipeline::requests::Bind(m); }
}  // namespace qo::modules
