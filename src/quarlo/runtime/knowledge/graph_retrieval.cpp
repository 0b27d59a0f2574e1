// quarlo.runtime.knowledge.graph_retrieval: GraphRetriever, a knowledge retriever that widens a base
// retriever's results with chunks reached through the knowledge graph from the query's entities,
// fused by reciprocal rank. A failing graph leg is logged and the base result returned.
#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "bridge/numbers.hpp"
#include "bridge/bridge.hpp"
#include "bridge/gil.hpp"
#include "bridge/lazy_names.hpp"
#include "bridge/names.hpp"
#include "bridge/owned_items.hpp"
#include "quarlo/core/tenancy.hpp"
#include "quarlo/runtime/knowledge/contracts/models.hpp"
#include "quarlo/runtime/knowledge/graph_store.hpp"
#include "quarlo/runtime/knowledge/retrieval.hpp"
#include "quarlo/runtime/knowledge/slices.hpp"

namespace qo::mod::runtime::knowledge::graph_retrieval {

namespace py = pybind11;
namespace kg = qo::mod::runtime::knowledge::graph_common;
using qo::py::Task;

namespace {

// Adds graph-derived chunks to the results of a wrapped retriever. Retrieve awaits the base first,
// then GraphLeg, which has the model name the query's entities, resolves them to seeds in the
// store, spreads weights to their neighbours, scores chunks and looks up the best. RrfUnion merges
// the two lists by position, so their score scales need not be comparable. Errors from the base
// reach the caller, while ordinary ones from the graph leg cost only that leg. The retriever's
// members are set at construction and only read afterwards, so calls share no changing state here.
constexpr const char* kLogger = "quarlo.runtime.knowledge.graph_retrieval";
// As the text goes through str.format, literal braces must stay doubled; {query} is the only
// field.
constexpr const char* kEntityPrompt =
    "List the named entities in the question below. Return ONLY valid JSON: {{\"entities\":[{{\"name\":\"...\"}}]}}. "
    "No prose.\n\nQuestion: {query}";
// Dampens the lead of top ranks: a first place adds 1/61 (0.0164), a fifth 1/65 (0.0154). A chunk
// placed fifth in both legs (0.0308) therefore beats one placed first in a single leg.
constexpr int kRrfK = 60;

// The two counts stay Python objects: `depth` is handed to the store as given, and
// `num_query_entities` is converted by Head on each use.
struct Retriever {
  py::object base, store, provider, chunk_lookup, depth, name, num_query_entities;
};

// The reference points into the Python object and holds only while `self` lives; the coroutines
// take `self` by value, which keeps it alive across their awaits.
Retriever& State(py::handle self) { return qo::py::Self<Retriever>(self); }
// Scores past which the graph leg's ranking sorts without the GIL (4,096 take some 200 microseconds).
constexpr std::size_t kSortWithGil = 4096;

// Python's slice bound: the first `n` of `size` (n < 0 drops -n from the end).
size_t Head(py::handle n, size_t size) {
  // With size 10, n = -3 keeps 7; with size 2 it gives -1, which becomes 0. Adding the size to
  // even the lowest 64-bit value cannot overflow, because the size is never negative.
  int64_t v = kg::Depth(n);
  if (v >= 0) return std::min<size_t>(size, static_cast<size_t>(v));
  int64_t keep = static_cast<int64_t>(size) + v;
  return keep > 0 ? static_cast<size_t>(keep) : 0;
}

// Returns the names in the reply's order, repeats included. Each failure gives an empty list,
// which GraphLeg takes as the signal to stop, and only a failed model call is logged.
Task<py::object> QueryEntities(py::object self, py::object query) {
  Retriever& r = State(self);
  py::object provider = r.provider;
  py::object prompt = py::str(kEntityPrompt).attr("format")(py::arg("query") = query);
  py::object reply;
  py::object error;
  try {
    py::object pending = qo::py::Attr(provider, "complete")(prompt);
    py::object answer = co_await qo::py::Await(std::move(pending));
    reply = std::move(answer);
  } catch (...) {
    qo::py::RethrowUnlessOrdinary();
    error = qo::py::ExceptionObject(::qo::py::CurrentError());
  }
  py::list names;
  if (error) {
    qo::py::LogWarning(kLogger, qo::py::ExcInfo{error}, "query entity extraction failed");
    co_return std::move(names);
  }
  if (!PyUnicode_Check(reply.ptr())) co_return std::move(names);
  py::object doc;
  try {
    doc = qo::py::LoadsJson(qo::py::Utf8(reply));
  } catch (...) {
    qo::py::RethrowUnlessOrdinary();
    // Text that is not JSON counts as naming no entities.
    co_return std::move(names);
  }
  if (!PyDict_Check(doc.ptr())) co_return std::move(names);
  // The pointer is borrowed from `doc`, which has to outlive its use below.
  PyObject* entities = PyDict_GetItemString(doc.ptr(), "entities");
  if (entities == nullptr || !PyList_Check(entities)) co_return std::move(names);
  for (py::handle e : qo::py::ItemsCopy(entities)) {
    if (!PyDict_Check(e.ptr())) continue;
    PyObject* raw = PyDict_GetItemString(e.ptr(), "name");
    // A missing name stands in as an empty string and is dropped by the length test; a number such
    // as 7 is kept as "7".
    py::object value = raw != nullptr ? py::reinterpret_borrow<py::object>(raw) : py::object(py::str(""));
    py::str name = kg::TextForm(value).attr("strip")();
    if (PyUnicode_GET_LENGTH(name.ptr()) > 0) names.append(name);
  }
  co_return std::move(names);
}

// Lets a tenant reach chunks kept in the default namespace: its own is asked first, then the
// lookup is repeated with tenant None. A result of None means neither had the chunk, and GraphLeg
// skips it.
Task<py::object> Hydrate(py::object self, py::object chunk_id, py::object tenant) {
  py::object lookup = State(self).chunk_lookup;
  py::object chunk = co_await qo::py::CallMaybeAsync(lookup, chunk_id, py::arg("tenant") = tenant);
  if (!chunk.is_none()) co_return chunk;
  // For the default tenant the second lookup would only repeat the first, so it is left out.
  if (qo::mod::core::tenancy::IsDefaultTenant(qo::mod::core::tenancy::ResolveTenant(tenant))) co_return py::none();
  py::object again = co_await qo::py::CallMaybeAsync(lookup, chunk_id, py::arg("tenant") = py::none());
  co_return again;
}

// Each stage feeds the next: names, seed ids, entity weights, chunk scores, candidates. Having no
// names or no seeds ends the leg early with an empty list, which Retrieve answers with the base
// result.
Task<py::object> GraphLeg(py::object self, py::object query, py::object max_chunks, py::object tenant,
                          py::object sources) {
  Retriever& r = State(self);
  // Everything needed from the retriever is copied out before the first suspension.
  py::object store = r.store, depth = r.depth, name = r.name, num = r.num_query_entities;
  py::list out;
  py::object all_names = co_await QueryEntities(self, query);
  // The unchecked cast relies on QueryEntities returning a list on every path.
  py::list names_list = py::reinterpret_borrow<py::list>(all_names);
  if (names_list.empty()) co_return std::move(out);
  py::list names;
  // The limit applies to the raw names, before the store removes unknown or repeated ones: with
  // the default of 8, twelve names are cut to the first eight even if some of those resolve to
  // nothing.
  size_t keep = Head(num, names_list.size());
  for (size_t i = 0; i < keep; ++i) names.append(names_list[i]);
  py::object pending = qo::py::Attr(store, "resolve_entities")(names, py::arg("tenant") = tenant);
  py::object seeds = co_await qo::py::Await(std::move(pending));
  py::list seed_list(py::iter(seeds));
  if (seed_list.empty()) co_return std::move(out);
  py::dict weights;
  // All seeds get 1.0 before any walk starts, so a seed reached from another at 0.5 keeps 1.0: the
  // loop below only ever raises a stored weight.
  for (py::handle seed : qo::py::ItemsCopy(seed_list)) weights[seed] = py::float_(1.0);
  for (py::handle seed : qo::py::ItemsCopy(seed_list)) {
    py::object call = qo::py::Attr(store, "neighbors")(seed, py::arg("depth") = depth, py::arg("tenant") = tenant);
    py::object neighbours = co_await qo::py::Await(std::move(call));
    // A seed's neighbourhood and the chunks of all of them may be many thousands: read on the loop's
    // slice clock (the weights are this call's own).
    for (py::handle nb : py::iter(neighbours)) {
      co_await knowledge::SlicePass();
      py::str id = py::str(nb[py::str("id")]);
      const double w = *qo::py::ReadNumber(nb[py::str("weight")], "weight", qo::py::kAsFloat);
      PyObject* old = PyDict_GetItemWithError(weights.ptr(), id.ptr());
      if (old == nullptr && PyErr_Occurred()) throw py::error_already_set();
      // own number: a weight this loop stored
      double current = old != nullptr ? py::cast<double>(py::handle(old)) : 0.0;
      // The strongest path wins and weights are not summed: an entity reached at 0.5 from one seed
      // and 0.25 from another stays at 0.5. A new entity with a negative weight is stored as 0.0.
      if (old == nullptr || w > current) weights[id] = py::float_(std::max(current, w));
    }
  }
  py::object scoring = qo::py::Attr(store, "chunks_for_entities")(weights, py::arg("tenant") = tenant);
  py::object scores = co_await qo::py::Await(std::move(scoring));
  // The score is held twice: as the store's own object, passed on to the candidate, and as a
  // double for sorting.
  struct Ranked {
    py::object id, score;
    double value;
  };
  std::vector<Ranked> scored;
  for (py::handle item : scores.attr("items")()) {
    co_await knowledge::SlicePass();
    py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
    scored.push_back({pair[0], pair[1], *qo::py::ReadNumber(pair[1], "score", qo::py::kAsFloat)});
  }
  // Highest score first, ties in the store's order: the order of (score, position) pairs, sorted
  // without the GIL when there are many.
  std::vector<std::pair<double, std::size_t>> order;
  order.reserve(scored.size());
  // Sorting pairs of plain numbers leaves the Python objects in `scored` untouched, which is what
  // allows the GIL to be released below.
  for (std::size_t i = 0; i < scored.size(); ++i) order.emplace_back(scored[i].value, i);
  auto higher = [](const std::pair<double, std::size_t>& a, const std::pair<double, std::size_t>& b) {
    return a.first > b.first;
  };
  if (order.size() < kSortWithGil) {
    // Both branches give the same order; stability keeps equal scores in their original positions.
    std::stable_sort(order.begin(), order.end(), higher);
  } else {
    qo::py::ReleasedGil released;
    std::stable_sort(order.begin(), order.end(), higher);
  }
  // Cutting before the lookups bounds their number. Chunks that turn out to be missing are not
  // replaced: a limit of 5 with two missing gives three candidates.
  order.resize(Head(max_chunks, order.size()));
  std::vector<Ranked> ranked;
  ranked.reserve(order.size());
  // Copying an entry changes Python reference counts, so this must stay after the block that
  // releases the GIL.
  for (const auto& [value, i] : order) ranked.push_back(scored[i]);
  // Lets go of the entries that were cut before the awaits that follow.
  scored.clear();
  for (const Ranked& item : ranked) {
    py::object chunk = co_await Hydrate(self, item.id, tenant);
    if (chunk.is_none()) continue;
    py::dict breakdown;
    // The raw graph score is kept under its own key, so it survives in the breakdown after
    // RrfUnion overwrites the candidate's score.
    breakdown["graph"] = item.score;
    qo::mod::runtime::knowledge::contracts::models::RetrievalCandidate candidate{chunk, item.score, qo::mod::runtime::knowledge::retrieval::ResolveSource(chunk, sources), name, breakdown};
    out.append(qo::py::NewInstance(std::move(candidate)));
  }
  co_return std::move(out);
}

// Sums 1 / (60 + position) per chunk id over both legs. A chunk placed first in the base and third
// in the graph leg gets 1/61 + 1/63, about 0.0323. The candidates returned are the input objects,
// altered in place.
py::object RrfUnion(py::object self, py::object base, py::object graph, py::object max_chunks) {
  (void)self;
  py::dict fused, chosen, merged;
  std::vector<py::object> order;
  // The base goes first, so its candidate is the one kept for a chunk found in both legs.
  for (py::handle leg : {base.ptr(), graph.ptr()}) {
    int64_t rank = 0;
    for (py::handle candidate : py::iter(leg)) {
      py::object key = qo::py::Attr(qo::py::Attr(candidate, "chunk"), "id");
      PyObject* score = PyDict_GetItemWithError(fused.ptr(), key.ptr());
      if (score == nullptr && PyErr_Occurred()) throw py::error_already_set();
      // `rank` starts at 0, hence the added 1.
      double add = 1.0 / static_cast<double>(kRrfK + rank + 1);
      if (score == nullptr) {
        fused[key] = py::float_(0.0 + add);
        chosen[key] = candidate;
        merged[key] = py::dict();
        order.push_back(key);
      } else {
        // own number: a fused score this loop stored
        fused[key] = py::float_(py::cast<double>(py::handle(score)) + add);
      }
      // Merging into a fresh dict leaves the candidates' own breakdowns unchanged. If both legs
      // use the same key, the later graph leg's value wins.
      merged[key].attr("update")(qo::py::Attr(candidate, "breakdown"));
      ++rank;
    }
  }
  std::vector<std::pair<double, size_t>> ranked;
  // own number: a fused score this loop stored
  for (size_t i = 0; i < order.size(); ++i) ranked.emplace_back(py::cast<double>(fused[order[i]]), i);
  // Ties keep first-seen order: a chunk first in the base alone and one first in the graph alone
  // both have 1/61, and the base's comes first.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  // The limit is applied again because two legs of 5 distinct chunks make a union of 10.
  ranked.resize(Head(max_chunks, ranked.size()));
  py::list out;
  for (const auto& [score, i] : ranked) {
    py::object candidate = chosen[order[i]];
    // This overwrites the score on the object the base returned, so anyone else holding that
    // candidate sees the fused score.
    py::setattr(candidate, "score", py::float_(score));
    py::setattr(candidate, "breakdown", merged[order[i]]);
    out.append(candidate);
  }
  return out;
}

Task<py::object> Retrieve(py::object self, py::object query, py::object embedding, py::object sources,
                          py::object max_chunks, py::object similarity_threshold, py::object filters,
                          py::object tenant) {
  py::object base = State(self).base;
  // Awaited outside the try, so a failing base retriever raises to the caller.
  py::object call = qo::py::Attr(base, "retrieve")(query, embedding, sources, max_chunks, similarity_threshold,
                                                   filters, py::arg("tenant") = tenant);
  py::object base_leg = co_await qo::py::Await(std::move(call));
  py::object graph_leg;
  py::object error;
  try {
    // `tenant` comes before `sources` here, the reverse of Retrieve's own order; all are
    // py::object, so the compiler would not notice a swap.
    py::object leg = co_await GraphLeg(self, query, max_chunks, tenant, sources);
    graph_leg = std::move(leg);
  } catch (...) {
    qo::py::RethrowUnlessOrdinary();
    error = qo::py::ExceptionObject(::qo::py::CurrentError());
  }
  if (error) {
    qo::py::LogWarning(kLogger, qo::py::ExcInfo{error}, "graph leg failed; using base only");
    co_return base_leg;
  }
  // With an empty graph leg the candidates keep the base's own scores, which are not on the scale
  // of the fused ones.
  if (!qo::py::Truthy(graph_leg)) co_return base_leg;
  co_return RrfUnion(self, base_leg, graph_leg, max_chunks);
}

void Bind(py::module_& m) {
  m.doc() = "GraphRetriever: a retriever that widens a base retriever's results with chunks reached through the\n"
            "knowledge graph from the query's entities, fused by reciprocal rank.";
  py::object interface = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kKnowledgeRetriever));
  // The returned module is not used: the import is there to load the models module, whose
  // RetrievalCandidate GraphLeg instantiates.
  qo::py::ImportModule("quarlo.runtime.knowledge.contracts.models");
  m.attr("_ENTITY_PROMPT") = py::str(kEntityPrompt);
  // A copy for Python readers: rebinding it, or _ENTITY_PROMPT, does not affect the constants the
  // code uses.
  m.attr("_RRF_K") = py::int_(kRrfK);
  qo::py::BindLoggerOnFirstLookup(m, kLogger);
  py::class_<Retriever> cls(
      m, "GraphRetriever",
      "A KnowledgeRetriever that runs its base retriever, then a graph leg (the model names the query's\n"
      "entities, which are resolved in the graph, spread to their neighbours and scored into chunks), and\n"
      "fuses both by reciprocal rank. A failing graph leg is logged and the base result returned.",
      qo::py::GcMembers<Retriever, &Retriever::base, &Retriever::store, &Retriever::provider, &Retriever::chunk_lookup,
                        &Retriever::depth, &Retriever::name, &Retriever::num_query_entities>());
  cls.def(py::init([](py::object base, py::object store, py::object provider, py::object chunk_lookup,
                      py::object depth, py::object name, py::object num) {
            // A count rejected here fails at construction; rejected inside GraphLeg, it would only
            // be logged by Retrieve. The lower bound admits negative values, which Head reads as a
            // slice end.
            qo::py::CheckCount(depth, "depth", LLONG_MIN);
            qo::py::CheckCount(num, "num_query_entities", LLONG_MIN);
            return Retriever{base, store, provider, chunk_lookup, depth, name, num};
          }),
          py::arg("base"), py::arg("store"), py::arg("provider"), py::arg("chunk_lookup"), py::kw_only(),
          py::arg("depth") = 2, py::arg("name") = "graph", py::arg("num_query_entities") = 8);
  cls.def_property_readonly("name", [](Retriever& r) { return r.name; }, "The retriever's name.");
  cls.def_property_readonly("_base", [](Retriever& r) { return r.base; });
  cls.def_property_readonly("_store", [](Retriever& r) { return r.store; });
  cls.def_property_readonly("_provider", [](Retriever& r) { return r.provider; });
  cls.def_property_readonly("_chunk_lookup", [](Retriever& r) { return r.chunk_lookup; });
  cls.def_property_readonly("_depth", [](Retriever& r) { return r.depth; });
  cls.def_property_readonly("_name", [](Retriever& r) { return r.name; });
  cls.def_property_readonly("_num_query_entities", [](Retriever& r) { return r.num_query_entities; });
  qo::py::DefAsync(cls, "retrieve", &Retrieve,
                   "self, query: str, embedding: list[float] | None, sources: list[KnowledgeSource], max_chunks: int, "
                   "similarity_threshold: float, filters: dict[str, Any] | None = None, *, tenant: str | None",
                   "The base retriever's candidates fused by reciprocal rank with the graph leg's; the base result\n"
                   "alone when the graph leg is empty or fails.");
  qo::py::DefAsync(cls, "_graph_leg", &GraphLeg,
                   "self, query: str, max_chunks: int, tenant: str | None, sources: list[KnowledgeSource]",
                   "The graph leg's candidates, best first.");
  qo::py::DefAsync(cls, "_query_entities", &QueryEntities, "self, query: str",
                   "The entity names the model finds in the query.");
  qo::py::DefAsync(cls, "_hydrate", &Hydrate, "self, chunk_id: str, tenant: str | None",
                   "The chunk, looked up in the tenant's namespace and then in the default one.");
  cls.def("_rrf_union", &RrfUnion, py::arg("base"), py::arg("graph"), py::arg("max_chunks"),
          "Reciprocal rank fusion of the two legs (k = 60), the first candidate seen per chunk kept.");
  // Registration makes isinstance checks against the interface succeed without inheritance, so
  // nothing verifies that the class has the interface's methods.
  interface.attr("register")(cls);
  m.attr("__all__") = py::list(py::make_tuple("GraphRetriever"));
}

}  // namespace

}  // namespace qo::mod::runtime::knowledge::graph_retrieval

namespace qo::modules {
void BindRuntimeKnowledgeGraphRetrieval(pybind11::module_& m) { qo::mod::runtime::knowledge::graph_retrieval::Bind(m); }
}  // namespace qo::modules
