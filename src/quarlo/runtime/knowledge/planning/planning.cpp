// quarlo.runtime.knowledge.planning.planning: the knowledge query plan (QueryIntent, KnowledgePlan),
// the QueryPlanner interface and RuleKnowledgePlanner, whose text rules (entity patterns, concepts,
// acronym expansion) run in lib/text with Python's regular-expression semantics.
#include <string>

#include "bridge/bridge.hpp"
#include "lib/text/query_rules.hpp"
#include "lib/text/unicode.hpp"
#include "lib/text/words.hpp"
#include "quarlo/time_checks.hpp"

namespace qo::mod::runtime::knowledge::planning::planning {

namespace py = pybind11;

namespace {

// The members are Python objects, not C++ values, so each keeps the type it was given. Plan fills
// this struct by position and the members all share one type, so a changed order here compiles
// without complaint and puts values in the wrong fields.
struct KnowledgePlan {
  py::object original_query, rewritten_query, intent, entities, concepts, strategy, sources, filters, top_k,
      needs_reranking, confidence;
};

// Holds no state: what a plan depends on comes in through the query and the context, so one
// planner can serve many calls.
struct RulePlanner {};

py::list StrList(const std::vector<std::string>& items) {
  py::list out;
  for (const std::string& s : items) out.append(qo::py::FromUtf8(s));
  return out;
}

// context[key] when present, else `fallback`.
py::object Entry(py::handle context, const char* key, py::object fallback) {
  // PyDict_GetItemString hands back a borrowed reference, or null without raising when the key is
  // missing, so the result takes its own reference. A key that is present with the value None
  // counts as found: {"top_k": None} gives None, not the fallback.
  PyObject* found = PyDict_GetItemString(context.ptr(), key);
  return found != nullptr ? py::reinterpret_borrow<py::object>(found) : fallback;
}

py::object ExtractEntities(py::object self, py::object query) {
  (void)self;
  // Just the query is passed on, so the class attribute _ENTITY_PATTERNS does not steer this call.
  // A change to the patterns has to be made in lib/text as well.
  return StrList(qo::text::ExtractEntities(qo::py::Utf8(query, "query")));
}

py::object ExtractConcepts(py::object self, py::object query) {
  (void)self;
  return StrList(qo::text::Words(qo::py::Utf8(query, "query")));
}

py::object RewriteQuery(py::object self, py::object query, py::object entities, py::object context) {
  (void)self;
  (void)entities;
  std::string rewritten = qo::py::Utf8(query, "query");
  // A context without "acronym_map" and one that sets it to None both skip the loop, leaving just
  // the final strip.
  py::object acronyms = context.attr("get")("acronym_map", py::none());
  if (!acronyms.is_none()) {
    // Each entry works on the text left by the one before, so the map's order matters. With
    // {"NLP": "AI for text", "AI": "artificial intelligence"}, the query "NLP tools" becomes "NLP
    // (AI for text) tools", and then the AI inside the brackets is expanded too.
    for (py::handle item : acronyms.attr("items")()) {
      py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
      std::string acronym = qo::py::Utf8(pair[0], "acronym");
      // The acronym stays in front of its expansion, so a search can still match the short form:
      // "ETL" mapped to "extract transform load" gives "ETL (extract transform load)". The value
      // goes through str(), so it need not be text.
      std::string replacement = acronym + " (" + qo::py::Utf8(py::str(pair[1])) + ")";
      rewritten = qo::text::ReplaceAcronym(rewritten, acronym, replacement);
    }
  }
  return qo::py::FromUtf8(qo::text::StripSpace(rewritten));
}

// The three helper steps are looked up on self by their Python names, so a Python subclass that
// overrides one of them changes the plan without replacing this method.
py::object Plan(py::object self, py::object query, py::object context) {
  // _rewrite_query receives this dict and may be overridden, so it gets a copy; keys it adds do
  // not reach the caller's context.
  py::dict ctx = context.is_none() ? py::dict() : qo::py::DictCopy(context);
  py::object intent = Entry(ctx, "intent", py::none());
  // Tests truth, not presence, so a missing intent, None and "" all become "search". The strategy
  // below falls back just when its key is missing, and an empty strategy stays empty.
  if (!qo::py::Truthy(intent)) intent = py::str("search");
  py::object strategy = Entry(ctx, "strategy", py::str("hybrid"));
  py::object entities = self.attr("_extract_entities")(query);
  py::object rewritten = self.attr("_rewrite_query")(query, entities, ctx);
  // Taken from the query as given, not from the rewritten one, so words brought in by acronym
  // expansions do not turn up as concepts.
  py::object concepts = self.attr("_extract_concepts")(query);
  // The arguments follow the member order of KnowledgePlan. The empty filters dict is built anew
  // in each call, so two plans do not share it.
  return qo::py::NewInstance(KnowledgePlan{query, rewritten, intent, entities, concepts, strategy,
                                           Entry(ctx, "sources", py::none()), Entry(ctx, "filters", py::dict()),
                                           Entry(ctx, "top_k", py::int_(10)),
                                           Entry(ctx, "needs_reranking", py::bool_(true)),
                                           Entry(ctx, "confidence", py::float_(1.0))});
}

void Bind(py::module_& m) {
  m.doc() = "Knowledge query planning: QueryIntent, KnowledgePlan, QueryPlanner and RuleKnowledgePlanner.";
  py::object intent = qo::py::MakeClass(m, "QueryIntent", "The intent values of a knowledge plan (plain text constants).");
  // These are plain strings, so comparing with a literal works and a plan may carry an intent
  // outside this list. The five values are also the keys of the intent map in the retrieval
  // planner; a new one without an entry there is planned as "hybrid".
  intent.attr("SEARCH") = "search";
  intent.attr("RETRIEVE") = "retrieve";
  intent.attr("SUMMARIZE") = "summarize";
  intent.attr("COMPARE") = "compare";
  intent.attr("VERIFY") = "verify";

  // The defaults below serve records built directly from Python. Plan passes every field itself
  // with its own fallbacks ("hybrid", 10, true, 1.0), so a changed default must be changed in both
  // places to stay equal.
  qo::py::Record<KnowledgePlan>(m, "KnowledgePlan",
                                "The plan of one knowledge search: the query as given and rewritten, its intent,\n"
                                "entities and concepts, and the retrieval hints.")
      .field("original_query", &KnowledgePlan::original_query)
      .field("rewritten_query", &KnowledgePlan::rewritten_query)
      .field("intent", &KnowledgePlan::intent)
      .field("entities", &KnowledgePlan::entities, qo::py::kNewList)
      .field("concepts", &KnowledgePlan::concepts, qo::py::kNewList)
      .field("strategy", &KnowledgePlan::strategy, py::object(py::str("hybrid")))
      .field("sources", &KnowledgePlan::sources, qo::py::kNone)
      .field("filters", &KnowledgePlan::filters, qo::py::kNewDict)
      .field("top_k", &KnowledgePlan::top_k, py::object(py::int_(10))).count(true)
      .field("needs_reranking", &KnowledgePlan::needs_reranking, py::object(py::bool_(true)))
      .field("confidence", &KnowledgePlan::confidence, py::object(py::float_(1.0))).number();
  py::object planner = qo::py::MakeAbstractClass(m, "QueryPlanner", "Turns a query and a context into a KnowledgePlan.");
  qo::py::AbstractAsyncMethod(planner, "plan", "self, query: str, context: dict[str, Any] | None = None",
                              "The KnowledgePlan of `query`.");
  qo::py::FinishAbstractClass(planner);

  py::class_<RulePlanner> cls(m, "RuleKnowledgePlanner",
                              "A deterministic, rule-based QueryPlanner: entities from three patterns, concepts from the\n"
                              "lower-cased words, acronyms expanded from the context's \"acronym_map\", the intent and\n"
                              "retrieval hints from the context.");
  cls.def(py::init([] { return RulePlanner(); }));
  // The patterns as Python's re spells them; lib/text compiles their PCRE2 equivalents.
  py::list patterns;
  // Needs at least two capitalised words in a row: "New York" matches, "Paris" alone does not.
  patterns.append(py::str(R"(\b[A-Z][a-z]+(?:\s+[A-Z][a-z]+)+\b)"));
  // Needs two or more capitals as a whole word, so "SQL" matches and a lone "A" does not.
  patterns.append(py::str(R"(\b[A-Z]{2,}\b)"));
  // Month and day are optional: "2024", "2024-05" and "2024-05-17" each match whole. The test is
  // on digit counts alone, so another four-digit number such as "8080" matches too.
  patterns.append(py::str(R"(\b\d{4}(?:-\d{2}(?:-\d{2})?)?\b)"));
  cls.attr("_ENTITY_PATTERNS") = patterns;
  qo::py::DefAsyncImmediate(cls, "plan", qo::py::MakeFast("plan", &Plan),
                            "self, query: str, context: dict[str, Any] | None = None",
                            "The KnowledgePlan of `query`; the caller's context is never modified.");
  // Plan finds this method and the two below by these exact names, so renaming one here means
  // renaming it there.
  cls.def("_extract_entities", &ExtractEntities, py::arg("query"),
          "Multi-word names, then acronyms, then dates, each distinct text once.");
  cls.def("_extract_concepts", &ExtractConcepts, py::arg("query"),
          "The lower-cased query's runs of word characters, in order, repeats kept.");
  cls.def("_rewrite_query", &RewriteQuery, py::arg("query"), py::arg("entities"), py::arg("context"),
          "The query with each whole-word acronym of the context's \"acronym_map\" expanded, stripped.");
  // Registration makes isinstance and issubclass accept the class as a QueryPlanner without real
  // inheritance, so it takes no methods from the interface.
  planner.attr("register")(cls);
  m.attr("__all__") = py::list(py::make_tuple("KnowledgePlan", "QueryIntent", "QueryPlanner", "RuleKnowledgePlanner"));
}

}  // namespace

}  // namespace qo::mod::runtime::knowledge::planning::planning

namespace qo::modules {
void BindRuntimeKnowledgePlanningPlanning(pybind11::module_& m) {
  qo::mod::runtime::knowledge::planning::planning::Bind(m);
}
}  // namespace qo::modules
