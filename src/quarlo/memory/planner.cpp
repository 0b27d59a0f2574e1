// quarlo.memory.planner: MemoryRulePlanner (a MemoryPlan from the search context and fixed
// defaults) and LLMPlanner (a plan written by a language model as a JSON object, falling back to the
// rule planner, with a once-per-instance warning, whenever the answer cannot be used).
//
// Concurrency: MemoryRulePlanner.plan never waits; LLMPlanner.plan suspends once, at the provider.
#include <string>

#include "bridge/bridge.hpp"
#include "bridge/lazy_names.hpp"
#include "bridge/names.hpp"
#include "lib/telemetry/clock.hpp"
#include "quarlo/memory/state.hpp"
#include "quarlo/module_globals.hpp"

namespace qo::mod::memory::planner {

namespace py = pybind11;

// Turns a question and a context map into a MemoryPlan, either by fixed rules or by asking a
// language model. RulePlan reads the context keys directly. LlmPlan sends the prompt, waits for
// the answer and hands it to ParseResponse, which maps the JSON fields onto enum members and
// bounded values. When that path fails, Degrade calls the rule planner kept in the instance, with
// the same question and context. Module globals are read at call time, so replacing a logger or
// the default count on the Python module takes effect at once.
constexpr const char* kInstruction =
    "You are a memory retrieval planner. Analyze the user question and produce a JSON memory plan.";
// The field names listed here are the keys ParseResponse reads, so a renamed field has to change
// in both places. The text ends at "Context: " because LlmPlan appends the context as JSON
// directly after it.
constexpr const char* kSystemText =
    "You are a memory retrieval planner. Analyze the user question and produce a JSON memory plan.\n"
    "\n"
    "Return ONLY a JSON object with these fields:\n"
    "- strategy: \"keyword\" | \"semantic\" | \"hybrid\" | \"recent\" | \"summary\"\n"
    "- entities: list of named entities (names, IDs, companies)\n"
    "- concepts: list of concepts/topics (pricing, contract, api, etc.)\n"
    "- intent: \"search\" | \"retrieve\" | \"summarize\" | \"compare\" | \"track\"\n"
    "- temporal: {\"within_days\": N} or null\n"
    "- types: list from [\"interaction\", \"summary\", \"fact\", \"preference\"]\n"
    "- top_k: number of results (default 10)\n"
    "- budget: max tokens (default 2000)\n"
    "- filters: dict with customer_id, tenant, etc.\n"
    "- query: the search string to retrieve on (default: the question verbatim)\n"
    "\n"
    "Context: ";

::qo::mod::module_globals::ModuleGlobals g_globals;  // _logger (tests replace it), logger, _DEFAULT_TOP_K, MemoryRulePlanner

// The rule planner's debug flag, as given.
struct RuleState {
  py::object debug;
};

// The LLM planner's provider, its rule-planner fallback, the debug flag as given, and whether its
// first fallback was reported.
struct LlmState {
  // The fallback is created with the planner and reused for each failed answer.
  py::object provider, fallback, debug;
  // Goes from false to true once and is not reset, which is what limits the warning to one per
  // instance.
  bool degradation_reported = false;
};
py::handle PlanCls() { return qo::py::Imported(qo::py::ImportName::kMemoryPlan); }
py::handle StrategyCls() { return qo::py::Imported(qo::py::ImportName::kStrategyType); }
py::handle IntentCls() { return qo::py::Imported(qo::py::ImportName::kIntentType); }
py::handle TemporalCls() { return qo::py::Imported(qo::py::ImportName::kTemporalConstraint); }
py::handle TypeCls() { return qo::py::Imported(qo::py::ImportName::kMemoryType); }
py::object RoundMs(double start) {
  py::handle round_fn = qo::py::Imported(qo::py::ImportName::kBuiltinsRound);
  return round_fn((::qo::telemetry::MonotonicSeconds() - start) * 1000.0, 2);
}
// Keeps log records short: the slice [:100], which returns a shorter question whole.
py::object FirstChars(py::handle question) {
  return py::reinterpret_borrow<py::object>(question)[py::slice(py::none(), py::int_(100), py::none())];
}
// Iterating an enum class yields its members. The list is new on each call, so a plan may change
// its own copy.
py::list AllTypes() { return py::list(py::reinterpret_borrow<py::object>(TypeCls())); }

// max(top_k * 4, 20), or None for a None top_k (a non-number top_k is a TypeError).
py::object DerivedFetchK(py::handle top_k) {
  // No count means no derived count either, so an unset top_k stays unset in both fields.
  if (top_k.is_none()) return py::none();
  py::handle max_fn = qo::py::Imported(qo::py::ImportName::kBuiltinsMax);
  // A top_k of 10 gives 40, and 3 gives 12, which is raised to 20. Text such as "3" is repeated to
  // "3333" here, and the comparison with 20 then raises the TypeError.
  py::object times = py::reinterpret_borrow<py::object>(top_k) * py::int_(4);
  return max_fn(times, 20);
}

// ---- rule planner ---------------------------------------------------------------------------

py::object CoerceStrategy(py::object value) {
  py::handle cls = StrategyCls();
  if (value.is_none()) return cls.attr(qo::py::Name("KEYWORD"));
  // Tested before the text case, because the members are themselves strings and need no search.
  if (py::isinstance(value, cls)) return value;
  if (PyUnicode_Check(value.ptr())) {
    for (py::handle member : cls) {
      py::object v = member.attr(qo::py::Name("value"));
      // The match is exact, including case: "hybrid" finds its member, while "Hybrid" drops
      // through to KEYWORD.
      if (PyUnicode_Compare(v.ptr(), value.ptr()) == 0) return py::reinterpret_borrow<py::object>(member);
    }
  }
  return cls.attr(qo::py::Name("KEYWORD"));
}

// The first two parameters are unused here. They are part of the signature because RulePlan calls
// this as a Python method, which a subclass may override.
py::list ExtractEntities(py::object, py::object, py::object context) {
  py::list out;
  for (const char* key : {"customer_name", "customer_id"}) {
    if (!context.contains(key)) continue;
    py::object v = context[py::str(key)];
    // Python equality decides what is a duplicate, so a customer whose name and id are both "42"
    // is listed once. The name comes first.
    if (!qo::py::Truthy(out.attr(qo::py::Name("__contains__"))(v))) out.append(v);
  }
  return out;
}

using qo::py::MappingGet;

// Builds the plan without waiting or calling a model. Wrong values mostly give way to defaults,
// but errors from Python calls, such as a top_k that is not a number, reach the caller.
py::object RulePlan(py::object self, py::object question, py::object context) {
  double start = ::qo::telemetry::MonotonicSeconds();
  // None and an empty context are treated alike, so the lookups below need no further test.
  if (context.is_none() || !qo::py::Truthy(context)) context = py::dict();
  // Looked up on the object, not called as a C++ function, so that an override in a subclass is
  // used.
  py::object entities = self.attr(qo::py::Name("_extract_entities"))(question, context);
  py::object intent = MappingGet(context, "intent");
  // Unlike the strategy, a given intent is not converted: plain text stays plain text in the plan.
  if (intent.is_none() || !qo::py::Truthy(intent)) intent = IntentCls().attr(qo::py::Name("SEARCH"));
  py::object temporal = TemporalCls()(py::arg("after") = MappingGet(context, "after"), py::arg("before") = MappingGet(context, "before"),
                                      py::arg("within_days") = MappingGet(context, "within_days"));
  // The result is a StrategyType member whatever the context held, so the debug record can read
  // its value without a test.
  py::object strategy = CoerceStrategy(MappingGet(context, "strategy"));
  py::dict filters;
  if (context.contains("customer_id")) filters["customer_id"] = context[py::str("customer_id")];
  if (context.contains("tenant")) filters["tenant"] = context[py::str("tenant")];
  py::object types = MappingGet(context, "types");
  if (types.is_none() || !qo::py::Truthy(types)) types = AllTypes();
  // The test is whether the key is present, not whether it has a value: a missing top_k becomes
  // 10, but an explicit None is kept, and the derived fetch_k is then None too.
  py::object top_k = context.contains("top_k") ? py::object(context[py::str("top_k")]) : py::object(py::int_(10));
  // A fetch_k in the context wins over the derived one. With neither key given, top_k is 10 and
  // fetch_k becomes 40.
  py::object fetch_k = context.contains("fetch_k") ? py::object(context[py::str("fetch_k")]) : DerivedFetchK(top_k);
  py::object budget = context.contains("budget") ? py::object(context[py::str("budget")]) : py::object(py::int_(2000));
  py::object depth = context.contains("graph_depth") ? py::object(context[py::str("graph_depth")]) : py::object(py::int_(1));
  py::object plan = PlanCls()(py::arg("strategy") = strategy, py::arg("query") = question, py::arg("entities") = entities,
                              py::arg("concepts") = py::list(), py::arg("intent") = intent, py::arg("temporal") = temporal,
                              py::arg("filters") = filters, py::arg("types") = types, py::arg("top_k") = top_k,
                              py::arg("rerank") = true, py::arg("budget") = budget,
                              py::arg("min_score") = MappingGet(context, "min_score"), py::arg("fetch_k") = fetch_k,
                              py::arg("graph_depth") = depth);
  // The logger is None when it could not be created at import, and then no debug record is
  // written.
  py::object log = g_globals.Get("_logger");
  if (qo::py::Truthy(state::Of<RuleState>(self).debug) && !log.is_none()) {
    // The intent may be an enum member or whatever the context held, so its value is read only if
    // it has one.
    py::object intent_text = qo::py::HasAttr(intent, "value") ? py::object(intent.attr(qo::py::Name("value"))) : intent;
    qo::py::LogDebug(log, "planner_rule_completed", py::arg("question") = FirstChars(question),
                      py::arg("strategy") = strategy.attr(qo::py::Name("value")), py::arg("entities") = entities,
                      py::arg("intent") = intent_text, py::arg("filters") = filters,
                      py::arg("latency_ms") = RoundMs(start));
  }
  return plan;
}

// ---- LLM planner ----------------------------------------------------------------------------

bool PositiveInt(py::handle v) {
  // In Python a bool is also an int, so True would pass as 1 without the second test.
  if (!PyLong_Check(v.ptr()) || PyBool_Check(v.ptr())) return false;
  return py::reinterpret_borrow<py::object>(v) > py::int_(0);
}

// Combines the model's count with the caller's, which acts as an upper limit. With a ceiling of
// 10, a model count of 50 gives 10, 5 gives 5, and "many" gives 10.
py::object BoundedTopK(py::object model, py::object ceiling) {
  bool numeric = (PyLong_Check(ceiling.ptr()) || PyFloat_Check(ceiling.ptr())) && !PyBool_Check(ceiling.ptr());
  // A ceiling of zero asks for no results and has to be caught first: PositiveInt refuses zero, so
  // further down it would count as no limit at all.
  if (numeric && ceiling.equal(py::int_(0))) return py::int_(0);
  // Without a ceiling the model's count stands alone. If that is unusable too, the answer is None
  // and not the module default.
  if (ceiling.is_none()) return PositiveInt(model) ? model : py::none();
  py::object cap = PositiveInt(ceiling) ? ceiling : py::none();
  py::object want = PositiveInt(model) ? model : py::none();
  // The default is reached only when a ceiling was given but is no positive whole number, and the
  // model's count is unusable as well.
  if (cap.is_none()) return want.is_none() ? g_globals.Get("_DEFAULT_TOP_K") : want;
  if (want.is_none()) return cap;
  return (want < cap) ? want : cap;
}

// Maps the value texts to their enum members. Calling the class with an unknown text raises
// ValueError, so a name listed by the callers must exist in the enumeration.
py::dict Table(py::handle cls, std::initializer_list<const char*> names) {
  py::dict t;
  for (const char* n : names) {
    py::object member = cls(py::str(n));
    t[py::str(n)] = member;
  }
  return t;
}

// Returns the rule planner's plan in place of the model's. The warning does not depend on the
// debug flag, and later failures on the same instance fall back without it.
py::object Degrade(py::object self, py::object question, py::object context, py::object reason) {
  LlmState& st = state::Of<LlmState>(self);
  py::object fallback = st.fallback;
  if (!st.degradation_reported) {
    // Set before the warning is written, so the attempt counts as the report even if logging
    // raises.
    st.degradation_reported = true;
    qo::py::LogWarning(g_globals.Get("logger"),
        "the LLM memory planner fell back to the rule planner: %s. Retrieval still works, but the model you "
        "configured via config.memory.options['planner'] is not shaping these queries \u2014 and it is being billed "
        "for. Reported once per planner instance.",
        reason);
  }
  // The rule planner's plan method does not wait, so its result is the finished plan. An error
  // raised in it is not caught here.
  return fallback.attr(qo::py::Name("plan"))(question, context);
}

// Turns the model's text into a plan. Text without usable JSON leads to Degrade right here; a
// field of the wrong shape may instead raise, which LlmPlan catches, while a direct caller of
// _parse_response sees the exception.
py::object ParseResponse(py::object self, py::object response, py::object context, py::object question) {
  py::handle search = qo::py::Imported(qo::py::ImportName::kReSearch);
  py::handle dotall = qo::py::Imported(qo::py::ImportName::kReDOTALL);
  py::handle decode_error = qo::py::Imported(qo::py::ImportName::kJsonJSONDecodeError);
  if (!PyUnicode_Check(response.ptr())) {
    return Degrade(self, question, context,
                   py::str("the provider returned " + qo::py::Str(py::type::of(response).attr(qo::py::Name("__name__"))) + ", not str"));
  }
  // The match runs from the first opening brace to the last closing one, across line breaks, so
  // prose around the object does no harm. Two separate objects, as in {"a":1} or {"b":2}, are
  // taken as one piece, which does not parse and leads to the fallback.
  py::object match = search("\\{.*\\}", response, dotall);
  if (match.is_none()) return Degrade(self, question, context, py::str("the response contained no JSON object"));
  py::object obj;
  try {
    obj = qo::py::LoadsJson(qo::py::Utf8(match.attr(qo::py::Name("group"))(0)));
  } catch (py::error_already_set& e) {
    // Only a JSON syntax error is handled at this point; other exceptions go on to the caller.
    if (!e.matches(decode_error)) throw;
    return Degrade(self, question, context,
                   py::str("the response JSON would not parse (" + qo::py::Str(e.value()) + ")"));
  }
  // Only listed names can be looked up, so "rrf" from the model becomes KEYWORD, although the rule
  // planner accepts it from the context.
  py::dict strategies = Table(StrategyCls(), {"keyword", "semantic", "hybrid", "recent", "summary"});
  py::dict intents = Table(IntentCls(), {"search", "retrieve", "summarize", "compare", "track"});
  py::dict types_table =
      Table(TypeCls(), {"interaction", "summary", "fact", "preference", "episode", "reflection", "working", "system"});
  // There are two defaults: a missing key reads as "keyword", and a text that is not in the table
  // yields the KEYWORD member. A value that cannot be hashed, such as a list, raises TypeError.
  py::object strategy = strategies.attr(qo::py::Name("get"))(obj.attr(qo::py::Name("get"))("strategy", "keyword"), StrategyCls().attr(qo::py::Name("KEYWORD")));
  py::object intent = intents.attr(qo::py::Name("get"))(obj.attr(qo::py::Name("get"))("intent", "search"), IntentCls().attr(qo::py::Name("SEARCH")));
  py::object t = obj.attr(qo::py::Name("get"))("temporal");
  py::object temporal;
  // Null, an empty object or any other kind of value means no time bounds. The plan still gets a
  // TemporalConstraint, so its readers need not test for None.
  if (PyDict_Check(t.ptr()) && qo::py::Truthy(t)) {
    temporal = TemporalCls()(py::arg("within_days") = t.attr(qo::py::Name("get"))("within_days"), py::arg("after") = t.attr(qo::py::Name("get"))("after"),
                             py::arg("before") = t.attr(qo::py::Name("get"))("before"));
  } else {
    temporal = TemporalCls()();
  }
  py::list types;
  for (py::handle entry : obj.attr(qo::py::Name("get"))("types", py::list())) {
    // Unknown names are dropped one by one: ["fact", "gossip"] leaves only the fact type.
    py::object found = types_table.attr(qo::py::Name("get"))(entry);
    if (!found.is_none()) types.append(found);
  }
  // If no known type is left, the search covers all of them and not none.
  if (types.empty()) types = AllTypes();
  py::dict filters;
  for (auto item : py::reinterpret_borrow<py::dict>(context)) filters[item.first] = item.second;
  py::object model_filters = obj.attr(qo::py::Name("get"))("filters", py::dict());
  // The empty default covers only a missing key. An explicit null arrives here as None, fails this
  // test and, within LlmPlan, ends in the rule planner's plan.
  if (!PyDict_Check(model_filters.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "filters must be a JSON object, got " +
                                              qo::py::Str(py::type::of(model_filters).attr(qo::py::Name("__name__"))));
  }
  for (auto item : py::reinterpret_borrow<py::dict>(model_filters)) filters[item.first] = item.second;
  py::object q = obj.attr(qo::py::Name("get"))("query");
  // The user's question stands unless the model gave text that is more than blanks: "  price list
  // " becomes "price list", while "   " leaves the question in place.
  py::object query = question;
  if (PyUnicode_Check(q.ptr())) {
    py::object trimmed = q.attr(qo::py::Name("strip"))();
    if (qo::py::Truthy(trimmed)) query = trimmed;
  }
  // The count in the context is the ceiling, so the model can lower the caller's number but not
  // raise it: 50 against 10 gives 10.
  py::object top_k = BoundedTopK(obj.attr(qo::py::Name("get"))("top_k"), MappingGet(context, "top_k"));
  // Derived from the bounded count, not from the one the model wrote. A bounded top_k of 10 leads
  // to 40 candidates.
  py::object fetch_k = context.contains("fetch_k") ? py::object(context[py::str("fetch_k")]) : DerivedFetchK(top_k);
  // The key's presence decides: a min_score of null in the answer yields None even if the context
  // holds a number.
  py::object min_score = obj.contains("min_score") ? py::object(obj[py::str("min_score")]) : MappingGet(context, "min_score");
  return PlanCls()(py::arg("strategy") = strategy, py::arg("query") = query,
                   py::arg("entities") = obj.attr(qo::py::Name("get"))("entities", py::list()),
                   py::arg("concepts") = obj.attr(qo::py::Name("get"))("concepts", py::list()), py::arg("intent") = intent,
                   py::arg("temporal") = temporal, py::arg("filters") = filters, py::arg("types") = types,
                   py::arg("top_k") = top_k, py::arg("fetch_k") = fetch_k, py::arg("rerank") = true,
                   py::arg("budget") = obj.attr(qo::py::Name("get"))("budget", 2000), py::arg("min_score") = min_score);
}

// Asks the provider once and returns either the parsed plan or the rule plan. The parameters are
// owned by the coroutine frame, so question and context are still there for the fallback after the
// wait.
qo::py::Task<py::object> LlmPlan(py::object self, py::object question, py::object context) {
  double start = ::qo::telemetry::MonotonicSeconds();
  if (context.is_none() || !qo::py::Truthy(context)) context = py::dict();
  // Prompt building errors (a context JSON cannot represent) reach the caller.
  std::string system = std::string(kSystemText) + qo::py::DumpJson(context);
  std::string q = qo::py::Str(question);
  // With an empty question the prompt ends after the context, without trailing blank lines.
  std::string prompt = q.empty() ? system : system + "\n\n" + q;
  py::object log = g_globals.Get("_logger");
  const LlmState& st = state::Of<LlmState>(self);
  // Provider and debug flag are taken out of the state before the wait, so the rest of the call
  // does not read them again.
  py::object provider = st.provider;
  bool debug = qo::py::Truthy(st.debug) && !log.is_none();
  std::string reason;
  try {
    py::object call = provider.attr(qo::py::Name("complete"))(prompt, py::arg("temperature") = 0.0,
                                                               py::arg("max_tokens") = 500);
    py::object answer = co_await qo::py::Await(std::move(call));
    // Called through the Python attribute, so an override of _parse_response is honoured. It sits
    // inside the try, so its exceptions also lead to the fallback.
    py::object plan = self.attr(qo::py::Name("_parse_response"))(answer, context, question);
    if (debug) {
      qo::py::LogDebug(log, "planner_llm_completed", py::arg("question") = FirstChars(question),
                        py::arg("strategy") = plan.attr(qo::py::Name("strategy")).attr(qo::py::Name("value")),
                        py::arg("entities") = plan.attr(qo::py::Name("entities")), py::arg("concepts") = plan.attr(qo::py::Name("concepts")),
                        py::arg("latency_ms") = RoundMs(start));
    }
    co_return plan;
  } catch (py::error_already_set& e) {
    // Exceptions that are not ordinary errors leave here again and are not answered with a plan.
    qo::py::RethrowUnlessOrdinary();
    if (debug) {
      qo::py::LogWarning(log, "planner_llm_failed_fallback", py::arg("error") = qo::py::Str(e.value()),
                          py::arg("latency_ms") = RoundMs(start));
    }
    // The text is built while the exception is at hand, for example "TimeoutError: no answer", and
    // is used after the handler has ended.
    reason = qo::py::Str(py::reinterpret_borrow<py::object>(e.type()).attr(qo::py::Name("__name__"))) + ": " + qo::py::Str(e.value());
  }
  // This stands outside the try, so an error raised by the rule planner itself reaches the caller.
  co_return Degrade(self, question, context, py::str(reason));
}

// Registers both planners and their helper functions, and sets up the module globals that the
// functions above read when they run.
void Bind(py::module_& m) {
  m.doc() = "Memory search planners: by fixed rules, or by a language model with the rule planner as fallback.";
  // Ties the globals to this module object; reading them through g_globals depends on it.
  g_globals.Set(m);
  // BoundedTopK reads this name on each use. The 10 in RulePlan is a separate literal and does not
  // follow a change here.
  m.attr(qo::py::Name("_DEFAULT_TOP_K")) = 10;
  m.attr(qo::py::Name("_PLANNER_INSTRUCTION")) = kInstruction;
  qo::py::BindLoggerOnFirstLookup(m, "quarlo.memory.planner");
  py::object structured = py::none();
  // A failure to create the structured logger must not stop the import. The attribute is then
  // None, which the planners test before writing debug records.
  try {
    structured = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kLogger))("memory.planner");
  } catch (py::error_already_set&) {
    qo::py::RethrowUnlessOrdinary();
  }
  m.attr(qo::py::Name("_logger")) = structured;

  py::object rule = qo::py::MakeStateClass<RuleState, &RuleState::debug>(
      m, "MemoryRulePlanner",
      "Builds a MemoryPlan from the search context by fixed rules: no model call, no storage, the question copied "
      "as the search text. Context keys: strategy, intent, after, before, within_days, customer_name, customer_id, "
      "tenant, types, top_k, budget, min_score, fetch_k, graph_depth; other keys are ignored.");
  qo::py::DefEagerFunction(rule, "__init__", py::cpp_function([](py::object self, py::object debug) {
                     RuleState st;
                     st.debug = std::move(debug);
                     qo::py::InitState(self, std::move(st));
                   }),
                   "self, debug=False", "`debug`: write a \"planner_rule_completed\" debug record per plan.");
  state::Field(rule, "_debug", &RuleState::debug, "Whether a debug record is written per plan, as given.");
  qo::py::DefEagerFunction(rule, "plan", py::cpp_function(&RulePlan), "self, question, context=None",
                   "A new MemoryPlan for the question and the context map.");
  py::handle staticmethod = qo::py::Imported(qo::py::ImportName::kBuiltinsStaticmethod);
  // A static method, so it can be called on the class without an instance. RulePlan uses the C++
  // function directly, so overriding this attribute does not change its plans.
  rule.attr(qo::py::Name("_coerce_strategy")) = staticmethod(qo::py::MakeEagerFunction(
      py::cpp_function(&CoerceStrategy), "_coerce_strategy", "MemoryRulePlanner._coerce_strategy",
      "quarlo.memory.planner", "value", "The StrategyType of a context value; KEYWORD for anything unrecognised."));
  qo::py::DefEagerFunction(rule, "_extract_entities", py::cpp_function(&ExtractEntities), "self, question, context",
                   "The distinct customer_name and customer_id values of the context.");

  // The template arguments name the members that hold Python objects; the plain bool needs no such
  // entry.
  py::object llm = qo::py::MakeStateClass<LlmState, &LlmState::provider, &LlmState::fallback, &LlmState::debug>(
      m, "LLMPlanner",
      "Asks a language model for a memory plan written as a JSON object. Strategy, intent, types, result count and "
      "query accept only listed values; the model's filters are laid over the context. Whenever the call fails or "
      "the answer cannot be used, the rule planner's plan is returned and a warning is logged once per instance.");
  qo::py::DefEagerFunction(llm, "__init__", py::cpp_function([](py::object self, py::object provider, py::object debug) {
                     LlmState st;
                     st.provider = std::move(provider);
                     // The class is looked up in the module when a planner is made, so a replaced
                     // MemoryRulePlanner is used. This line must stay before the move below, which
                     // empties `debug`.
                     st.fallback = g_globals.Get("MemoryRulePlanner")(py::arg("debug") = debug);
                     st.debug = std::move(debug);
                     qo::py::InitState(self, std::move(st));
                   }),
                   "self, provider, debug=False", "`provider`: an LLMProvider whose complete returns text.");
  state::Field(llm, "_provider", &LlmState::provider, "The provider asked for each plan.");
  state::Field(llm, "_fallback", &LlmState::fallback, "The rule planner whose plan a failed answer falls back to.");
  state::Field(llm, "_debug", &LlmState::debug, "Whether debug records are written, as given.");
  state::Field(llm, "_degradation_reported", &LlmState::degradation_reported,
               "Whether the first fallback has been reported.");
  // Registered as asynchronous because the body waits for the provider; the rule planner's plan is
  // an ordinary call.
  qo::py::DefAsync(llm, "plan", &LlmPlan, "self, question, context=None",
                   "The model's plan for the question and context, or the rule planner's when the answer is unusable.");
  qo::py::DefEagerFunction(llm, "_parse_response", py::cpp_function(&ParseResponse), "self, response, context, question=''",
                   "The plan of a model answer, or the fallback plan.");
  // Offered to Python callers, while the code above calls the C++ function directly and does not
  // see an override.
  qo::py::DefEagerFunction(llm, "_degrade", py::cpp_function(&Degrade), "self, question, context, reason",
                   "The rule planner's plan; warns on the instance's first fallback.");
  // Exposed at module level because it needs no planner; the underscore name stays out of
  // `__all__`.
  qo::py::DefEagerFunction(m, "_bounded_top_k", py::cpp_function(&BoundedTopK), "model_value, caller_ceiling",
                   "The model's result count bounded by the caller's ceiling.");
  m.attr(qo::py::Name("__all__")) = py::make_tuple("LLMPlanner", "MemoryRulePlanner");
}

}  // namespace qo::mod::memory::planner

namespace qo::modules {
void BindMemoryPlanner(pybind11::module_& m) { qo::mod::memory::planner::Bind(m); }
}  // namespace qo::modules
