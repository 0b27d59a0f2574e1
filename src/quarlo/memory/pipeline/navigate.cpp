// quarlo.memory.pipeline.navigate: NavigatePipeline, a newest-first window of a tenant's live
// memories as numbered facts, paged by the creation time of the oldest fact.
#include <algorithm>
#include <string>

#include "bridge/owned_items.hpp"
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "quarlo/memory/pipeline/steps.hpp"
#include "quarlo/memory/state.hpp"

namespace qo::mod::memory::pipeline::navigate {

namespace py = pybind11;
namespace mstate = ::qo::mod::memory::state;

// The read repository given to the constructor.
struct NavigateState {
  // Held as a strong reference for the pipeline's lifetime; Run takes its own copy of the
  // reference before the first await.
  py::object read_repo;
};

// Asks for more than `limit` because dead records are dropped after the fetch. Limit 5 gives
// max(20, 20) + 1 = 21, limit 1 also gives 21, and limit 10 gives 41.
long long FetchLimit(long long limit) { return std::max(limit * 4, 20LL) + 1; }

// Judges one record by its attributes alone. A missing attribute counts as unset, so a record
// without `lifecycle` or `source_type` passes those tests. The inferred test runs only when
// `exclude_inferred` is truthy.
bool IsLive(py::object record, py::object exclude_inferred) {
  py::handle lifecycle = qo::py::Imported(qo::py::ImportName::kLifecycleState);
  if (qo::py::Truthy(qo::py::AttrOr(record, "is_deleted", Py_False))) return false;
  if (qo::py::Truthy(qo::py::AttrOr(record, "is_archived", Py_False))) return false;
  if (qo::py::AttrOr(record, "lifecycle", Py_None).equal(lifecycle.attr("QUARANTINED"))) return false;
  if (qo::py::Truthy(exclude_inferred) && qo::py::AttrOr(record, "source_type", Py_None).equal(py::str("inferred"))) return false;
  return true;
}

// Collects live, visible records into `live`, fetch by fetch, until one more than `limit` is found
// or the repository runs dry, then turns the first `limit` of them into numbered facts. Both
// parameters are taken by value, so the coroutine frame keeps them alive across its suspensions.
qo::py::Task<py::object> Run(py::object self, py::object request) {
  py::handle result_cls = qo::py::Imported(qo::py::ImportName::kMemoryPipelinePipelineResult);
  py::handle fact_cls = qo::py::Imported(qo::py::ImportName::kNavigatedFact);
  py::handle window_cls = qo::py::Imported(qo::py::ImportName::kNavigationWindow);
  py::handle timedelta = qo::py::Imported(qo::py::ImportName::kDatetimeTimedelta);
  py::handle timestamp = qo::py::Imported(qo::py::ImportName::kTimestamp);
  // Read without a lower bound, so that 0 or a negative number reaches the test below and gets its
  // own INVALID_LIMIT code instead of a generic error.
  const long long limit = qo::py::ReadCount(request.attr("limit"), "NavigateRequest limit", qo::py::kNoFloor);
  if (limit < 1) {
    co_return result_cls.attr("fail")("limit must be >= 1, got " + std::to_string(limit), "INVALID_LIMIT");
  }
  py::object context = request.attr("context");
  py::object tenant = context.attr("tenant_id");
  py::object user = qo::py::AttrOr(context, "user_id", Py_None);
  // Two user values are in play: `scoped` narrows the repository's read, while `user` is checked
  // against each fetched record through VisibleTo.
  py::object scoped = steps::ScopedUser(context);
  py::object exclude = request.attr("exclude_inferred");
  long long fetch = FetchLimit(limit);
  py::object before = request.attr("before");
  // Ids met in all fetches so far, dead records included; it outlives a single fetch because
  // neighbouring fetches overlap on purpose.
  py::set seen;
  py::list live;
  py::object read_repo = mstate::Of<NavigateState>(self).read_repo;
  qo::py::LoopSlicer slicer;  // a fetch's records are judged, and the facts made, a slice at a time
  // Dead records (deleted, archived, quarantined, excluded inferred) and other users' records are
  // dropped; when they thin a fetch out, the next older fetch continues the window, so a window is
  // short and has_older false only when the tenant has no further live record.
  while (true) {
    py::object call = read_repo.attr("find_ordered_window")(
        py::arg("tenant") = tenant, py::arg("fetch_limit") = fetch, py::arg("before") = before,
        py::arg("user") = scoped);
    py::object batch = co_await qo::py::Await(std::move(call));
    py::ssize_t fetched = 0, fresh = 0;
    // Starts as None, but the loop breaks on an empty batch (0 fetched is less than `fetch`), so
    // the cursor arithmetic below is not reached with None.
    py::object oldest = py::none();
    for (py::handle r : batch) {
      co_await slicer.Pass();
      ++fetched;
      // Overwritten by each record before any test, so it ends as the batch's last one, dead or
      // already seen. This relies on the repository answering newest first; taking only live
      // records here would make the next fetch reread the dead ones.
      oldest = py::reinterpret_borrow<py::object>(r);
      py::object id = r.attr("id");
      if (seen.contains(id)) continue;
      qo::py::SetAdd(seen, id);
      ++fresh;
      py::object rec = py::reinterpret_borrow<py::object>(r);
      if (IsLive(rec, exclude) && steps::VisibleTo(rec, user)) live.append(rec);
    }
    // Needs one live record beyond `limit`, since that extra one is what proves has_older: with
    // limit 5, exactly 5 live records from a full fetch lead to another fetch. A batch shorter
    // than `fetch` means nothing older is left. A batch without a new id also ends the loop, as
    // the cursor would not move and the same fetch would repeat.
    if (static_cast<long long>(py::len(live)) > limit || fetched < fetch || fresh == 0) break;
    // Strictly before the oldest time plus a microsecond: records sharing that time are read again
    // and skipped by id, none is lost.
    before = timestamp(oldest) + timedelta(py::arg("microseconds") = 1);
  }
  py::list facts;
  long long position = 0;
  for (py::handle r : live) {
    // `live` can hold far more than `limit`: 21 live records at limit 5 give facts 1 to 5, and the
    // rest count only towards has_older.
    if (position == limit) break;
    co_await slicer.Pass();
    ++position;
    // None and empty values both become "" in the fact; anything else is turned into text with
    // str().
    py::object source = qo::py::AttrOr(r, "source_type", Py_None);
    facts.append(fact_cls(py::arg("key") = r.attr("id"), py::arg("value") = r.attr("content"),
                          py::arg("created_at") = r.attr("created_at"), py::arg("position") = position,
                          py::arg("source_type") = (source.is_none() || !qo::py::Truthy(source)) ? py::str("") : py::str(source),
                          py::arg("session_id") = qo::py::AttrOr(r, "session_id", Py_None)));
  }
  bool has_older = static_cast<long long>(py::len(live)) > limit;
  co_return result_cls.attr("ok")(window_cls(facts, has_older), py::arg("results_count") = py::len(facts));
}

// Turns whatever Run throws into a failed result. FailFromCurrent reads the exception being
// handled, so it must be called inside the catch block. A limit below 1 does not come this way:
// Run returns that failure normally.
qo::py::Task<py::object> Execute(py::object self, py::object request) {
  try {
    py::object result = co_await Run(self, request);
    co_return result;
  } catch (...) {
    co_return steps::FailFromCurrent();
  }
}

// Publishes the module's contents. The class is built on the MemoryPipeline base, gets its
// constructor, `name` and `execute`, and is finished only after these are in place.
void Bind(py::module_& m) {
  m.doc() = "The memory navigate pipeline: newest-first windows of a tenant's live memories.";
  qo::py::DefEagerFunction(m, "_fetch_limit", py::cpp_function([](long long limit) { return FetchLimit(limit); }), "limit",
                    "max(4 x limit, 20) + 1: the records asked for per fetch.");
  py::object base =
      py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kMemoryPipelineMemoryPipeline));
  py::object cls = qo::py::MakeStateClass<NavigateState, &NavigateState::read_repo>(
      m, "NavigatePipeline",
      "Answers a NavigateRequest with a NavigationWindow: the `limit` newest live records created before `before` "
      "as numbered facts (1 = newest) and whether older live records exist. Deleted, archived, quarantined and "
      "(on request) inferred records are skipped, as are records of other users. limit < 1 fails with "
      "INVALID_LIMIT; other failures come back as PipelineResult.fail with the error's type name.",
      py::make_tuple(base));
  qo::py::DefEagerFunction(cls, "__init__",
                    py::cpp_function([](py::object self, py::object repo) {
                      NavigateState st;
                      st.read_repo = std::move(repo);
                      qo::py::InitState(self, std::move(st));
                    }),
                    "self, read_repo", "`read_repo`: the MemoryReadRepository to read.");
  mstate::Field(cls, "_read_repo", &NavigateState::read_repo, "The MemoryReadRepository read.");
  qo::py::DefPlainProperty(cls, "name", py::cpp_function([](py::handle) { return steps::Operation("NAVIGATE"); }),
                           "MemoryOperation.NAVIGATE.");
  qo::py::DefAsync(cls, "execute", &Execute, "self, request", "The navigation's PipelineResult.");
  // As a static method it takes just the record and the flag, whether reached through the class or
  // an instance.
  cls.attr("_is_live") = py::staticmethod(py::cpp_function(&IsLive, py::arg("record"), py::arg("exclude_inferred")));
  qo::py::FinishAbstractClass(cls);
  m.attr("__all__") = py::make_tuple("NavigatePipeline");
}

}  // namespace qo::mod::memory::pipeline::navigate

namespace qo::modules {
void BindMemoryPipelineNavigate(pybind11::module_& m) { qo::mod::memory::pipeline::navigate::Bind(m); }
}  // namespace qo::modules
