// quarlo.rag.agentic: agentic retrieval: plan the question, widen it into a query set (sub-queries
// and expander variants), retrieve every query from every planned provider at once, fuse all
// (query, provider) lists by reciprocal rank, post-process, grade, and while the grade is
// insufficient retrieve one corrective query written from the grader's reason.
//
// Concurrency: event loop thread, GIL held. The fan-out is the only concurrent work: all per-query
// retrievals of one fan-out, and inside each all provider calls, run together (asyncio.gather) with
// failures collected; results are combined in query and plan order, never completion order.
#include <algorithm>
#include <climits>
#include <vector>

#include "bridge/owned_items.hpp"
#include "bridge/lazy_names.hpp"
#include "bridge/names.hpp"
#include "quarlo/rag/retrieval_flow.hpp"

namespace qo::mod::rag::agentic {

namespace py = pybind11;
using qo::py::ImportName;
using qo::py::Imported;
using qo::py::Task;

namespace {

constexpr const char* kLogger = "quarlo.rag.agentic";

// The constructor of this record is reached from Run through the import table, so a result is
// built as the Python class AgenticRetrievalResult. Run fills the trace with "planner",
// "iterations" and "queries", in that order.
struct AgenticResult {
  py::object candidates, trace;
};

// Each field holds a Python object, the two counts included, and is listed again in the GcMembers
// of Bind. A field added here needs its entry there too, so that the collector can see a cycle
// through it.
struct Agentic {
  py::object runtime, registry, fusion, post, planner, expanders, grader, rewriter, max_queries, max_iterations;
};


const Agentic& Self(py::handle self) { return qo::py::Self<Agentic>(self); }

py::object NewGrade(double score, bool sufficient, const char* reason) {
  return qo::py::Imported(qo::py::ImportName::kRagGradeResult)(score, sufficient, reason);
}

// Entries are stripped, empty ones dropped, and duplicates found by the lower-cased text, with the
// first spelling kept: a base of "Cats ", "cats" and "dogs" gives "Cats" and "dogs". Expanders are
// awaited one after another, in entry and then expander order, so the result is the same from run
// to run when their answers are.
Task<py::object> BuildQuerySet(py::object self, py::object base) {
  const Agentic& a = Self(self);
  py::object expanders = a.expanders;
  // A negative count becomes 0, because a slice ending at -1 would drop the last query instead of
  // giving an empty list.
  Py_ssize_t cap = std::max<Py_ssize_t>(0, retrieval_flow::CountArg(a.max_queries, "max_queries"));
  py::list ordered;
  py::set seen;
  auto add = [&](py::handle text) {
    py::object stripped = retrieval_flow::Strip(text);
    if (!qo::py::Truthy(stripped)) return;
    py::object key = retrieval_flow::Lower(stripped);
    if (seen.contains(key)) return;
    qo::py::SetAdd(seen, key);
    ordered.append(stripped);
  };
  for (py::handle entry : base) add(entry);
  // This second pass starts after every base entry is in the list, so variants come behind all of
  // them. The expanders get the raw base entries, neither stripped nor deduplicated.
  for (py::handle entry : base) {
    for (py::handle expander : expanders) {
      py::object variants;
      bool failed = false;
      try {
        py::object expanding = expander.attr("expand")(entry);
        variants = co_await qo::py::Await(std::move(expanding));
      } catch (py::error_already_set& e) {
        // An error that is not ordinary goes on to the caller; any other costs only this
        // expander's variants for this entry.
        if (!qo::py::IsOrdinary(e)) throw;
        qo::py::LogWarning(kLogger, qo::py::ExcInfo{e.value()}, "expander failed; skipping");
        failed = true;
      }
      if (failed) continue;
      for (py::handle variant : variants) add(variant);
    }
  }
  // The cap cuts the end of the list, so variants go before base entries: with 3 base entries, 12
  // variants and a cap of 12, the 3 entries and the first 9 variants stay. The expanders have all
  // run by then, whatever the cap.
  co_return ordered[py::slice(0, cap, 1)];
}

// The text stands as both the original and the rewritten query of a fresh plan with the search
// intent, so the planner is not asked again for each query. The runtime then chooses the providers
// for that plan.
Task<py::object> RetrieveOne(py::object self, py::object query_text, py::object policy, py::object tenant) {
  const Agentic& a = Self(self);
  py::object runtime = a.runtime, registry = a.registry;
  py::object plan =
      Imported(ImportName::kQueryPlan)(py::arg("original") = query_text, py::arg("rewritten") = query_text,
                                       py::arg("intent") = Imported(ImportName::kIntentTypeSEARCH));
  py::object choosing = runtime.attr("retrieval")(plan, policy);
  py::object exec_plan = co_await qo::py::Await(std::move(choosing));
  // The tenant is put on the plan before its providers are read, since the providers passed on
  // below come from the plan this call returns.
  exec_plan = Imported(ImportName::kWithTenant)(exec_plan, tenant);
  co_return co_await retrieval_flow::RetrieveProviders(registry, qo::py::Attr(exec_plan, "providers"), kLogger, query_text);
}

// The result maps "query::provider" to that provider's candidates, one flat dict for all queries,
// which is the form FusePost takes.
Task<py::object> FanOut(py::object self, py::object queries, py::object policy, py::object tenant) {
  std::vector<py::object> pending;
  py::list texts;
  for (py::handle q : queries) {
    // The texts and the pending retrievals grow in step, so index i names the same query in both
    // and in the gathered results.
    texts.append(q);
    pending.push_back(RetrieveOne(self, py::reinterpret_borrow<py::object>(q), policy, tenant).ToPython());
  }
  py::dict out;
  if (pending.empty()) co_return out;
  // With failures collected, one failing query does not end the gather early, and the results come
  // back in the order of the pending list.
  py::object results = co_await qo::py::Gather(pending, true);
  for (size_t i = 0; i < pending.size(); ++i) {
    py::object text = texts[i];
    py::object result = results[py::int_(i)];
    if (PyExceptionInstance_Check(result.ptr())) {
      // A failure that may not be skipped is raised here, after all the retrievals have finished,
      // and the lists gathered so far are dropped with it.
      if (!retrieval_flow::SkippableOutcome(result)) qo::py::ThrowException(result);
      qo::py::LogWarning(kLogger, qo::py::ExcInfo{result}, "fan-out retrieval failed for query %r; skipping", text);
      continue;
    }
    for (py::handle entry : result.attr("items")()) {
      // The query "cats" answered by provider "web" is stored under "cats::web". The query text in
      // the key keeps apart the lists one provider gives for different queries; an equal key
      // replaces the earlier list.
      out[py::str(text) + py::str("::") + py::str(entry[py::int_(0)])] = entry[py::int_(1)];
    }
  }
  co_return out;
}

// When nothing was retrieved, the answer is an empty list and neither the fusion nor the
// post-processing is called.
Task<py::object> FusePost(py::object self, py::object by_key, py::object top_k, py::object query) {
  if (!qo::py::Truthy(by_key)) co_return py::list();
  const Agentic& a = Self(self);
  co_return co_await retrieval_flow::FuseThenPost(a.fusion, a.post, by_key, py::str("rrf"), top_k, query);
}

// Without a grader, or when it raises an ordinary error, the grade is a sufficient 1.0 whose
// reason tells the two cases apart. A broken grader therefore ends the corrections in Run instead
// of failing the retrieval.
Task<py::object> GradeWith(py::object self, py::object query, py::object processed) {
  py::object grader = Self(self).grader;
  if (grader.is_none()) co_return NewGrade(1.0, true, "no_grader");
  try {
    py::object grading = grader.attr("grade")(query, processed);
    py::object grade = co_await qo::py::Await(std::move(grading));
    co_return grade;
  } catch (py::error_already_set& e) {
    if (!qo::py::IsOrdinary(e)) throw;
    qo::py::LogWarning(kLogger, qo::py::ExcInfo{e.value()}, "relevance grader raised; treating as sufficient");
  }
  co_return NewGrade(1.0, true, "grader_error");
}

py::dict GradeEntry(py::handle grade, py::object corrective) {
  py::dict entry;
  // The first grading has no corrective query, and its entry leaves the key out rather than
  // holding None.
  if (!corrective.is_none()) entry["corrective"] = corrective;
  entry["score"] = qo::py::Attr(grade, "score");
  entry["sufficient"] = qo::py::Attr(grade, "sufficient");
  entry["reason"] = qo::py::Attr(grade, "reason");
  return entry;
}

// Retrieval, fusion and grading run once for the whole query set, then once more for each
// corrective query. Fusion, grading and rewriting get the caller's query each time, not the
// planner's rewritten one or an earlier corrective.
Task<py::object> Run(py::object self, py::object query, py::object top_k, py::object policy, py::object tenant) {
  const Agentic& a = Self(self);
  py::object planner = a.planner, rewriter = a.rewriter, grader = a.grader, max_iterations = a.max_iterations;
  py::object planning = planner.attr("plan")(query);
  py::object plan = co_await qo::py::Await(std::move(planning));
  py::object sub_queries = qo::py::Attr(plan, "sub_queries");
  py::list base;
  // Missing or empty sub-queries fall back to the plan's rewritten query, so the base has at least
  // one entry.
  if (qo::py::Truthy(sub_queries)) {
    for (py::handle q : sub_queries) base.append(q);
  } else {
    base.append(qo::py::Attr(plan, "rewritten"));
  }
  py::object query_set = co_await BuildQuerySet(self, base);
  py::object by_key = co_await FanOut(self, query_set, policy, tenant);
  py::object processed = co_await FusePost(self, by_key, top_k, query);
  py::object grade = co_await GradeWith(self, query, processed);
  py::dict trace;
  py::object metadata = qo::py::Attr(plan, "metadata");
  trace["planner"] = metadata.attr("get")("planner");
  py::list iterations;
  iterations.append(GradeEntry(grade, py::none()));
  // The trace holds this same list, so the entries appended in the loop show up in it.
  trace["iterations"] = iterations;
  long long done = 0;
  // The count of finished corrections is compared as a Python value with the limit: with
  // max_iterations 1, 0 < 1 allows one correction and 1 < 1 stops, giving at most two gradings. A
  // limit of 0 or less allows none.
  while (!grader.is_none() && !rewriter.is_none() && !qo::py::Truthy(qo::py::Attr(grade, "sufficient")) &&
         py::int_(done) < max_iterations) {
    py::object rewriting = rewriter.attr("rewrite")(query, py::arg("feedback") = qo::py::Attr(grade, "reason"));
    py::object corrective = co_await qo::py::Await(std::move(rewriting));
    // An empty rewrite ends the loop with the last candidates and grade kept, and adds no entry to
    // the trace.
    if (corrective.is_none() || !qo::py::Truthy(corrective)) break;
    py::list one;
    one.append(corrective);
    py::object extra = co_await FanOut(self, one, policy, tenant);
    // The corrective lists join the earlier ones, so the next fusion ranks all the evidence found
    // so far. A corrective equal to an earlier query replaces that query's lists instead of
    // counting them twice.
    by_key.attr("update")(extra);
    processed = co_await FusePost(self, by_key, top_k, query);
    grade = co_await GradeWith(self, query, processed);
    ++done;
    iterations.append(GradeEntry(grade, corrective));
  }
  // The keys are read after the loop, so those of the corrective queries are included.
  trace["queries"] = py::list(by_key.attr("keys")());
  co_return qo::py::Imported(qo::py::ImportName::kRagAgenticRetrievalResult)(processed, trace);
}

void Bind(py::module_& m) {
  m.doc() = "Agentic retrieval: AgenticRetrieval and AgenticRetrievalResult.";
  qo::py::BindLoggerOnFirstLookup(m, kLogger);
  qo::py::Record<AgenticResult> result(m, "AgenticRetrievalResult",
                                       "The final candidates of agentic retrieval and the trace of what it did.");
  // The trace has a new dict as its default, so results made without one do not share it.
  result.field("candidates", &AgenticResult::candidates).field("trace", &AgenticResult::trace, qo::py::kNewDict);
  py::class_<Agentic> cls(m, "AgenticRetrieval",
                          "Retrieval that plans, widens the query into a query set, fans it out to every planned "
                          "provider, fuses by reciprocal rank, grades, and corrects itself with rewritten queries.",
                          qo::py::GcMembers<Agentic, &Agentic::runtime, &Agentic::registry, &Agentic::fusion,
                                                     &Agentic::post, &Agentic::planner, &Agentic::expanders,
                                                     &Agentic::grader, &Agentic::rewriter, &Agentic::max_queries,
                                                     &Agentic::max_iterations>());
  cls.def(py::init([](py::object runtime, py::object registry, py::object fusion, py::object post, py::object planner,
                      py::object expanders, py::object grader, py::object rewriter, py::object max_queries,
                      py::object max_iterations) {
    py::list copied;
    // Negative counts pass: BuildQuerySet turns a negative max_queries into 0, and a negative
    // max_iterations fails the loop test in Run at once.
    qo::py::CheckCount(max_queries, "max_queries", LLONG_MIN, true);
    qo::py::CheckCount(max_iterations, "max_iterations", LLONG_MIN, true);
    // The copy keeps later changes to the caller's sequence out of this object; None gives an
    // empty list.
    if (!expanders.is_none()) {
      for (py::handle x : expanders) copied.append(x);
    }
    return Agentic{runtime, registry, fusion, post, planner, copied, grader, rewriter, max_queries, max_iterations};
  }));
  qo::py::PythonInit(cls,
                     "*, runtime, registry, fusion, post, planner, expanders=(), grader=None, rewriter=None, "
                     "max_queries=12, max_iterations=1",
                     "Keeps the collaborators (the expanders copied into a list); checks nothing but a NaN count "
                     "(ValueError).");
  cls.def_property_readonly("_runtime", [](Agentic& a) { return a.runtime; });
  cls.def_property_readonly("_registry", [](Agentic& a) { return a.registry; });
  cls.def_property_readonly("_fusion", [](Agentic& a) { return a.fusion; });
  cls.def_property_readonly("_post", [](Agentic& a) { return a.post; });
  cls.def_property_readonly("_planner", [](Agentic& a) { return a.planner; });
  cls.def_property_readonly("_expanders", [](Agentic& a) { return a.expanders; });
  cls.def_property_readonly("_grader", [](Agentic& a) { return a.grader; });
  cls.def_property_readonly("_rewriter", [](Agentic& a) { return a.rewriter; });
  cls.def_property_readonly("_max_queries", [](Agentic& a) { return a.max_queries; });
  cls.def_property_readonly("_max_iterations", [](Agentic& a) { return a.max_iterations; });
  qo::py::DefAsync(cls, "run", qo::py::MakeFast("run", &Run),
                   "self, query: str, top_k: int = 5, policy: Any = None, *, tenant: str | None = None",
                   "The final candidates with a trace of the planner, every grading and the retrieval keys\n"
                   "(query '::' provider id).");
  // Run calls the C++ functions behind this and the following methods directly, so replacing one
  // of them on a Python subclass does not change what run does.
  qo::py::DefAsync(cls, "_build_query_set", qo::py::MakeFast("_build_query_set", &BuildQuerySet), "self, base",
                   "The distinct base entries, then expander variants, capped at max_queries.");
  qo::py::DefAsync(cls, "_fan_out", qo::py::MakeFast("_fan_out", &FanOut), "self, queries, policy, tenant=None",
                   "Every query retrieved at once: 'query::provider' -> candidates.");
  qo::py::DefAsync(cls, "_retrieve_one", qo::py::MakeFast("_retrieve_one", &RetrieveOne),
                   "self, query_text, policy, tenant=None", "One query planned and fanned out: provider -> candidates.");
  qo::py::DefAsync(cls, "_fuse_post", qo::py::MakeFast("_fuse_post", &FusePost), "self, by_key, top_k, query",
                   "Reciprocal-rank fusion of every list, then post-processing.");
  qo::py::DefAsync(cls, "_grade", qo::py::MakeFast("_grade", &GradeWith), "self, query, processed",
                   "The grader's grade, or the fallback grades 'no_grader' and 'grader_error'.");
  m.attr("__all__") = py::list(py::make_tuple("AgenticRetrieval", "AgenticRetrievalResult"));
}

}  // namespace

}  // namespace qo::mod::rag::agentic

namespace qo::modules {
void BindRagAgentic(pybind11::module_& m) { qo::mod::rag::agentic::Bind(m); }
}  // namespace qo::modules
