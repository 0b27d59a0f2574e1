// quarlo.memory.export: ExportCriteria, ExportRow and MemoryExporter, the read-only selection of a
// tenant's records with the relevance feedback recorded against them.
//
// Concurrency: an export is one task with two awaits (records, feedback); no locks.
#include <string>

#include "bridge/owned_items.hpp"
#include "bridge/bridge.hpp"
#include "bridge/lazy_names.hpp"
#include "bridge/names.hpp"
#include "bridge/record_fields.hpp"
#include "bridge/record_untrack.hpp"
#include "bridge/surface.hpp"
#include "quarlo/memory/pipeline/steps.hpp"
#include "quarlo/memory/state.hpp"
#include "quarlo/module_globals.hpp"

namespace qo::mod::memory::exporter {

namespace py = pybind11;
namespace steps = ::qo::mod::memory::pipeline::steps;

::qo::mod::module_globals::ModuleGlobals g_globals;  // logger, _FEEDBACK_FETCH_LIMIT and ExportRow, read when used

// One exported record with its feedback rows. The feedback list is made on first read: the row of a
// record without feedback holds no list of its own, so an export of a large tenant adds one object
// per row for the cyclic collector to walk, not two; a row that is its record's only holder adds
// none (UntrackIfOwnedAtomic).
struct ExportRowValue {
  py::object record;
  qo::py::LazyList feedback;
};

// The exporter's sources and the two public counters of its last export.
struct ExporterState {
  py::object read_repo, feedback_source, skipped_needs_review, feedback_truncated;
};

ExporterState& St(py::handle self) { return state::Of<ExporterState>(self); }

bool Selectable(py::object, py::object record, py::object feedback, py::object criteria) {
  py::handle lifecycle = qo::py::Imported(qo::py::ImportName::kLifecycleState);
  if (qo::py::Truthy(record.attr("is_deleted")) || qo::py::Truthy(record.attr("is_archived")) || qo::py::Truthy(record.attr("needs_review")))
    return false;
  if (py::object(record.attr("lifecycle")).equal(lifecycle.attr("QUARANTINED"))) return false;
  if (!py::object(record.attr("tenant")).equal(criteria.attr("tenant"))) return false;
  py::object types = criteria.attr("memory_types");
  if (!types.is_none() && !qo::py::Truthy(types.attr("__contains__")(record.attr("memory_type")))) return false;
  if (qo::py::Truthy(criteria.attr("verified_only")) && !qo::py::Truthy(record.attr("is_confirmed"))) return false;
  if (qo::py::Truthy(criteria.attr("exclude_inferred"))) {
    py::object st = record.attr("source_type");
    if (PyUnicode_Check(st.ptr()) && qo::py::Str(st) == "inferred") return false;
  }
  const char* pairs[3][2] = {{"min_confidence", "confidence_score"},
                             {"min_importance", "importance_score"},
                             {"min_quality", "quality_score"}};
  for (auto& p : pairs) {
    py::object floor = criteria.attr(p[0]);
    if (!floor.is_none() && qo::py::Truthy(qo::py::Steal(
                                PyObject_RichCompare(py::object(record.attr(p[1])).ptr(), floor.ptr(), Py_LT)))) {
      return false;
    }
  }
  py::set kinds;
  for (py::handle f : feedback) qo::py::SetAdd(kinds, f.attr("type"));
  for (py::handle t : criteria.attr("exclude_feedback_types")) {
    if (kinds.contains(t)) return false;
  }
  py::object wanted = criteria.attr("feedback_types");
  if (wanted.is_none()) return true;
  for (py::handle t : wanted) {
    if (kinds.contains(t)) return true;
  }
  return false;
}

qo::py::Task<py::object> FetchFeedback(py::object self, py::object tenant) {
  py::dict by_record;
  py::object source = St(self).feedback_source;
  py::object list_feedback = source.is_none() ? py::none() : qo::py::AttrOr(source, "list_feedback", Py_None);
  if (list_feedback.is_none()) co_return by_record;
  py::object ceiling = g_globals.Get("_FEEDBACK_FETCH_LIMIT");
  py::object call = list_feedback(py::arg("tenant") = tenant, py::arg("limit") = ceiling);
  py::object rows = co_await qo::py::Await(std::move(call));
  py::ssize_t n = static_cast<py::ssize_t>(py::len(rows));
  bool truncated = n >= py::cast<py::ssize_t>(ceiling);
  St(self).feedback_truncated = py::bool_(truncated);
  if (truncated) {
    qo::py::LogWarning(g_globals.Get("logger"),
        "the feedback join for tenant %r returned %d rows, which is the fetch ceiling — some records may be exported "
        "without the judgements that would have excluded them. Page with an explicit limit, or prune old feedback.",
        tenant, n);
  }
  qo::py::LoopSlicer slicer;  // the tenant's every feedback row, uncapped: grouped a slice at a time
  for (py::handle row : py::iter(rows)) {
    co_await slicer.Pass();
    py::object key = row.attr("result_id");
    if (!by_record.contains(key)) by_record[key] = py::list();
    py::list(by_record[key]).append(row);
  }
  co_return by_record;
}

qo::py::Task<py::object> Export(py::object self, py::object criteria) {
  py::object tenant = criteria.attr("tenant");
  py::object find = St(self).read_repo.attr("find_all")(tenant);
  py::object records = co_await qo::py::Await(std::move(find));
  py::object fetch = self.attr("_fetch_feedback")(tenant);
  py::object feedback = co_await qo::py::Await(std::move(fetch));
  St(self).skipped_needs_review = py::int_(0);
  // The module's ExportRow, which a caller may have replaced: the class itself is built directly.
  py::object row_cls = g_globals.Get("ExportRow");
  static PyObject* row_type = reinterpret_cast<PyObject*>(qo::py::internal::RecordStorage<ExportRowValue>::type);
  py::object limit = criteria.attr("limit");
  py::list rows;
  long skipped = 0;
  qo::py::LoopSlicer slicer;  // a large tenant is read a slice at a time
  // A list the repository made for this call alone gives each record up as it is read: the row is
  // then its record's only holder as soon as it is made (unless the repository, or an override of
  // _selectable, kept the record as well), and stays out of the collector, which walks neither it
  // nor its record in a full pass however long the export runs.
  const bool own_list = PyList_CheckExact(records.ptr()) && Py_REFCNT(records.ptr()) == 1;
  py::iterator it = own_list ? py::iterator() : py::iter(records);
  // The own list, whose items are taken (owned) before any call: no user code can reach it.
  for (Py_ssize_t i = 0;; ++i) {
    py::object r;
    if (own_list) {
      if (i >= PyList_GET_SIZE(records.ptr())) break;
      r = py::reinterpret_steal<py::object>(PyList_GET_ITEM(records.ptr(), i));
      PyList_SET_ITEM(records.ptr(), i, Py_NewRef(Py_None));
    } else {
      if (it == py::iterator::sentinel()) break;
      r = py::reinterpret_borrow<py::object>(*it);
      ++it;
    }
    co_await slicer.Pass();
    py::object id = r.attr("id");
    const bool has_feedback = feedback.contains(id);
    py::object fb = has_feedback ? py::object(feedback[id]) : py::object(py::list());
    if (qo::py::Truthy(self.attr("_selectable")(r, fb, criteria))) {
      ExportRowValue row;
      row.record = r;
      if (has_feedback) row.feedback.Set(fb);
      py::object made = row_cls.ptr() == row_type ? qo::py::NewInstance(std::move(row)) : row_cls(r, fb);
      rows.append(made);
      r = py::object();
      if (own_list) qo::py::UntrackIfOwnedAtomic(made);
      if (!limit.is_none() && py::int_(py::len(rows)) >= limit) break;
      continue;
    }
    if (qo::py::Truthy(r.attr("needs_review")) && !qo::py::Truthy(r.attr("is_deleted")) && !qo::py::Truthy(r.attr("is_archived")) &&
        py::object(r.attr("tenant")).equal(tenant)) {
      ++skipped;
      St(self).skipped_needs_review = py::int_(skipped);
    }
  }
  it = py::iterator();
  co_await steps::ReleaseSliced(std::move(records));
  // Otherwise a row is often its record's only holder once the repository's list is gone.
  if (!own_list) {
    for (py::handle row : rows) {
      co_await slicer.Pass();
      qo::py::UntrackIfOwnedAtomic(row);
    }
  }
  co_return rows;
}

void Bind(py::module_& m) {
  m.doc() = "Selecting a tenant's memory records with their feedback for export.";
  g_globals.Set(m);
  qo::py::BindLoggerOnFirstLookup(m, "quarlo.memory.export");
  m.attr("_FEEDBACK_FETCH_LIMIT") = qo::py::Imported(qo::py::ImportName::kUNCAPPEDFEEDBACKFETCH);
  steps::MakeSlotRecord(m, "ExportCriteria",
            py::make_tuple("tenant", "memory_types", "verified_only", "exclude_inferred", "min_confidence",
                           "min_importance", "min_quality", "feedback_types", "exclude_feedback_types", "limit"),
            "self, tenant, memory_types=None, verified_only=False, exclude_inferred=True, min_confidence=None, "
            "min_importance=None, min_quality=None, feedback_types=None, exclude_feedback_types=("
            "__import__('quarlo.memory.feedback', fromlist=['FeedbackType']).FeedbackType.INCORRECT, "
            "__import__('quarlo.memory.feedback', fromlist=['FeedbackType']).FeedbackType.OUTDATED), limit=None",
            "What an export selects: the tenant, optional types, verified-only, inferred exclusion, inclusive "
            "floors on confidence, importance and quality, wanted and excluded feedback types, and a row limit.",
            "Fields by position or by name.",
            [](py::handle self) {
              qo::py::CheckCount(self.attr("limit"), "ExportCriteria limit", 0, true);
              qo::py::ReadScore(self.attr("min_confidence"), "ExportCriteria min_confidence", true);
              qo::py::ReadScore(self.attr("min_importance"), "ExportCriteria min_importance", true);
              qo::py::ReadScore(self.attr("min_quality"), "ExportCriteria min_quality", true);
            });
  qo::py::Record<ExportRowValue> row(m, "ExportRow", "One exported record with its feedback rows.");
  row.field("record", &ExportRowValue::record)
      .field("feedback", &ExportRowValue::feedback, qo::py::kNewList)
      .untracked_while_atomic();
  // feedback=None stands for a new empty list, as the default does.
  qo::py::CheckAfterInit(row.cls(), "ExportRow", [](const ExportRowValue& v) {
    auto& own = const_cast<ExportRowValue&>(v);
    if (Py_IsNone(own.feedback.held())) own.feedback = qo::py::LazyList();
  });
  row.cls().attr("__signature__") = qo::py::ClassSignature("record, feedback=None");
  qo::py::SetTextSignature(row.cls().attr("__init__"), "self, record, feedback=None");
  py::object cls = qo::py::MakeStateClass<ExporterState, &ExporterState::read_repo, &ExporterState::feedback_source,
                                          &ExporterState::skipped_needs_review, &ExporterState::feedback_truncated>(
      m, "MemoryExporter",
      "Selects a tenant's records with their feedback for export; writes nothing. Deleted, archived, "
      "review-flagged and quarantined records and other tenants' records are never exported. "
      "`skipped_needs_review` counts the review-flagged records the last export left out; `feedback_truncated` "
      "tells whether the last feedback fetch hit its ceiling.");
  qo::py::DefEagerFunction(cls, "__init__", py::cpp_function([](py::object self, py::object read_repo, py::object source) {
                     ExporterState st;
                     st.read_repo = std::move(read_repo);
                     st.feedback_source = std::move(source);
                     st.skipped_needs_review = py::int_(0);
                     st.feedback_truncated = py::bool_(false);
                     qo::py::InitState(self, std::move(st));
                   }),
                   "self, read_repo, feedback_source=None",
                   "`read_repo` offers find_all; `feedback_source` optionally offers list_feedback.");
  state::Field(cls, "_read_repo", &ExporterState::read_repo, "Where the records are read (find_all).");
  state::Field(cls, "_feedback_source", &ExporterState::feedback_source,
               "Where the feedback is read (list_feedback), or None.");
  state::Assignable(cls, "skipped_needs_review", &ExporterState::skipped_needs_review,
                    "How many review-flagged records the last export left out.");
  state::Assignable(cls, "feedback_truncated", &ExporterState::feedback_truncated,
                    "Whether the last feedback fetch hit its ceiling.");
  qo::py::DefAsync(cls, "export", &Export, "self, criteria",
                   "The ExportRow of every selected record, in repository order, at most criteria.limit.");
  qo::py::DefAsync(cls, "_fetch_feedback", &FetchFeedback, "self, tenant",
                   "The tenant's feedback rows grouped by record id.");
  qo::py::DefEagerFunction(cls, "_selectable", py::cpp_function(&Selectable), "self, record, feedback, criteria",
                   "Whether a record with its feedback is exported under the criteria.");
  m.attr("__all__") = py::make_tuple("ExportCriteria", "ExportRow", "MemoryExporter");
}

}  // namespace qo::mod::memory::exporter

namespace qo::modules {
void BindMemoryExport(pybind11::module_& m) { qo::mod::memory::exporter::Bind(m); }
}  // namespace qo::modules
