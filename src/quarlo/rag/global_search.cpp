// quarlo.rag.global_search: answers a question by map-reduce over one tenant's community reports:
// a partial answer and a helpfulness score from each report (all map calls at once), then one call
// that merges the best partial answers.
//
// Concurrency: event loop thread, GIL held. Store calls run one after another; the map calls of one
// search run together (asyncio.gather): a map call's failure or own cancellation drops that report,
// while cancelling the search cancels every pending map call. Stateless between searches.
#include <algorithm>
#include <climits>
#include <vector>

#include "bridge/lazy_names.hpp"
#include "bridge/names.hpp"
#include "quarlo/rag/retrieval_flow.hpp"

namespace qo::mod::rag::global_search {

namespace py = pybind11;
using qo::py::Task;

namespace {

constexpr const char* kLogger = "quarlo.rag.global_search";
constexpr const char* kNoInfo = "No relevant community information was available to answer this query.";
constexpr const char* kMapPrompt =
    "You are answering a query using ONLY the community report below. Give a short partial answer from this report "
    "and rate its helpfulness to the query (SCORE 0-100). Return ONLY JSON: {{\"answer\":\"...\",\"score\":<0-100>}}."
    "\n\nQuery: {query}\n\nCommunity report:\n{report}";
constexpr const char* kReducePrompt =
    "Synthesize a single comprehensive answer to the query from these ranked partial answers (each prefixed by its "
    "score). Use only their content.\n\nQuery: {query}\n\nPartial answers:\n{partials}";
// _NUM_RE: the first number in a judge's reply, compiled on first use and kept.
py::handle NumberPattern() {
  py::handle pattern = qo::py::Once([&] {
    return py::object(qo::py::Imported(qo::py::ImportName::kReCompile)("\\d*\\.?\\d+"));
  });
  return pattern;
}

struct GlobalSearchResult {
  py::object answer, communities_considered, supporting, level;
};

struct Engine {
  py::object provider, store, top_n, max_map;
};

py::object ParseFloat(py::handle text) {
  try {
    return py::float_(py::reinterpret_borrow<py::object>(text));
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ValueError)) throw;
  }
  return py::none();
}

double ScoreOf(py::handle raw) {
  double score = 0.0;
  if (PyBool_Check(raw.ptr())) {
    score = raw.ptr() == Py_True ? 1.0 : 0.0;
  } else if (PyFloat_Check(raw.ptr())) {
    // own number: a float the reply gave, its kind checked above
    score = PyFloat_AsDouble(raw.ptr());
  } else if (PyLong_Check(raw.ptr())) {
    // own number: an int the reply gave, its kind checked above
    score = PyLong_AsDouble(raw.ptr());
    if (score == -1.0 && PyErr_Occurred()) {
      if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
      PyErr_Clear();
      score = raw > py::int_(0) ? 100.0 : 0.0;  // an integer too large for a float
    }
  } else {
    py::object parsed = PyUnicode_Check(raw.ptr()) ? ParseFloat(raw) : py::object(py::none());
    if (!parsed.is_none()) {
      // own number: the float ParseFloat made
      score = py::cast<double>(parsed);
    } else {
      py::object match = NumberPattern().attr("search")(py::str(raw));
      // own number: a float made of the digits the pattern found
      score = match.is_none() ? 0.0 : py::cast<double>(py::float_(match.attr("group")()));
    }
  }
  if (score != score) score = 0.0;  // a score that reads as not-a-number counts as no score
  return std::max(0.0, std::min(100.0, score));
}

Task<py::object> MapOne(py::object self, py::object query, py::object report) {
  py::object provider = qo::py::Self<Engine>(self).provider;
  py::object text = py::str(qo::py::Attr(report, "title")) + py::str("\n") + py::str(qo::py::Attr(report, "summary"));
  py::object prompt = py::str(kMapPrompt).attr("format")(py::arg("query") = query, py::arg("report") = text);
  py::object calling = provider.attr("complete")(prompt);
  py::object reply = co_await qo::py::Await(std::move(calling));
  auto nothing = [] { return py::make_tuple(py::str(""), 0.0); };
  if (!PyUnicode_Check(reply.ptr())) co_return nothing();
  // The host's own reader on the reply as it is: it refuses any text around the document, a NUL
  // included, and keeps lone surrogates of the answer as they are.
  py::object parsed;
  try {
    parsed = qo::py::LoadsJson(qo::py::Utf8(reply));
  } catch (py::error_already_set& e) {
    if (!qo::py::IsOrdinary(e)) throw;
    co_return nothing();
  }
  if (!PyDict_Check(parsed.ptr())) co_return nothing();
  py::dict object = parsed;
  py::object answer = object.contains("answer") ? retrieval_flow::TextForm(object["answer"]) : py::object(py::str(""));
  py::object raw = object.contains("score") ? py::object(object["score"]) : py::object(py::int_(0));
  co_return py::make_tuple(answer, ScoreOf(raw));
}

Task<py::object> Reduce(py::object self, py::object query, py::object top) {
  py::object provider = qo::py::Self<Engine>(self).provider;
  py::object best = top[py::int_(0)][py::int_(1)];
  py::object reply;
  try {
    py::list lines;
    for (py::handle triple : top) {
      lines.append(py::str("[{:.0f}] {}").attr("format")(triple[py::int_(2)], triple[py::int_(1)]));
    }
    py::object partials = py::str("\n").attr("join")(lines);
    py::object prompt = py::str(kReducePrompt).attr("format")(py::arg("query") = query, py::arg("partials") = partials);
    py::object calling = provider.attr("complete")(prompt);
    reply = co_await qo::py::Await(std::move(calling));
  } catch (py::error_already_set& e) {
    if (!qo::py::IsOrdinary(e)) throw;
    qo::py::LogWarning(kLogger, qo::py::ExcInfo{e.value()}, "global reduce failed; using best partial");
    reply = py::none();
  }
  if (reply.is_none() || !PyUnicode_Check(reply.ptr()) || !qo::py::Truthy(retrieval_flow::Strip(reply))) co_return best;
  co_return reply;
}

py::object NewResult(py::object answer, long long considered, py::object supporting, py::object level) {
  return qo::py::Imported(qo::py::ImportName::kRagGlobalSearchResult)(answer, considered, supporting, level);
}

Task<py::object> Search(py::object self, py::object query, py::object level, py::object tenant) {
  const Engine& e = qo::py::Self<Engine>(self);
  py::object store = e.store;
  // Both counts are read before the store is asked; a negative one counts as 0.
  Py_ssize_t cap = std::max<Py_ssize_t>(0, retrieval_flow::CountArg(e.max_map, "max_map"));
  Py_ssize_t n = std::max<Py_ssize_t>(0, retrieval_flow::CountArg(e.top_n, "top_n"));
  py::object communities_view = qo::py::Attr(store, "community");
  py::object listing = communities_view.attr("list")(level, py::arg("tenant") = tenant);
  py::object communities = co_await qo::py::Await(std::move(listing));
  if (!qo::py::Truthy(communities)) {
    py::object all_call = qo::py::Attr(store, "community").attr("all")(py::arg("tenant") = tenant);
    py::object everything = co_await qo::py::Await(std::move(all_call));
    if (qo::py::Truthy(everything)) {
      py::object deepest = py::none();
      qo::py::LoopSlicer levels;  // every community of the tenant: read a slice at a time
      for (py::handle c : everything) {
        py::object l = qo::py::Attr(c, "level");
        if (deepest.is_none() || l > deepest) deepest = l;
        co_await levels.Pass();
      }
      level = deepest;
      py::object again = qo::py::Attr(store, "community").attr("list")(level, py::arg("tenant") = tenant);
      communities = co_await qo::py::Await(std::move(again));
    }
  }
  py::list reports;
  Py_ssize_t seen = 0;
  // A report read from the store may be ready at once (an in-memory store): a slice at a time.
  qo::py::LoopSlicer slicer;
  for (py::handle c : communities) {
    if (seen++ >= cap) break;
    co_await slicer.Pass();
    py::object getting =
        qo::py::Attr(qo::py::Attr(store, "community"), "report").attr("get")(qo::py::Attr(c, "id"), py::arg("tenant") = tenant);
    py::object report = co_await qo::py::Await(std::move(getting));
    if (report.is_none()) continue;
    if (qo::py::Truthy(qo::py::Attr(report, "summary")) || qo::py::Truthy(qo::py::Attr(report, "title"))) {
      reports.append(report);
    }
  }
  long long considered = static_cast<long long>(py::len(reports));
  if (considered == 0) co_return NewResult(py::str(kNoInfo), 0, py::list(), level);
  std::vector<py::object> calls;
  for (py::handle report : reports) {
    calls.push_back(MapOne(self, query, py::reinterpret_borrow<py::object>(report)).ToPython());
  }
  py::object results = co_await qo::py::Gather(calls, /*return_exceptions=*/true);
  struct Kept {
    py::object report, answer;
    double score;
  };
  std::vector<Kept> kept;
  for (size_t i = 0; i < calls.size(); ++i) {
    py::object result = results[py::int_(i)];
    if (PyExceptionInstance_Check(result.ptr())) {
      if (!retrieval_flow::SkippableOutcome(result)) qo::py::ThrowException(result);
      qo::py::LogWarning(kLogger, qo::py::ExcInfo{result}, "global map call failed; report %s dropped",
                       qo::py::Attr(reports[i], "community_id"));
      continue;
    }
    co_await slicer.Pass();
    // own number: the score ScoreOf read
    double score = py::cast<double>(result[py::int_(1)]);
    py::object answer = result[py::int_(0)];
    if (score > 0.0 && qo::py::Truthy(answer)) kept.push_back({reports[i], answer, score});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.score > b.score; });
  if (static_cast<Py_ssize_t>(kept.size()) > n) kept.resize(static_cast<size_t>(n));
  if (kept.empty()) co_return NewResult(py::str(kNoInfo), considered, py::list(), level);
  py::list top, supporting;
  for (const Kept& k : kept) {
    top.append(py::make_tuple(k.report, k.answer, k.score));
    py::dict entry;
    entry["community_id"] = qo::py::Attr(k.report, "community_id");
    entry["title"] = qo::py::Attr(k.report, "title");
    entry["score"] = k.score;
    supporting.append(entry);
  }
  py::object answer = co_await Reduce(self, query, top);
  co_return NewResult(answer, considered, supporting, level);
}

void Bind(py::module_& m) {
  m.doc() = "Global search over community reports: GlobalSearchEngine and GlobalSearchResult.";
  m.attr("_NUM_RE") = NumberPattern();
  m.attr("_NO_INFO") = py::str(kNoInfo);
  m.attr("_MAP_PROMPT") = py::str(kMapPrompt);
  m.attr("_REDUCE_PROMPT") = py::str(kReducePrompt);
  qo::py::BindLoggerOnFirstLookup(m, kLogger);
  qo::py::Record<GlobalSearchResult> result(m, "GlobalSearchResult",
                                            "The answer of a global search, the number of reports mapped, the "
                                            "supporting communities (best first) and the level searched.");
  result.field("answer", &GlobalSearchResult::answer)
      .field("communities_considered", &GlobalSearchResult::communities_considered, py::int_(0))
      .field("supporting", &GlobalSearchResult::supporting, qo::py::kNewList)
      .field("level", &GlobalSearchResult::level, py::int_(0));
  py::class_<Engine> cls(
      m, "GlobalSearchEngine",
      "Map-reduce over a tenant's community reports: one partial answer per report, then one "
      "merged answer.",
      qo::py::GcMembers<Engine, &Engine::provider, &Engine::store, &Engine::top_n, &Engine::max_map>());
  cls.def(py::init([](py::object provider, py::object store, py::object top_n, py::object max_map) {
    qo::py::CheckCount(top_n, "top_n", LLONG_MIN, true);
    qo::py::CheckCount(max_map, "max_map", LLONG_MIN, true);
    return Engine{provider, store, top_n, max_map};
  }));
  qo::py::PythonInit(cls, "provider, community_store, *, top_n=5, max_map=20",
                     "`provider` has an asynchronous `complete`; `community_store` offers the `community` view.");
  cls.def_property_readonly("_provider", [](Engine& e) { return e.provider; });
  cls.def_property_readonly("_store", [](Engine& e) { return e.store; });
  cls.def_property_readonly("_top_n", [](Engine& e) { return e.top_n; });
  cls.def_property_readonly("_max_map", [](Engine& e) { return e.max_map; });
  qo::py::DefAsync(cls, "search", qo::py::MakeFast("search", &Search),
                   "self, query: str, *, level: int = 2, tenant: str | None = None",
                   "The merged answer over the communities of `level` (or of the deepest level when that one has\n"
                   "none), with the supporting communities; the no-information answer when nothing helps.");
  qo::py::DefAsync(cls, "_map_one", qo::py::MakeFast("_map_one", &MapOne), "self, query, report",
                   "(partial answer, score 0..100) from one report.");
  qo::py::DefAsync(cls, "_reduce", qo::py::MakeFast("_reduce", &Reduce), "self, query, top",
                   "The merged answer, or the best partial answer when the call fails or answers blank.");
  m.attr("__all__") = py::list(py::make_tuple("GlobalSearchEngine", "GlobalSearchResult"));
}

}  // namespace

}  // namespace qo::mod::rag::global_search

namespace qo::modules {
void BindRagGlobalSearch(pybind11::module_& m) { qo::mod::rag::global_search::Bind(m); }
}  // namespace qo::modules
