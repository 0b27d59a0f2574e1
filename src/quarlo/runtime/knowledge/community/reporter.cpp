// quarlo.runtime.knowledge.community.reporter: CommunityReporter, which has a model write a report for
// each community (leaf communities from the graph, parents from their children's reports), level by
// level, and files it in a community store; a failed report is logged and filed minimal.
#include <algorithm>
#include <cmath>
#include <vector>

#include "bridge/numbers.hpp"
#include "bridge/bridge.hpp"
#include "bridge/lazy_names.hpp"
#include "bridge/owned_items.hpp"
#include "quarlo/core/tenancy.hpp"
#include "quarlo/runtime/knowledge/community/store.hpp"
#include "quarlo/runtime/knowledge/slices.hpp"

namespace qo::mod::runtime::knowledge::community::reporter {

namespace py = pybind11;
using qo::mod::runtime::knowledge::community::CommunityReport;
using qo::mod::runtime::knowledge::community::SortedList;
using qo::py::Task;

namespace {

constexpr const char* kLogger = "quarlo.runtime.knowledge.community.reporter";
// Counted in code points, not bytes. LeafPrompt uses it twice: to stop fetching chunks and to cut
// the joined text.
constexpr Py_ssize_t kMaxTextChars = 2000;
// A template for str.format: the doubled braces come out as single ones, and the named fields are
// filled by LeafPrompt. A new literal brace must be doubled too, or the format call fails.
constexpr const char* kLeafPrompt =
    "Summarize this community of related entities into a short report. Return ONLY JSON: "
    "{{\"title\":\"...\",\"summary\":\"...\",\"rank\":<0-10>}}. rank = how important/central this community is.\n\n"
    "Entities: {entities}\nRelations: {relations}\nText excerpts:\n{text}";
constexpr const char* kRollupPrompt =
    "Summarize this parent community from its child community reports. Return ONLY JSON: "
    "{{\"title\":\"...\",\"summary\":\"...\",\"rank\":<0-10>}}.\n\nChild reports:\n{children}";

// Bind hands these members to GcMembers one by one, so a Python object added here has to be added
// there as well.
struct Reporter {
  py::object provider, graph, chunk_lookup;
};

Reporter& State(py::handle self) { return qo::py::Self<Reporter>(self); }

// Each item must already be a str: PyUnicode_Join raises TypeError for anything else. It returns a
// new reference, which Steal takes over.
py::str Join(const char* sep, py::handle items) {
  return qo::py::Steal<py::str>(PyUnicode_Join(py::str(sep).ptr(), items.ptr()));
}

// A str passes through unchanged and any other JSON value takes its str() form, so a model's title
// of 3 becomes "3".
py::str TextForm(py::handle v) { return PyUnicode_Check(v.ptr()) ? py::reinterpret_borrow<py::str>(v) : py::str(v); }

// Sorting first makes the title independent of set order: members {d, b, a, c} give "a, b, c".
// With no members the joined text is empty and the community's id stands in.
py::object FallbackTitle(py::object self, py::object comm) {
  (void)self;
  py::list members = SortedList(qo::py::Attr(comm, "member_entity_ids"));
  py::list head;
  for (size_t i = 0; i < members.size() && i < 3; ++i) head.append(members[i]);
  py::str title = Join(", ", head);
  if (PyUnicode_GET_LENGTH(title.ptr()) == 0) return qo::py::Attr(comm, "id");
  return title;
}

// Asks the tenant's namespace first, so a tenant's own chunk wins over one with the same id in the
// default namespace.
Task<py::object> ResolveChunk(py::object self, py::object chunk_id, py::object tenant) {
  py::object lookup = State(self).chunk_lookup;
  py::object chunk = co_await qo::py::CallMaybeAsync(lookup, chunk_id, py::arg("tenant") = tenant);
  if (!chunk.is_none()) co_return chunk;
  // For the default tenant a second lookup would ask the same namespace again, so the miss is
  // final.
  if (qo::mod::core::tenancy::IsDefaultTenant(qo::mod::core::tenancy::ResolveTenant(tenant))) co_return py::none();
  py::object again = co_await qo::py::CallMaybeAsync(lookup, chunk_id, py::arg("tenant") = py::none());
  co_return again;
}

// Gathers three things in turn: relations between members, the ids of chunks the members appear
// in, and text from those chunks. Members and chunk ids are sorted, so their order in the prompt
// does not hang on set order.
Task<py::object> LeafPrompt(py::object self, py::object comm, py::object tenant) {
  py::object graph = State(self).graph;
  py::object member_set = qo::py::Attr(comm, "member_entity_ids");
  py::list members = SortedList(member_set);
  py::list relations;
  // A large community has thousands of members, and a store's neighbours may answer without
  // suspending: the members' relations are read on the loop's slice clock (the lists are this
  // call's own).
  for (py::handle member : qo::py::ItemsCopy(members)) {
    co_await knowledge::SlicePass();
    py::object call = qo::py::Attr(graph, "neighbors")(member, py::arg("depth") = 1, py::arg("tenant") = tenant);
    py::object neighbours = co_await qo::py::Await(std::move(call));
    for (py::handle nb : py::iter(neighbours)) {
      co_await knowledge::SlicePass();
      py::str id = py::str(nb[py::str("id")]);
      // Only relations that stay inside the community are kept: if member a has neighbours b and
      // x, and x is no member, just "a -> b" is added. The result is -1 when the test itself
      // raises.
      int in = PySequence_Contains(member_set.ptr(), id.ptr());
      if (in < 0) throw py::error_already_set();
      if (in == 1) relations.append(py::str(member) + py::str(" -> ") + id);
    }
  }
  // Equal weights of 1.0, so no member counts for more than another when chunks are scored.
  py::dict weighted;
  for (py::handle member : qo::py::ItemsCopy(members)) weighted[member] = py::float_(1.0);
  py::object scoring = qo::py::Attr(graph, "chunks_for_entities")(weighted, py::arg("tenant") = tenant);
  py::object scores = co_await qo::py::Await(std::move(scoring));
  // The scores serve only to name the chunks: the set keeps the ids and the sort puts them in id
  // order, not in order of score.
  py::list chunk_ids = SortedList(py::set(scores));
  py::list excerpts;
  Py_ssize_t total = 0;
  for (py::handle chunk_id : qo::py::ItemsCopy(chunk_ids)) {
    py::object chunk = co_await ResolveChunk(self, py::reinterpret_borrow<py::object>(chunk_id), tenant);
    // A chunk that was not found, has no content attribute or has empty content adds no excerpt
    // and does not count towards the cap.
    py::object content = chunk.is_none() ? py::object(py::none()) : qo::py::AttrOr(chunk, "content", py::none());
    if (!content.is_none() && qo::py::Truthy(content)) {
      excerpts.append(content);
      total += py::len(content);
    }
    // Tested after adding, so the last excerpt may overshoot: contents of 1500 and 900 characters
    // give 2400, the loop ends, and the cut below brings the text to 2000. Later chunks are not
    // looked up at all.
    if (total >= kMaxTextChars) break;
  }
  py::str text = Join("\n", excerpts);
  // Measured on the joined text, whose newlines `total` leaves out. The cut is by code point, so
  // it cannot split a character.
  if (PyUnicode_GET_LENGTH(text.ptr()) > kMaxTextChars) {
    text = qo::py::Steal<py::str>(PyUnicode_Substring(text.ptr(), 0, kMaxTextChars));
  }
  py::object text_value = PyUnicode_GET_LENGTH(text.ptr()) == 0 ? py::object(py::str("(none)")) : py::object(text);
  py::object relations_value = relations.empty() ? py::object(py::str("(none)")) : py::object(Join("; ", relations));
  // Braces inside entity names or excerpts are harmless here, since str.format does not expand the
  // values it inserts.
  co_return py::str(kLeafPrompt).attr("format")(py::arg("entities") = Join(", ", members),
                                                 py::arg("relations") = relations_value,
                                                 py::arg("text") = text_value);
}

// Reads the children's reports back from the store, so they must have been filed before the
// parent's turn; Generate's level order sees to that.
Task<py::object> RollupPrompt(py::object self, py::object comm, py::object store, py::object tenant) {
  (void)self;
  py::list lines;
  // SortedList copies the ids, so a change to the child set during the awaits below does not
  // disturb the loop.
  for (py::handle child : SortedList(qo::py::Attr(comm, "child_ids"))) {
    py::object view = qo::py::Attr(qo::py::Attr(store, "community"), "report");
    py::object call = qo::py::Attr(view, "get")(child, py::arg("tenant") = tenant);
    py::object report = co_await qo::py::Await(std::move(call));
    // A child without a filed report is left out; when that leaves no lines, the prompt says
    // "(none)".
    if (report.is_none()) continue;
    py::object line = py::str("- ") + qo::py::Attr(report, "title");
    line = line + py::str(": ");
    line = line + qo::py::Attr(report, "summary");
    lines.append(line);
  }
  py::object children = lines.empty() ? py::object(py::str("(none)")) : py::object(Join("\n", lines));
  co_return py::str(kRollupPrompt).attr("format")(py::arg("children") = children);
}

// A falsy rank (null, 0, an empty string) counts as 0.0. Other values are read as a float and kept
// as the model gave them, without clamping to the prompt's 0 to 10.
double Rank(py::handle value) {
  if (!qo::py::Truthy(value)) return 0.0;
  // float() of the model's rank
  const double d = *qo::py::ReadNumber(value, "rank", qo::py::kAsFloat);
  // NaN (the JSON constant, or the text "nan") is no decimal number and ranks no community against
  // another: the step fails, and the community gets the minimal report.
  if (std::isnan(d)) qo::py::RaiseBuiltin(PyExc_ValueError, "the model's rank is nan, which ranks no community");
  return d;
}

// Steps 2 to 8 of one report: may raise.
Task<py::object> Attempt(py::object self, py::object comm, py::object store, py::object tenant) {
  py::object level = qo::py::Attr(comm, "level");
  py::object prompt;
  // Level 0 marks a leaf, described from the graph; any other level is described from its
  // children's reports.
  if (qo::py::Equal(level, py::int_(0))) {
    py::object p = co_await LeafPrompt(self, comm, tenant);
    prompt = std::move(p);
  } else {
    py::object p = co_await RollupPrompt(self, comm, store, tenant);
    prompt = std::move(p);
  }
  py::object call = qo::py::Attr(State(self).provider, "complete")(prompt);
  py::object answer = co_await qo::py::Await(std::move(call));
  // An answer that is not a str becomes an empty dict, which yields a report with the fallback
  // title, an empty summary and rank 0.0, and no error. Only a str is parsed as JSON.
  py::object doc = PyUnicode_Check(answer.ptr()) ? qo::py::LoadsJson(qo::py::Utf8(answer)) : py::object(py::dict());
  // Valid JSON of another shape, such as [1], ends here; One turns the error into the minimal
  // report.
  if (!PyDict_Check(doc.ptr())) qo::py::RaiseBuiltin(PyExc_ValueError, "non-dict report");
  py::dict d = py::reinterpret_borrow<py::dict>(doc);
  py::str title = TextForm(d.contains("title") ? py::object(d["title"]) : py::object(py::str(""))).attr("strip")();
  // The title was stripped above, so one of blanks alone counts as missing and takes the fallback.
  // The summary is kept unstripped.
  py::object title_value = PyUnicode_GET_LENGTH(title.ptr()) == 0 ? FallbackTitle(self, comm) : py::object(title);
  py::object summary = TextForm(d.contains("summary") ? py::object(d["summary"]) : py::object(py::str("")));
  double rank = d.contains("rank") ? Rank(d["rank"]) : 0.0;
  // The fields are filled by position, so their order must follow CommunityReport's declaration:
  // id, level, title, summary, rank.
  co_return qo::py::NewInstance(
      CommunityReport{qo::py::Attr(comm, "id"), level, title_value, summary, py::float_(rank)});
}

// Keeps one community's failure from stopping the run. The error is carried out of the handler in
// `error`, and logging and the minimal report come after it.
Task<py::object> One(py::object self, py::object comm, py::object store, py::object tenant) {
  py::object report;
  py::object error;
  try {
    py::object r = co_await Attempt(self, comm, store, tenant);
    report = std::move(r);
  } catch (...) {
    // What this rethrows is not turned into a report: it leaves One and, as Generate does not
    // catch it, ends the whole run.
    qo::py::RethrowUnlessOrdinary();
    error = qo::py::ExceptionObject(::qo::py::CurrentError());
  }
  // `error` starts as a null handle, not as None, so this tests whether the handler ran.
  if (!error) co_return report;
  qo::py::LogWarning(kLogger, qo::py::ExcInfo{error}, "community report failed; minimal report");
  co_return qo::py::NewInstance(CommunityReport{qo::py::Attr(comm, "id"), qo::py::Attr(comm, "level"),
                                                FallbackTitle(self, comm), py::str(""), py::float_(0.0)});
}

// Python's own `<`. An error in the comparison is thrown as a C++ exception and leaves the sort
// that called it.
bool Less(py::handle a, py::handle b) {
  int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_LT);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// Communities and their levels are copied out first, so later changes to the caller's list do not
// affect the run. The sort moves indexes: levels [1, 0, 1, 0] give the order [1, 3, 0, 2], with
// equal levels in the order passed in.
Task<py::object> Generate(py::object self, py::object communities, py::object store, py::object tenant) {
  std::vector<py::object> items;
  std::vector<py::object> levels;
  for (py::handle c : py::iter(communities)) {
    items.push_back(py::reinterpret_borrow<py::object>(c));
    levels.push_back(qo::py::Attr(c, "level"));
  }
  std::vector<size_t> order(items.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return Less(levels[a], levels[b]); });
  for (size_t i : order) {
    // Strictly one at a time: each report is filed before the next is begun, which is what lets a
    // parent find its children's reports. If filing fails, the run ends and the reports filed so
    // far stay.
    py::object report = co_await One(self, items[i], store, tenant);
    py::object view = qo::py::Attr(qo::py::Attr(store, "community"), "report");
    py::object call = qo::py::Attr(view, "upsert")(report, py::arg("tenant") = tenant);
    co_await qo::py::Await(std::move(call));
  }
  co_return py::none();
}

void Bind(py::module_& m) {
  m.doc() = "CommunityReporter: model-written reports of the knowledge graph's communities.";
  // Loads the module that registers CommunityReport, the type this module's reports are instances
  // of.
  qo::py::ImportModule("quarlo.runtime.knowledge.community.store");
  m.attr("_MAX_TEXT_CHARS") = py::int_(kMaxTextChars);
  m.attr("_LEAF_PROMPT") = py::str(kLeafPrompt);
  m.attr("_ROLLUP_PROMPT") = py::str(kRollupPrompt);
  qo::py::BindLoggerOnFirstLookup(m, kLogger);
  py::class_<Reporter> cls(m, "CommunityReporter",
                           "Writes one report per community with a model, lowest level first: leaf communities from\n"
                           "their entities, relations and chunk excerpts, parents from their children's reports.\n"
                           "`chunk_lookup` is an async callable (chunk_id, *, tenant) giving the chunk or None (a\n"
                           "content store's `get`); it supplies the excerpts of the chunks a community's entities\n"
                           "appear in. The communities come from LouvainCommunityDetector.detect over the graph\n"
                           "store's export_edges and entity_ids, turned into Community records by the caller.",
                           qo::py::GcMembers<Reporter, &Reporter::provider, &Reporter::graph, &Reporter::chunk_lookup>());
  cls.def(py::init([](py::object provider, py::object graph_store, py::object chunk_lookup) {
            return Reporter{provider, graph_store, chunk_lookup};
          }),
          py::arg("provider"), py::arg("graph_store"), py::arg("chunk_lookup"));
  cls.def_property_readonly("_provider", [](Reporter& r) { return r.provider; });
  cls.def_property_readonly("_graph", [](Reporter& r) { return r.graph; });
  cls.def_property_readonly("_chunk_lookup", [](Reporter& r) { return r.chunk_lookup; });
  qo::py::DefAsync(cls, "generate", &Generate,
                   "self, communities: list[Community], store: CommunityStore, *, tenant: str | None = None",
                   "Writes and files one report per community, in ascending level order.");
  // Exposed for callers, but Generate and Attempt call the C++ functions directly, so overriding
  // these underscore methods in Python does not change what `generate` does.
  qo::py::DefAsync(cls, "_one", &One, "self, comm: Community, store: CommunityStore, tenant: str | None",
                   "The report of one community; the minimal report (logged) when making it fails.");
  qo::py::DefAsync(cls, "_leaf_prompt", &LeafPrompt, "self, comm: Community, tenant: str | None",
                   "The filled leaf prompt.");
  qo::py::DefAsync(cls, "_rollup_prompt", &RollupPrompt, "self, comm: Community, store: CommunityStore, tenant: str | None",
                   "The filled roll-up prompt.");
  qo::py::DefAsync(cls, "_resolve_chunk", &ResolveChunk, "self, chunk_id: str, tenant: str | None",
                   "The chunk from the tenant's namespace, else from the default one.");
  cls.def("_fallback_title", &FallbackTitle, py::arg("comm"), "The first three sorted members, or the id.");
  m.attr("__all__") = py::list(py::make_tuple("CommunityReporter"));
}

}  // namespace

}  // namespace qo::mod::runtime::knowledge::community::reporter

namespace qo::modules {
void BindRuntimeKnowledgeCommunityReporter(pybind11::module_& m) {
  qo::mod::runtime::knowledge::community::reporter::Bind(m);
}
}  // namespace qo::modules
