// quarlo.memory.audit: MemoryAuditor summarises one tenant's live records in one read: how many,
// and which are stale, of low trust, disputed, quarantined or marked for review.
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "quarlo/memory/pipeline/steps.hpp"

namespace qo::mod::memory::audit {

namespace py = pybind11;
using qo::py::Task;

// Audit builds the report by position, so the order of the fields is part of the contract between
// the two. One record may stand in several lists: the five lists can together hold more ids than
// total.
struct MemoryAuditReport {
  py::object tenant, total, stale_ids, low_trust_ids, disputed_ids, quarantined_ids, needs_review_ids;
};

// Holds no results between audits; what one run gathers lives in its own coroutine.
struct MemoryAuditor {
  py::object read_repo;
  py::object clock;  // () -> naive local datetime; None reads the package's wall clock (local, naive)
};

namespace {

// Uses Python's own ordering, so it serves date-times and scores alike. Values that cannot be
// ordered, such as None against a number, raise here and end the audit.
bool Less(py::handle a, py::handle b) {
  int lt = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_LT);
  if (lt < 0) throw py::error_already_set();
  return lt == 1;
}

// A record time as the naive local time the cut-off is: an aware time is converted to the host's
// local time and its offset dropped, so naive and aware times compare without an error.
py::object LocalNaive(py::object when) {
  // A naive time is taken to be local already and returned as it is. On a host two hours ahead of
  // UTC, an aware 10:00 UTC becomes a naive 12:00.
  py::object tz = when.attr("tzinfo");
  if (tz.is_none()) return when;
  return when.attr("astimezone")().attr("replace")(py::arg("tzinfo") = py::none());
}

// The counts are taken from the lists at the time of the call, while the id lists are shared with
// the report: appending to a list in the result changes the report as well, but not a count
// already written.
py::dict ToDict(py::object self) {
  MemoryAuditReport* r = &qo::py::Self<MemoryAuditReport>(self);
  py::dict out;
  out["tenant"] = r->tenant;
  out["total"] = r->total;
  out["stale"] = py::len(r->stale_ids);
  out["low_trust"] = py::len(r->low_trust_ids);
  out["disputed"] = py::len(r->disputed_ids);
  out["quarantined"] = py::len(r->quarantined_ids);
  out["needs_review"] = py::len(r->needs_review_ids);
  out["stale_ids"] = r->stale_ids;
  out["low_trust_ids"] = r->low_trust_ids;
  out["disputed_ids"] = r->disputed_ids;
  out["quarantined_ids"] = r->quarantined_ids;
  out["needs_review_ids"] = r->needs_review_ids;
  return out;
}

// The arguments are taken by value, so the coroutine owns them across its suspensions; holding
// self keeps the auditor that `a` points to alive.
Task<py::object> Audit(py::object self, py::object tenant, py::object stale_days, py::object low_trust_threshold) {
  MemoryAuditor* a = &qo::py::Self<MemoryAuditor>(self);
  // The result is dropped and the caller's own value is used further down. The call stands first
  // so that an error it raises comes before the repository is asked for anything.
  qo::py::ReadTime(stale_days, "stale_days", qo::py::kKeptAsGiven);
  py::object reading = a->read_repo.attr("find_all")(tenant);
  py::object records = co_await qo::py::Await(reading);
  // Read after the repository has answered, so time spent waiting for the records does not make
  // the cut-off older.
  py::object now = a->clock.is_none() ? qo::py::LocalNow() : a->clock();
  // With now at day 100 and stale_days 90 the cut-off is day 10.
  py::object cutoff = now - qo::py::Imported(qo::py::ImportName::kDatetimeTimedelta)(py::arg("days") = stale_days);
  // Looked up once, before the loop, rather than once a record.
  py::object quarantined = qo::py::Imported(qo::py::ImportName::kLifecycleState).attr("QUARANTINED");
  // One pass over the records, with no list of the live ones: a tenant-sized list would cost the
  // loop milliseconds to let go of.
  py::list stale, low, disputed, held, review;
  Py_ssize_t total = 0;
  qo::py::LoopSlicer slicer;  // a large tenant is read a slice at a time
  for (py::handle r : records) {
    co_await slicer.Pass();
    // Deleted records are skipped before the count, so they appear neither in total nor in a list.
    if (qo::py::Truthy(r.attr("is_deleted"))) continue;
    ++total;
    py::object id = r.attr("id");
    py::object updated = r.attr("updated_at");
    // A record without an update time is never stale. The comparison is strict: with a cut-off at
    // day 10, an update at exactly that moment is not stale, and one a second earlier is.
    if (!updated.is_none() && Less(LocalNaive(updated), cutoff)) stale.append(id);
    // Strict as well: at a threshold of 0.5 a score of 0.5 passes and 0.49 is listed.
    if (Less(r.attr("confidence_score"), low_trust_threshold)) low.append(id);
    if (qo::py::Truthy(r.attr("is_disputed"))) disputed.append(id);
    // Compared with Python's == instead of by identity, so a lifecycle value that merely equals
    // the enum member counts too. A comparison that raises gives -1 and is passed on.
    int q = PyObject_RichCompareBool(py::object(r.attr("lifecycle")).ptr(), quarantined.ptr(), Py_EQ);
    if (q < 0) throw py::error_already_set();
    if (q == 1) held.append(id);
    if (qo::py::Truthy(r.attr("needs_review"))) review.append(id);
  }
  // The positional order must match the field declarations in Bind; two lists swapped here would
  // still build a valid report, with the wrong labels.
  py::object report = qo::py::Imported(qo::py::ImportName::kMemoryAuditReport)(tenant, py::int_(total), stale, low,
                                                                                disputed, held, review);
  // The report holds ids, not records, so the records can be let go before it is returned. The
  // move gives up this coroutine's reference and leaves the release to the helper.
  co_await pipeline::steps::ReleaseSliced(std::move(records));
  co_return report;
}

void Bind(py::module_& m) {
  m.doc() = "The memory audit report over one tenant's records.";
  qo::py::Record<MemoryAuditReport> rec(m, "MemoryAuditReport",
                                        "One tenant's live record count and the ids of its stale, low-trust, "
                                        "disputed, quarantined and review-marked records, in repository order.");
  // The tenant has no default. The lists use a factory, so two reports built without them do not
  // share one list.
  rec.field("tenant", &MemoryAuditReport::tenant)
      .field("total", &MemoryAuditReport::total, qo::py::Factory([] { return py::int_(0); }))
      .field("stale_ids", &MemoryAuditReport::stale_ids, qo::py::kNewList)
      .field("low_trust_ids", &MemoryAuditReport::low_trust_ids, qo::py::kNewList)
      .field("disputed_ids", &MemoryAuditReport::disputed_ids, qo::py::kNewList)
      .field("quarantined_ids", &MemoryAuditReport::quarantined_ids, qo::py::kNewList)
      .field("needs_review_ids", &MemoryAuditReport::needs_review_ids, qo::py::kNewList);
  py::object report_cls = rec.cls();
  qo::py::DefEagerFunction(report_cls, "to_dict", py::cpp_function(&ToDict), "self",
                       "tenant, total, the five counts, then the five id lists (the report's own lists).");
  qo::py::SetRecordSignature(report_cls, 1);

  // Both members are caller-supplied objects that may lead back to the auditor, so the collector
  // is shown both.
  py::class_<MemoryAuditor> cls(m, "MemoryAuditor",
                                "Summarises one tenant's memory through a read repository's find_all. Reads only.",
                                qo::py::GcMembers<MemoryAuditor, &MemoryAuditor::read_repo, &MemoryAuditor::clock>());
  cls.def(py::init([](py::object read_repo, py::object clock) {
            MemoryAuditor a;
            a.read_repo = std::move(read_repo);
            a.clock = std::move(clock);
            return a;
          }),
          py::arg("read_repo"), py::arg("clock"));
  // The signature text is what makes `clock` keyword-only and optional; the constructor above
  // declares both arguments without defaults.
  pipeline::steps::WrapInit(cls, "self, read_repo, *, clock=None", "`read_repo` offers find_all(tenant); `clock` (for tests) returns the current naive local "
                       "time, the host's local wall clock by default.");
  cls.def_property_readonly("_read_repo", [](const MemoryAuditor& a) { return a.read_repo; });
  qo::py::DefAsync(cls, "audit", &Audit, "self, tenant, stale_days=90, low_trust_threshold=0.5",
                   "The MemoryAuditReport of `tenant`'s records that are not deleted: stale (updated more than "
                   "`stale_days` days before now, local time; aware times are compared as local time), low trust "
                   "(confidence below the threshold), disputed, quarantined and marked for review.");
  // Sets what a star import of the module brings in.
  m.attr("__all__") = py::list(py::make_tuple("MemoryAuditReport", "MemoryAuditor"));
}

}  // namespace

}  // namespace qo::mod::memory::audit

namespace qo::modules {
void BindMemoryAudit(pybind11::module_& m) { qo::mod::memory::audit::Bind(m); }
}  // namespace qo::modules
