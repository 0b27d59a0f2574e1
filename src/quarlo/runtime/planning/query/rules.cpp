// quarlo.runtime.planning.query.rules: the rule query planner. The intent comes from the caller's
// context (else "search"), entities from three fixed expressions, concepts from the lower-cased
// words, and the rewritten question expands the caller's acronyms. The expressions run on PCRE2 in
// UTF mode with Unicode classes (lib/text over lib/regex), compiled once.
//
// Concurrency: event loop thread, GIL held; `plan` never suspends.
#include <string>

#include "lib/text/query_rules.hpp"
#include "lib/text/unicode.hpp"
#include "lib/text/words.hpp"
#include "quarlo/runtime/planning/query/models.hpp"
#include "bridge/names.hpp"

namespace qo::mod::runtime::planning::query::rules {

namespace py = pybind11;
namespace models = qo::mod::runtime::planning::query::models;

namespace {

struct Planner {};

py::list Strings(const std::vector<std::string>& items) {
  py::list out;
  for (const std::string& s : items) out.append(qo::py::FromUtf8(s));
  return out;
}

py::list ExtractEntities(py::handle, py::object query) {
  return Strings(qo::text::ExtractEntities(qo::py::Utf8(query, "query")));
}

py::list ExtractConcepts(py::handle, py::object query) {
  return Strings(qo::text::Words(qo::py::Utf8(query, "query")));
}

// context.get(key) when the context is present and not empty, else None.
py::object ContextValue(py::handle context, const char* key) {
  if (context.is_none() || !qo::py::Truthy(context)) return py::none();
  if (!qo::py::Truthy(context.attr("__contains__")(key))) return py::none();
  return context.attr("__getitem__")(key);
}

py::str RewriteQuery(py::handle, py::object query, py::object entities, py::object context) {
  (void)entities;
  std::string text = qo::py::Utf8(query, "query");
  py::object acronyms = ContextValue(context, "acronym_map");
  if (!context.is_none() && qo::py::Truthy(context) && qo::py::Truthy(context.attr("__contains__")("acronym_map"))) {
    for (py::handle item : acronyms.attr("items")()) {
      py::tuple pair(py::reinterpret_borrow<py::object>(item));
      std::string acronym = qo::py::Utf8(pair[0], "acronym");
      std::string replacement = acronym + " (" + qo::py::Utf8(py::str(pair[1])) + ")";
      text = qo::text::ReplaceAcronym(text, acronym, replacement);
    }
  }
  return qo::py::FromUtf8(qo::text::StripSpace(text));
}

py::object Plan(py::handle self, py::object query, py::object context) {
  py::object intent = ContextValue(context, "intent");
  if (!qo::py::Truthy(intent)) intent = py::str("search");
  py::list entities = ExtractEntities(self, query);
  py::list concepts = ExtractConcepts(self, query);
  py::str rewritten = RewriteQuery(self, query, entities, context);
  py::dict metadata;
  metadata["planner"] = "rule";
  return models::NewPlan(query, rewritten, intent, entities, concepts, py::list(), py::float_(1.0), metadata);
}

void Bind(py::module_& m) {
  m.doc() = "The rule query planner: RuleQueryPlanner.";
  qo::py::ImportModule("quarlo.runtime.planning.query.models");
  py::object base = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kQueryPlanner));
  py::class_<Planner> cls(m, "RuleQueryPlanner",
                          "A query planner by fixed rules: intent from the context (else \"search\"), entities by "
                          "three expressions, concepts from the lower-cased words, acronyms expanded.");
  cls.def(py::init<>());
  py::object compile = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kReCompile));
  py::list patterns;
  for (const char* source : {"\\b[A-Z][a-z]+(?:\\s+[A-Z][a-z]+)+\\b", "\\b[A-Z]{2,}\\b",
                             "\\b\\d{4}(?:-\\d{2}(?:-\\d{2})?)?\\b"}) {
    patterns.append(compile(source));
  }
  cls.attr("_ENTITY_PATTERNS") = patterns;
  qo::py::DefAsyncImmediate(cls, "plan", qo::py::MakeFast("plan", &Plan),
                            "self, query: str, context: dict[str, Any] | None = None",
                            "The QueryPlan of `query` by rules; planner \"rule\" in its metadata.");
  cls.def("_extract_entities", &ExtractEntities, py::arg("query"),
          "Multi-word capitalised names, then acronyms, then dates, each text once at its first position.");
  cls.def("_extract_concepts", &ExtractConcepts, py::arg("query"), "The words of the lower-cased query, in order.");
  cls.def("_rewrite_query", &RewriteQuery, py::arg("query"), py::arg("entities"), py::arg("context"),
          "The query with every acronym of context[\"acronym_map\"] followed by its expansion, trimmed.");
  base.attr("register")(cls);
  m.attr("__all__") = py::list(py::make_tuple("RuleQueryPlanner"));
}

}  // namespace

}  // namespace qo::mod::runtime::planning::query::rules

namespace qo::modules {
void BindRuntimePlanningQueryRules(pybind11::module_& m) { qo::mod::runtime::planning::query::rules::Bind(m); }
}  // namespace qo::modules
