// quarlo.runtime.planning.query.llm: the LLM query planner. One model call analyses the question
// (intent, rewriting, entities, concepts, confidence and, when asked, sub-queries); any failure on
// that path gives the fixed fallback plan with a warning. Cancellation is never caught.
//
// Concurrency: event loop thread, GIL held; `plan` awaits only the provider.
#include <string>

#include "bridge/lazy_names.hpp"
#include "bridge/names.hpp"
#include "quarlo/runtime/planning/query/models.hpp"

namespace qo::mod::runtime::planning::query::llm {

namespace py = pybind11;
namespace models = qo::mod::runtime::planning::query::models;

namespace {

constexpr const char* kLogger = "quarlo.runtime.planning.query.llm";
constexpr const char* kSystemPrompt =
    "You are a query analysis engine. Given a user query, return a JSON object with exactly these fields:\n"
    "- \"intent\": one of \"search\", \"summarize\", \"compare\", \"verify\", \"retrieve\"\n"
    "- \"rewritten\": a rewritten version of the query optimized for retrieval (add synonyms, expand "
    "abbreviations, disambiguate)\n"
    "- \"entities\": list of named entities found in the query\n"
    "- \"concepts\": list of key concepts/topics\n"
    "- \"confidence\": float 0.0-1.0 indicating how confident you are in the intent classification\n"
    "\n"
    "Return ONLY valid JSON, no markdown, no explanation.";
constexpr const char* kDecomposeLine =
    "- \"sub_queries\": list of 1-N self-contained sub-questions the query should be split into for separate "
    "retrieval; [] if the query is atomic";
constexpr const char* kIntents[] = {"search", "summarize", "compare", "verify", "retrieve"};

struct Planner {
  py::object provider;
  bool decompose = false;
  py::object max_subqueries;
};

std::string SystemText(bool decompose) {
  std::string text = kSystemPrompt;
  if (decompose) {
    const std::string marker = "- \"confidence\":";
    size_t at = text.find(marker);
    text.replace(at, marker.size(), std::string(kDecomposeLine) + "\n" + marker);
  }
  return text;
}

py::object FallbackPlan(py::handle, py::object query) {
  py::dict metadata;
  metadata["planner"] = "llm_fallback";
  return models::NewPlan(query, query, py::str("search"), py::list(), py::list(), py::list(), py::float_(0.5),
                         metadata);
}

qo::py::Task<py::object> LlmPlan(py::object self, py::object query, py::object context) {
  Planner& p = qo::py::Self<Planner>(self);
  py::object provider = p.provider;
  bool decompose = p.decompose;
  py::object max_subqueries = p.max_subqueries;
  std::string prompt = SystemText(decompose) + "\n\nQuery: " + qo::py::Utf8(py::str(query));
  if (!context.is_none() && qo::py::Truthy(context)) prompt += "\nContext: " + qo::py::DumpJson(context);
  py::object pending = provider.attr("complete")(qo::py::FromUtf8(prompt));
  py::object reply_text = co_await qo::py::Await(std::move(pending));
  if (!PyUnicode_Check(reply_text.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "the model's reply must be str, not " + qo::py::TypeName(reply_text));
  }
  py::object parsed = qo::py::LoadsJson(qo::py::Utf8(reply_text));
  if (!PyDict_Check(parsed.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "the model's reply must be a JSON object, not " + qo::py::TypeName(parsed));
  }
  py::dict reply = py::reinterpret_borrow<py::dict>(parsed);
  py::object intent = qo::py::DictItemOr(reply, "intent", py::str("search"));
  bool known = false;
  if (PyUnicode_Check(intent.ptr())) {
    for (const char* i : kIntents) known = known || PyUnicode_CompareWithASCIIString(intent.ptr(), i) == 0;
  }
  if (!known || !PyUnicode_CheckExact(intent.ptr())) intent = py::str(known ? py::str(intent) : py::str("search"));
  py::list sub_queries;
  if (decompose) {
    py::object raw = qo::py::DictItemOr(reply, "sub_queries", py::none());
    if (PyList_Check(raw.ptr())) {
      py::list kept;
      for (py::handle item : raw) {
        py::object text = py::str(item).attr("strip")();
        if (qo::py::Truthy(text)) kept.append(text);
      }
      py::object cut = kept[py::slice(py::none(), max_subqueries, py::none())];
      sub_queries = py::list(cut);
    }
  }
  static py::handle to_float = reinterpret_cast<PyObject*>(&PyFloat_Type);
  py::object confidence = to_float(qo::py::DictItemOr(reply, "confidence", py::float_(0.8)));
  py::dict metadata;
  metadata["planner"] = "llm";
  co_return models::NewPlan(query, qo::py::DictItemOr(reply, "rewritten", query), intent,
                            qo::py::DictItemOr(reply, "entities", py::list()),
                            qo::py::DictItemOr(reply, "concepts", py::list()), sub_queries, confidence, metadata);
}

qo::py::Task<py::object> Plan(py::object self, py::object query, py::object context) {
  py::object plan;
  bool failed = false;
  try {
    plan = co_await LlmPlan(self, query, context);
  } catch (py::error_already_set& e) {
    if (!qo::py::IsOrdinary(e)) throw;
    qo::py::LogWarning(kLogger, "LLM planner failed, falling back to defaults: %s", e.value());
    failed = true;
  }
  if (failed) co_return FallbackPlan(self, query);
  co_return plan;
}

void Bind(py::module_& m) {
  m.doc() = "The LLM query planner: LLMQueryPlanner.";
  qo::py::ImportModule("quarlo.runtime.planning.query.models");
  py::object base = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kQueryPlanner));
  m.attr("_SYSTEM_PROMPT") = kSystemPrompt;
  m.attr("_DECOMPOSE_LINE") = kDecomposeLine;
  qo::py::BindLoggerOnFirstLookup(m, kLogger);
  py::class_<Planner> cls(m, "LLMQueryPlanner",
                          "A query planner that asks a language model for the plan in one call, with a fixed "
                          "fallback plan whenever the model path fails.",
                          qo::py::GcMembers<Planner, &Planner::provider, &Planner::max_subqueries>());
  cls.def(py::init([](py::object provider, bool decompose, py::object max_subqueries) {
            qo::py::CheckCount(max_subqueries, "max_subqueries", LLONG_MIN, true);
            return Planner{std::move(provider), decompose, std::move(max_subqueries)};
          }),
          py::arg("provider"), py::kw_only(), py::arg("decompose") = false, py::arg("max_subqueries") = 4);
  cls.def_property_readonly("_provider", [](Planner& p) { return p.provider; });
  cls.def_property_readonly("_decompose", [](Planner& p) { return p.decompose; });
  cls.def_property_readonly("_max_subqueries", [](Planner& p) { return p.max_subqueries; });
  qo::py::DefAsync(cls, "plan", qo::py::MakeFast("plan", &Plan),
                   "self, query: str, context: dict[str, Any] | None = None",
                   "The model's QueryPlan of `query` (planner \"llm\"), or on any failure the fallback plan\n"
                   "(planner \"llm_fallback\") with a warning. Cancellation passes through.");
  qo::py::DefAsync(cls, "_llm_plan", qo::py::MakeFast("_llm_plan", &LlmPlan),
                   "self, query: str, context: dict[str, Any] | None = None",
                   "The model path: raises on every failure.");
  cls.def("_fallback_plan", &FallbackPlan, py::arg("query"),
          "The fallback plan: the query as is, intent \"search\", confidence 0.5, planner \"llm_fallback\".");
  base.attr("register")(cls);
  m.attr("__all__") = py::list(py::make_tuple("LLMQueryPlanner"));
}

}  // namespace

}  // namespace qo::mod::runtime::planning::query::llm

namespace qo::modules {
void BindRuntimePlanningQueryLlm(pybind11::module_& m) { qo::mod::runtime::planning::query::llm::Bind(m); }
}  // namespace qo::modules
