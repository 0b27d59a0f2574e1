// quarlo.runtime.knowledge.multi_query: the multi-query retriever. It asks an LLM for rephrasings of
// the question, runs the wrapped retriever for the original and each variant (each variant with its
// own embedding when an embedder is given), keeps the best-scoring candidate per chunk and returns
// the merged list by score. The prompt template is filled with str.format's own rules.
//
// Concurrency: event loop thread, GIL held; every await in turn, nothing in parallel.
#include <climits>
#include <utility>
#include <vector>

#include "bridge/owned_items.hpp"
#include "bridge/lazy_names.hpp"
#include "bridge/names.hpp"
#include "quarlo/runtime/knowledge/retrieval.hpp"

namespace qo::mod::runtime::knowledge::multi_query {

namespace py = pybind11;
namespace kn = qo::mod::runtime::knowledge::retrieval;

namespace {

// Turns one question into a list of (text, vector) pairs, the original first, and folds the
// results of one base retrieval per pair into a single ranking. Retrieve drives the work: it
// awaits GenerateQueries, embeds the variants, queries the base, then merges by chunk id, sorts
// and cuts. Ordinary failures of the provider or the embedder reduce the search to what is still
// available, while a failure of the base retriever ends the call. Bind exposes both coroutines to
// Python on a class that stores its collaborators as given.
constexpr const char* kLogger = "quarlo.runtime.knowledge.multi_query";
// {n} and {query} are filled by name through str.format, so a custom template that needs literal
// braces has to double them.
constexpr const char* kDefaultPrompt =
    "Generate {n} alternative search queries that rephrase the question below to improve retrieval recall. "
    "Output ONE query per line, with no numbering, bullets, or extra commentary.\n\nQuestion: {query}";

// Every member is a Python object and is also listed in GcMembers in Bind. A new Python member
// belongs in that list too, so that the collector can see reference cycles running through it.
struct MultiQuery {
  py::object base, provider, num_queries, embedder, prompt_template, name;
};

qo::py::Task<py::object> GenerateQueries(py::object self, py::object query) {
  MultiQuery& mq = qo::py::Self<MultiQuery>(self);
  // Owned references, taken before the coroutine suspends: num_queries is needed again after the
  // provider has answered.
  py::object num_queries = mq.num_queries;
  py::object provider = mq.provider;
  // Formatted outside the try block, so a template naming an unknown placeholder, say {topic},
  // raises KeyError to the caller instead of passing for a provider failure.
  py::object prompt = mq.prompt_template.attr("format")(py::arg("n") = num_queries, py::arg("query") = query);
  py::list variants;
  py::object reply;
  bool failed = false;
  try {
    py::object message = qo::py::Imported(qo::py::ImportName::kCoreMessage)(py::arg("role") = "user",
                                                                            py::arg("content") = prompt);
    py::list messages;
    messages.append(message);
    py::object pending = provider.attr("conversation")(messages);
    reply = co_await qo::py::Await(std::move(pending));
  } catch (py::error_already_set& e) {
    // Errors that IsOrdinary rejects go on to the caller; the rest are logged and leave the
    // variant list empty, so Retrieve still searches for the original query.
    if (!qo::py::IsOrdinary(e)) throw;
    qo::py::LogWarning(kLogger, qo::py::ExcInfo{e.value()}, "multi-query generation failed; using original query only");
    failed = true;
  }
  if (failed) co_return variants;
  py::set seen;
  // Seeding the set with the query drops a reply line that merely echoes it, which would otherwise
  // cost a second identical search. The comparison is exact, so a variant differing in case counts
  // as new.
  qo::py::SetAdd(seen, query);
  int64_t wanted = qo::py::ReadCount(num_queries, "num_queries", qo::py::kNoFloor);
  py::handle prefix = qo::py::Imported(qo::py::ImportName::kMultiQueryPrefixRe);
  for (py::handle line : reply.attr("splitlines")()) {
    // Takes off one leading list marker, then the outer white space: "  2) solar panels " becomes
    // "solar panels". With a second marker on the line, as in "- 2) solar", the "2)" stays.
    py::object text = prefix.attr("sub")("", line, py::arg("count") = 1).attr("strip")();
    if (qo::py::Truthy(text) && !seen.contains(text)) {
      qo::py::SetAdd(seen, text);
      variants.append(text);
    }
    // Blank and repeated lines add nothing to the length. With num_queries 3 and the lines A, A,
    // B, C, D the loop runs on to C and leaves D unread.
    if (static_cast<int64_t>(py::len(variants)) >= wanted) break;
  }
  co_return variants;
}

qo::py::Task<py::object> Retrieve(py::object self, py::object query, py::object embedding, py::object sources,
                                  py::object max_chunks, py::object similarity_threshold, py::object filters,
                                  py::object tenant) {
  std::vector<std::pair<py::object, py::object>> queries;
  // The original goes first. As the merge below replaces an entry just for a higher score, its
  // candidates win ties against those of the variants.
  queries.emplace_back(query, embedding);
  py::object variants = co_await GenerateQueries(self, query);
  py::object embedder = qo::py::Self<MultiQuery>(self).embedder;
  for (py::handle v : variants) {
    py::object variant = py::reinterpret_borrow<py::object>(v);
    // Without an embedder a variant is searched with its own text but the original's vector; the
    // same vector serves when embedding this variant fails.
    py::object vector = embedding;
    if (!embedder.is_none()) {
      try {
        py::object pending = embedder.attr("embed")(variant);
        vector = co_await qo::py::Await(std::move(pending));
      } catch (py::error_already_set& e) {
        // Handled per variant: one ordinary embedding failure is logged and the loop goes on to
        // the next variant.
        if (!qo::py::IsOrdinary(e)) throw;
        qo::py::LogWarning(kLogger, qo::py::ExcInfo{e.value()}, "embedding variant %r failed; reusing original vector",
                           variant);
        vector = embedding;
      }
    }
    queries.emplace_back(variant, vector);
  }
  py::object base = qo::py::Self<MultiQuery>(self).base;
  // The stored positions hold because best is only appended to or overwritten in place during the
  // merge. The sort further down invalidates them, so slot must not be read after it.
  py::dict slot;  // chunk id -> index in best
  std::vector<std::pair<double, py::object>> best;
  // No try here: an error from the base retriever for one of the queries discards what was merged
  // so far and reaches the caller.
  for (auto& [text, vector] : queries) {
    py::object pending = base.attr("retrieve")(text, vector, sources, max_chunks, similarity_threshold, filters,
                                               py::arg("tenant") = tenant);
    py::object found = co_await qo::py::Await(std::move(pending));
    for (py::handle c : found) {
      py::object id = kn::CandidateChunkId(c);
      double score = kn::CandidateScore(c);
      PyObject* at = PyDict_GetItemWithError(slot.ptr(), id.ptr());
      // A null result means either an absent key or a failed lookup, such as an unhashable id; the
      // error indicator tells the two apart.
      if (at == nullptr && PyErr_Occurred()) throw py::error_already_set();
      if (at == nullptr) {
        slot[id] = py::int_(best.size());
        best.emplace_back(score, py::reinterpret_borrow<py::object>(c));
      } else {
        // own number: a position this table holds
        auto& entry = best[py::cast<size_t>(py::handle(at))];
        // Strictly greater, so equal scores keep the earlier candidate. A chunk found with 0.7,
        // then 0.9, then 0.9 again ends as the second find, still in the position of the first,
        // which decides its order among equal scores after the stable sort.
        if (score > entry.first) entry = {score, py::reinterpret_borrow<py::object>(c)};
      }
    }
  }
  kn::StableSortByScoreDesc(best);
  py::list out;
  // The base calls get max_chunks as well, but their union can be longer: four queries with five
  // different chunks each give 20 candidates, cut here to five.
  int64_t limit = qo::py::ReadCount(max_chunks, "max_chunks", qo::py::kNoFloor);
  for (auto& [score, c] : best) {
    // Tested before appending, so a limit of zero or less returns an empty list.
    if (static_cast<int64_t>(py::len(out)) >= limit) break;
    out.append(c);
  }
  co_return out;
}

void Bind(py::module_& m) {
  m.doc() = "The multi-query retriever: MultiQueryRetriever and the QueryEmbedder protocol.";
  // Loads the contracts module ahead of the interface lookup on the next line; the returned module
  // itself is not needed.
  qo::py::ImportModule("quarlo.runtime.knowledge.contracts.models");
  py::object interface = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kKnowledgeRetriever));
  m.attr("_DEFAULT_PROMPT") = kDefaultPrompt;
  // Anchored at the line start: optional white space, one marker (digits followed by a dot or
  // closing parenthesis, or a single bullet character), then the white space after it.
  py::object prefix = qo::py::Imported(qo::py::ImportName::kReCompile)("^\\s*(?:\\d+[.)]|[-*\xE2\x80\xA2])\\s*");
  m.attr("_PREFIX_RE") = prefix;
  qo::py::BindLoggerOnFirstLookup(m, kLogger);
  qo::py::MakeProtocol(m, "QueryEmbedder", "Anything with an asynchronous `embed(text)` returning a vector.",
                       {{"embed", "self, text: str", false,
                         "Awaitable: the embedding vector of `text`, a list of floats (one per rephrased query)."}});

  py::class_<MultiQuery> cls(
      m, "MultiQueryRetriever",
      "Wraps a retriever: asks an LLM for rephrased queries, retrieves for the original and "
      "each variant, and keeps the best-scoring candidate per chunk.",
      qo::py::GcMembers<MultiQuery, &MultiQuery::base, &MultiQuery::provider, &MultiQuery::num_queries,
                        &MultiQuery::embedder, &MultiQuery::prompt_template, &MultiQuery::name>());
  cls.def(py::init([](py::object base, py::object provider, py::object num_queries, py::object embedder,
                      py::object prompt_template, py::object name) {
            // Checks the count at construction, so an unsuitable value is reported there and not
            // at the first search. The object is stored as given and read again on each call.
            qo::py::CheckCount(num_queries, "num_queries", LLONG_MIN);
            // An empty template counts as none given and selects the default.
            if (prompt_template.is_none() || !qo::py::Truthy(prompt_template)) prompt_template = py::str(kDefaultPrompt);
            return MultiQuery{base, provider, num_queries, embedder, prompt_template, name};
          }),
          py::arg("base"), py::arg("provider"), py::kw_only(), py::arg("num_queries") = 3,
          py::arg("embedder") = py::none(), py::arg("prompt_template") = py::none(), py::arg("name") = "multi_query");
  cls.def_property_readonly("name", [](MultiQuery& q) { return q.name; }, "The retriever's name.");
  cls.def_property_readonly("_base", [](MultiQuery& q) { return q.base; });
  cls.def_property_readonly("_provider", [](MultiQuery& q) { return q.provider; });
  cls.def_property_readonly("_num_queries", [](MultiQuery& q) { return q.num_queries; });
  cls.def_property_readonly("_embedder", [](MultiQuery& q) { return q.embedder; });
  cls.def_property_readonly("_prompt_template", [](MultiQuery& q) { return q.prompt_template; });
  cls.def_property_readonly("_name", [](MultiQuery& q) { return q.name; });
  // Exposed for direct calls. Retrieve calls the C++ function itself, so overriding this method in
  // a Python subclass does not change what retrieve does.
  qo::py::DefAsync(cls, "_generate_queries", qo::py::MakeFast("_generate_queries", &GenerateQueries),
                   "self, query: str",
                   "The distinct variants of `query` the provider writes (one per reply line, list markers removed),\n"
                   "at most num_queries; [] when the provider fails.");
  qo::py::DefAsync(cls, "retrieve", qo::py::MakeFast("retrieve", &Retrieve),
                   "self, query: str, embedding: list[float] | None, sources: list[KnowledgeSource], max_chunks: int, "
                   "similarity_threshold: float, filters: dict[str, Any] | None = None, *, tenant: str | None",
                   "Retrieves for the query and each variant in turn and returns the best candidate per chunk, by\n"
                   "score (stable), at most `max_chunks`.");
  // Registers a virtual subclass: isinstance checks against the interface succeed, but no methods
  // are inherited from it.
  interface.attr("register")(cls);
  m.attr("__all__") = py::list(py::make_tuple("MultiQueryRetriever", "QueryEmbedder"));
}

}  // namespace

}  // namespace qo::mod::runtime::knowledge::multi_query

namespace qo::modules {
void BindRuntimeKnowledgeMultiQuery(pybind11::module_& m) { qo::mod::runtime::knowledge::multi_query::Bind(m); }
}  // namespace qo::modules
