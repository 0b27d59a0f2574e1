// quarlo.runtime.knowledge.graph_extraction: GraphFragment and GraphExtractor, which asks a model for
// the entities and relations of each chunk and writes them into a GraphStore under one tenant.
#include <string>

#include "bridge/bridge.hpp"
#include "bridge/lazy_names.hpp"
#include "bridge/owned_items.hpp"
#include "quarlo/runtime/knowledge/graph_store.hpp"

namespace qo::mod::runtime::knowledge::graph_extraction {

namespace py = pybind11;
namespace kg = qo::mod::runtime::knowledge::graph_common;
using qo::py::Task;

namespace {

// Turns text chunks into graph writes: a prompt goes to the provider, the JSON reply is reduced to
// a fragment of tuples, and the fragment is replayed into a store through awaited calls.
// ExtractAndStore chains ExtractChunk and Apply one chunk at a time, so a chunk's writes finish
// before the next model call. An ordinary model failure or an unusable reply becomes an empty
// fragment and the run goes on, whereas an error from the store ends it. The extractor holds only
// the provider; store and tenant come with each call.
constexpr const char* kLogger = "quarlo.runtime.knowledge.graph_extraction";
// The doubled braces are str.format escapes and reach the model as single ones; {text} is the one
// field. Braces inside the chunk's content are harmless, since format does not scan inserted
// values again.
constexpr const char* kPrompt =
    "Extract named entities and their relations from the text. Return ONLY valid JSON: "
    "{{\"entities\":[{{\"name\":\"...\",\"type\":\"...\"}}],\"relations\":[{{\"source\":\"...\",\"target\":\"...\","
    "\"type\":\"...\"}}]}}. Use entity surface names exactly as they appear. No markdown, no prose.\n\nText:\n{text}";

// Apply reads these by Python attribute name, not through this struct, so a field renamed in Bind
// has to be renamed there too.
struct GraphFragment {
  py::object entities, relations, memberships;
};

struct Extractor {
  py::object provider;
};

py::object EmptyFragment() { return qo::py::NewInstance(GraphFragment{py::list(), py::list(), py::list()}); }

using qo::py::DictItemOr;

// An absent key or a value that is not a list counts as empty, so {"entities": null} yields no
// entities and raises nothing.
py::list ArrayMember(py::handle obj, const char* key) {
  py::object found = qo::py::DictItem(obj, key);
  if (!found || !PyList_Check(found.ptr())) return py::list();
  return py::reinterpret_borrow<py::list>(found);
}

// A value that is not a string is converted first, so a name given as the number 42 becomes "42".
py::str Stripped(py::handle value) { return kg::TextForm(value).attr("strip")(); }

// The fragment of a decoded reply (a dict).
py::object FragmentOf(py::handle doc, py::handle chunk_id) {
  py::list entities, relations, memberships;
  py::str empty("");
  for (py::handle e : qo::py::ItemsCopy(ArrayMember(doc, "entities"))) {
    if (!PyDict_Check(e.ptr())) continue;
    // Stripping comes before the length test, so a name of blanks is dropped. The same stripped
    // string goes into both tuples below, which lets Apply find the membership's name in its id
    // map.
    py::str name = Stripped(DictItemOr(e, "name", empty));
    if (PyUnicode_GET_LENGTH(name.ptr()) == 0) continue;
    // The type is not stripped: only a missing or zero-length one becomes UNKNOWN.
    py::str type = kg::TextForm(DictItemOr(e, "type", py::str("UNKNOWN")));
    if (PyUnicode_GET_LENGTH(type.ptr()) == 0) type = py::str("UNKNOWN");
    entities.append(py::make_tuple(name, type));
    // Every accepted entity gets a membership, repeats included. A name that occurs only as a
    // relation's endpoint gets none.
    memberships.append(py::make_tuple(name, chunk_id));
  }
  for (py::handle r : qo::py::ItemsCopy(ArrayMember(doc, "relations"))) {
    if (!PyDict_Check(r.ptr())) continue;
    py::str source = Stripped(DictItemOr(r, "source", empty));
    py::str target = Stripped(DictItemOr(r, "target", empty));
    // Both ends are needed: source "A" with target " " drops the whole relation. The ends are not
    // checked against the entities; Apply resolves unlisted names through IdOf.
    if (PyUnicode_GET_LENGTH(source.ptr()) == 0 || PyUnicode_GET_LENGTH(target.ptr()) == 0) continue;
    py::str type = kg::TextForm(DictItemOr(r, "type", py::str("related")));
    if (PyUnicode_GET_LENGTH(type.ptr()) == 0) type = py::str("related");
    relations.append(py::make_tuple(source, target, type));
  }
  return qo::py::NewInstance(GraphFragment{entities, relations, memberships});
}

Task<py::object> ExtractChunk(py::object self, py::object chunk) {
  // An owned reference is taken before the first suspension, so nothing later reads through the
  // extractor.
  py::object provider = qo::py::Self<Extractor>(self).provider;
  // Reading the content and formatting the prompt stay outside the try: a chunk without this
  // attribute raises to the caller and does not pass for an empty fragment.
  py::object content = qo::py::Attr(chunk, "content");
  py::object prompt = py::str(kPrompt).attr("format")(py::arg("text") = content);
  py::object reply;
  py::object error;
  try {
    py::object pending = qo::py::Attr(provider, "complete")(prompt);
    py::object r = co_await qo::py::Await(std::move(pending));
    reply = std::move(r);
  } catch (...) {
    // This has to come first in the handler: whatever it does not count as ordinary leaves the
    // coroutine here, and only the rest is turned into a logged value.
    qo::py::RethrowUnlessOrdinary();
    error = qo::py::ExceptionObject(::qo::py::CurrentError());
  }
  if (error) {
    qo::py::LogWarning(kLogger, qo::py::ExcInfo{error}, "graph extraction LLM call failed");
    co_return EmptyFragment();
  }
  // No warning is logged for a reply that is not a str, unlike a failed call or undecodable text.
  if (!PyUnicode_Check(reply.ptr())) co_return EmptyFragment();
  py::object doc;
  try {
    doc = qo::py::LoadsJson(qo::py::Utf8(reply));
  } catch (...) {
    qo::py::RethrowUnlessOrdinary();
    // `error` can be reused because a failure of the model call has already returned above.
    error = qo::py::ExceptionObject(::qo::py::CurrentError());
  }
  if (error) {
    qo::py::LogWarning(kLogger, qo::py::ExcInfo{error}, "graph extraction returned non-JSON");
    co_return EmptyFragment();
  }
  // Valid JSON of another shape, such as [], ends here without a warning.
  if (!PyDict_Check(doc.ptr())) co_return EmptyFragment();
  py::object chunk_id = qo::py::Attr(chunk, "id");
  co_return FragmentOf(doc, chunk_id);
}

// The id of `name`: the map's, else the store's upsert_entity of the name alone.
Task<py::object> IdOf(py::object store, py::object ids, py::object name, py::object tenant) {
  // A null result means either a missing key or a failed lookup, and PyErr_Occurred tells them
  // apart. The pointer is borrowed, so it is wrapped in an owning object before being returned.
  PyObject* found = PyDict_GetItemWithError(ids.ptr(), name.ptr());
  if (found == nullptr && PyErr_Occurred()) throw py::error_already_set();
  if (found != nullptr && qo::py::Truthy(found)) co_return py::reinterpret_borrow<py::object>(found);
  // No type is passed, so the store's default applies. The new id is not added to `ids`: an
  // unlisted name used by three relations is upserted three times.
  py::object pending = qo::py::Attr(store, "upsert_entity")(name, py::arg("tenant") = tenant);
  py::object id = co_await qo::py::Await(std::move(pending));
  co_return id;
}

// Entities must go first: they fill `ids` and carry the types. A name first stored through IdOf
// would have the default type, and upsert_entity leaves an existing entity as it is. Nothing is
// rolled back, so an error midway leaves the earlier writes in the store. The fragment's lists are
// iterated live across awaits and must not change until this finishes.
Task<py::object> Apply(py::object self, py::object fragment, py::object store, py::object tenant) {
  (void)self;
  py::dict ids;
  for (py::handle item : py::iter(qo::py::Attr(fragment, "entities"))) {
    py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
    py::object name = pair[0], type = pair[1];
    py::object pending = qo::py::Attr(store, "upsert_entity")(name, type, py::arg("tenant") = tenant);
    py::object id = co_await qo::py::Await(std::move(pending));
    // Keys are the names as extracted, so "Ada" and "ada" are separate entries even if the store
    // gives both one id.
    ids[name] = id;
  }
  for (py::handle item : py::iter(qo::py::Attr(fragment, "memberships"))) {
    py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
    py::object name = pair[0], chunk_id = pair[1];
    py::object id = co_await IdOf(store, ids, name, tenant);
    // GraphStore returns '' for a blank name; such an id has no membership to record.
    if (!qo::py::Truthy(id)) continue;
    py::object pending = qo::py::Attr(store, "add_membership")(id, chunk_id, py::arg("tenant") = tenant);
    co_await qo::py::Await(std::move(pending));
  }
  for (py::handle item : py::iter(qo::py::Attr(fragment, "relations"))) {
    py::tuple triple = py::reinterpret_borrow<py::tuple>(item);
    py::object source = triple[0], target = triple[1], type = triple[2];
    // Both ends are resolved before either is tested, so one may be stored although the relation
    // is then skipped.
    py::object sid = co_await IdOf(store, ids, source, tenant);
    py::object tid = co_await IdOf(store, ids, target, tenant);
    if (!qo::py::Truthy(sid) || !qo::py::Truthy(tid)) continue;
    // No weight is passed, so each call adds the interface's default of 1.0: the same triple met
    // three times weighs 3.0.
    py::object pending = qo::py::Attr(store, "upsert_relation")(sid, tid, type, py::arg("tenant") = tenant);
    co_await qo::py::Await(std::move(pending));
  }
  co_return py::none();
}

Task<py::object> ExtractAndStore(py::object self, py::object chunks, py::object store, py::object tenant) {
  int64_t count = 0;
  // Draining the iterable first accepts generators and keeps the run unaffected by changes to the
  // caller's list during the awaits.
  py::list items(py::iter(chunks));
  for (py::handle chunk : qo::py::ItemsCopy(items)) {
    py::object c = py::reinterpret_borrow<py::object>(chunk);
    py::object fragment = co_await ExtractChunk(self, c);
    // Counts chunks, not entities: chunks yielding 3, 0 and 1 entities give 2. A fragment with
    // relations alone is applied but not counted.
    if (qo::py::Truthy(qo::py::Attr(fragment, "entities"))) ++count;
    co_await Apply(self, fragment, store, tenant);
  }
  co_return py::int_(count);
}

void Bind(py::module_& m) {
  m.doc() = "Graph extraction: a model reads each chunk's entities and relations, which are written into a\n"
            "GraphStore under one tenant.";
  m.attr("_PROMPT") = py::str(kPrompt);
  qo::py::BindLoggerOnFirstLookup(m, kLogger);
  qo::py::Record<GraphFragment>(m, "GraphFragment",
                                "What one chunk yields: (name, type) entities, (source, target, type) relations and\n"
                                "(name, chunk id) memberships, in the reply's order.")
      .field("entities", &GraphFragment::entities, qo::py::kNewList)
      .field("relations", &GraphFragment::relations, qo::py::kNewList)
      .field("memberships", &GraphFragment::memberships, qo::py::kNewList);
  py::class_<Extractor> cls(m, "GraphExtractor",
                            "Extracts entities and relations from chunks with a model (one call per chunk) and writes\n"
                            "them into a graph store.",
                            qo::py::GcMembers<Extractor, &Extractor::provider>());
  cls.def(py::init([](py::object provider) { return Extractor{std::move(provider)}; }), py::arg("provider"));
  cls.def_property_readonly("_provider", [](Extractor& e) { return e.provider; });
  qo::py::DefAsync(cls, "extract_chunk", &ExtractChunk, "self, chunk: KnowledgeChunk",
                   "The chunk's GraphFragment from one model call; an empty fragment when the call fails (logged)\n"
                   "or the reply is not a JSON object.");
  qo::py::DefAsync(cls, "apply", &Apply, "self, fragment: GraphFragment, store: GraphStore, *, tenant: str | None = None",
                   "Writes the fragment: entities, then memberships, then relations, one awaited store call at a time.");
  qo::py::DefAsync(cls, "extract_and_store", &ExtractAndStore,
                   "self, chunks: list[KnowledgeChunk], store: GraphStore, *, tenant: str | None = None",
                   "Extracts and applies each chunk in order; returns the number of chunks that yielded entities.");
  m.attr("__all__") = py::list(py::make_tuple("GraphExtractor", "GraphFragment"));
}

}  // namespace

}  // namespace qo::mod::runtime::knowledge::graph_extraction

namespace qo::modules {
void BindRuntimeKnowledgeGraphExtraction(pybind11::module_& m) { qo::mod::runtime::knowledge::graph_extraction::Bind(m); }
}  // namespace qo::modules
