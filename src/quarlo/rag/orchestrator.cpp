// quarlo.rag.orchestrator: RAGOrchestrator, which turns a question into an answer grounded in
// retrieved context: plan, fan out to the planned providers concurrently (optionally through the
// result cache), fuse, post-process, build the prompt, generate, and pass the answer through the
// grounding gate. Also the streaming path and the answer record RAGResult.
//
// Concurrency: event loop thread, GIL held. The provider fan-out of one plan is the only concurrent
// work: the provider calls run together (asyncio.gather) with their failures collected, each bounded
// by its plan's timeout. The orchestrator keeps no state between calls and takes no lock.
#include <climits>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "bridge/async_close.hpp"
#include "bridge/lazy_names.hpp"
#include "bridge/names.hpp"
#include "quarlo/rag/grounding.hpp"
#include "quarlo/rag/retrieval_flow.hpp"
#include "quarlo/rag/streaming.hpp"

namespace qo::mod::rag::orchestrator {

namespace py = pybind11;
namespace gr = qo::mod::rag::grounding;
using qo::py::ImportName;
using qo::py::Imported;
using qo::py::Task;

namespace {

// The name under which skipped providers, a failed agentic run and a failed memory provider are
// logged; Bind also registers it as this module's logger.
constexpr const char* kLogger = "quarlo.rag.orchestrator";
// Query appends this to the policy's refusal marker, so the leading colon joins the two and the
// refusal text starts with the marker itself.
constexpr const char* kNoContext = ": no retrieved context cleared the relevance threshold for this query.";

// What Query returns on each of its exits. `sources` is the processed candidate list the prompt
// was built from, also when the gate replaces the answer by a refusal; it is an empty list only
// when nothing was retrieved under a grounding policy.
struct RAGResult {
  py::object answer, sources, metadata, grounding;
};

// The collaborators, set once by the constructor. An optional one that was not given is held as
// Python None, so the methods test with is_none(). `critic` and `rewriter` are built there and
// stay None without a grounding policy. A new Python member must also be added to the GcMembers
// list in Bind, or the garbage collector cannot see cycles that pass through it.
struct Orchestrator {
  py::object runtime, registry, post, fusion, prompt, model, provider, cache, grounding, critic, rewriter,
      memory_provider, agentic;
};


// The reference points into the Python instance and is valid only while that instance lives. The
// coroutines therefore take `self` by value, which keeps it alive across suspensions, and copy the
// members they use later into locals.
const Orchestrator& Self(py::handle self) { return qo::py::Self<Orchestrator>(self); }


}  // namespace

// The concurrent fan-out of one retrieval plan: provider id -> candidates, in plan order, failed and
// unresolvable providers left out (logged).
Task<py::object> RetrievePlan(py::object self, py::object plan) {
  co_return co_await retrieval_flow::RetrieveProviders(Self(self).registry, qo::py::Attr(plan, "providers"), kLogger,
                                                py::object());
}

// Turns the per-provider mapping into one processed list. Without a fusion collaborator the post
// pipeline receives the mapping itself and does the merging; with one, the candidates are fused by
// the plan's strategy first and then post-processed.
Task<py::object> FuseAndPost(py::object self, py::object mapping, py::object exec_plan, py::object top_k,
                             py::object query) {
  const Orchestrator& o = Self(self);
  py::object fusion = o.fusion, post = o.post;
  if (fusion.is_none()) {
    py::object processing = post.attr("process")(mapping, py::arg("top_k") = top_k, py::arg("query") = query);
    co_return co_await qo::py::Await(std::move(processing));
  }
  py::object strategy = qo::py::AttrOr(exec_plan, "fusion", py::none());
  // A plan with no `fusion` attribute, with None or with an empty value all end up with "rrf", so
  // FuseThenPost gets a non-empty strategy.
  if (strategy.is_none() || !qo::py::Truthy(strategy)) strategy = py::str("rrf");
  co_return co_await retrieval_flow::FuseThenPost(fusion, post, mapping, strategy, top_k, query);
}

namespace {

// The scoped execution plan of a query: plan, retrieval plan, tenant.
Task<py::object> PlanFor(py::object self, py::object query, py::object policy, py::object tenant) {
  // Two awaited steps, each fed by the one before: the query plan is the input of the retrieval
  // choice. The tenant is applied last, to the finished execution plan, so every caller gets a
  // plan that is already scoped and retrieval needs no separate tenant argument.
  py::object runtime = Self(self).runtime;
  py::object planning = runtime.attr("plan")(query);
  py::object query_plan = co_await qo::py::Await(std::move(planning));
  py::object choosing = runtime.attr("retrieval")(query_plan, policy);
  py::object exec_plan = co_await qo::py::Await(std::move(choosing));
  co_return Imported(ImportName::kWithTenant)(exec_plan, tenant);
}

// The provider set of an execution plan as the result cache's `policy_hash`: the JSON text of
// [[provider id, top_k, budget], ...] in plan order. A call with a policy or an explicit budget is
// keyed by it, so it is never served the entry of another provider set; a call with neither passes
// none, and its key is the plain (query, top_k, tenant) key.
py::object ProviderSetKey(py::handle exec_plan) {
  py::list providers;
  for (py::handle entry : qo::py::Attr(exec_plan, "providers").attr("items")()) {
    py::handle provider_plan = entry[py::int_(1)];
    // A provider plan that lacks top_k or budget contributes None in that place. One provider "kb"
    // with top_k 5 and no budget gives the entry ["kb", 5, null]. Order counts: the same providers
    // planned in another order give another key.
    providers.append(py::make_tuple(entry[py::int_(0)], qo::py::AttrOr(provider_plan, "top_k", py::none()),
                                    qo::py::AttrOr(provider_plan, "budget", py::none())));
  }
  qo::py::JsonOptions options;
  // Ids or budgets that JSON has no form for are written as their string, so an unusual value does
  // not make the key, and with it the retrieval, fail.
  options.unrepresentable = qo::py::Unrepresentable::kUseStr;
  return py::str(qo::py::DumpJson(providers, options));
}

// The per-provider mapping of an execution plan, through the cache when there is one.
Task<py::object> MappingFor(py::object self, py::object query, py::object exec_plan, py::object top_k,
                            py::object tenant, bool keyed_by_providers) {
  // What goes through the cache is the raw mapping from before fusion. Fusion and post-processing
  // run again on each call, also when the mapping came from the cache.
  py::object cache = Self(self).cache;
  if (cache.is_none()) co_return co_await RetrievePlan(self, exec_plan);
  // The function the cache can call to do the retrieval. It captures `self` and the plan by value
  // and so owns references to both, which keeps it valid even if it is called after this frame has
  // ended. It takes no arguments: tenant and budgets are already part of the plan.
  py::object fn = py::cpp_function([self, exec_plan]() { return RetrievePlan(self, exec_plan); });
  py::dict options;
  // top_k goes to the cache alone; the retrieval function works from the plan's own per-provider
  // limits.
  options["top_k"] = top_k;
  if (keyed_by_providers) options["policy_hash"] = ProviderSetKey(exec_plan);
  // The tenant keyword is left out, not passed as None, when there is no tenant.
  if (!tenant.is_none()) options["tenant"] = tenant;
  py::object reading = cache.attr("get_or_retrieve")(query, fn, **options);
  co_return co_await qo::py::Await(std::move(reading));
}

}  // namespace

// The base path shared by Query and by the agentic fallback. It returns both stages because
// callers need both: the mapping's keys become `providers_used`, and the processed list feeds the
// prompt.
Task<py::object> PlanAndRetrieve(py::object self, py::object query, py::object top_k, py::object policy,
                                 py::object tenant) {
  py::object exec_plan = co_await PlanFor(self, query, policy, tenant);
  py::object mapping = co_await MappingFor(self, query, exec_plan, top_k, tenant, !policy.is_none());
  py::object processed = co_await FuseAndPost(self, mapping, exec_plan, top_k, query);
  co_return py::make_tuple(mapping, processed);
}

namespace {

// Retrieval without generation, rewriting or the agentic path. It differs from PlanAndRetrieve in
// the budget step and in returning only the processed list.
Task<py::object> Retrieve(py::object self, py::object query, py::object top_k, py::object policy, py::object tenant,
                          py::object budget) {
  py::object exec_plan = co_await PlanFor(self, query, policy, tenant);
  // None and 0 both mean that no budget was given. With budget=0 the plan's own budget is used
  // and, without a policy, the plain cache key; with budget=500 the 500 replaces the plan's budget
  // and the provider set joins the key even without a policy.
  bool given = !budget.is_none() && !qo::py::Equal(budget, py::int_(0));
  py::object chosen = given ? budget : qo::py::Attr(exec_plan, "budget");
  // This has to come before MappingFor, since both the retrieval and the cache key read the
  // budgets from the plan's provider entries.
  exec_plan = Imported(ImportName::kWithBudget)(exec_plan, chosen);
  py::object mapping = co_await MappingFor(self, query, exec_plan, top_k, tenant, given || !policy.is_none());
  co_return co_await FuseAndPost(self, mapping, exec_plan, top_k, query);
}

// Runs the agentic retriever and falls back to PlanAndRetrieve when it fails. Both routes give the
// same triple, so callers need not know which one ran, except that the trace is None after a
// fallback.
Task<py::object> AgenticOrBase(py::object self, py::object query, py::object top_k, py::object policy,
                               py::object tenant) {
  py::object agentic = Self(self).agentic;
  // A precondition, not a fallback case: Query and Stream test for the agentic collaborator before
  // they call this, so only a direct call can reach the error.
  if (agentic.is_none()) qo::py::RaiseBuiltin(PyExc_AssertionError, "agentic retrieval is not configured");
  try {
    // The tenant keyword is passed only when there is one, so a `run` that does not accept it
    // still works for calls without a tenant.
    py::object running = tenant.is_none() ? agentic.attr("run")(query, top_k, policy)
                                          : agentic.attr("run")(query, top_k, policy, py::arg("tenant") = tenant);
    py::object result = co_await qo::py::Await(std::move(running));
    // Read inside the try, so a result without `candidates` or `trace` leads to the base path just
    // as a failed run does.
    py::object candidates = qo::py::Attr(result, "candidates");
    py::dict mapping;
    // The agentic candidates count as already processed and skip FuseAndPost. The mapping exists
    // to keep the triple's shape; its single key makes `providers_used` read ["_agentic"].
    mapping["_agentic"] = candidates;
    co_return py::make_tuple(mapping, candidates, qo::py::Attr(result, "trace"));
  } catch (py::error_already_set& e) {
    if (!qo::py::IsOrdinary(e)) throw;
    qo::py::LogWarning(kLogger, qo::py::ExcInfo{e.value()}, "agentic retrieval failed; falling back to base path");
  }
  // Placed after the handler because C++ does not allow co_await inside a catch block. It is
  // reached only when the agentic run failed, since success has already returned.
  py::object base = co_await PlanAndRetrieve(self, query, top_k, policy, tenant);
  co_return py::make_tuple(base[py::int_(0)], base[py::int_(1)], py::none());
}

// Memories are optional input to the prompt, so an ordinary failure costs only the memories and
// not the answer. The result is a list in every case, empty without a provider.
Task<py::object> FetchMemories(py::object self, py::object query) {
  py::object provider = Self(self).memory_provider;
  py::list out;
  if (provider.is_none()) co_return out;
  try {
    py::object fetching = provider(query);
    py::object found = co_await qo::py::Await(std::move(fetching));
    if (!found.is_none() && qo::py::Truthy(found)) {
      for (py::handle item : found) out.append(item);
    }
  } catch (py::error_already_set& e) {
    if (!qo::py::IsOrdinary(e)) throw;
    qo::py::LogWarning(kLogger, qo::py::ExcInfo{e.value()}, "memory provider failed; answering without memories");
    // The error may come halfway through iterating the result. A new list drops the items already
    // appended, so the prompt gets all of the memories or none.
    out = py::list();
  }
  co_return out;
}

py::object GenerationTemperature(py::handle self) {
  py::object policy = Self(self).grounding;
  if (policy.is_none()) return py::none();
  return qo::py::Attr(policy, "generation_temperature");
}

// For None the result is an empty dict, which lets callers update their metadata with it
// unconditionally and add nothing outside agentic runs.
py::dict AgenticMeta(py::handle trace) {
  py::dict out;
  if (!trace.is_none()) out["agentic"] = trace;
  return out;
}

// Builds the model request. An empty `temperature` and Python None are different here: Query
// passes GenerationTemperature, so without a policy the request is given temperature=None
// explicitly, while Stream passes std::nullopt and the keyword is left out.
py::object NewRequest(py::object request_id, py::object prompt, bool messages, std::optional<py::object> temperature) {
  py::dict kwargs;
  kwargs["request_id"] = request_id;
  kwargs["input"] = prompt;
  // With `messages` the prompt goes in twice, as `input` and as a single user message. Only the
  // non-streaming branch of Stream asks for the `input` form alone.
  if (messages) {
    py::list list;
    list.append(Imported(ImportName::kChatMessage)(py::arg("role") = Imported(ImportName::kMessageRoleUSER),
                                                    py::arg("content") = prompt));
    kwargs["messages"] = list;
  }
  if (temperature) kwargs["temperature"] = *temperature;
  return Imported(ImportName::kModelRequest)(**kwargs);
}

// Accepts response objects of different kinds: a `text` attribute is returned as it is, and a
// response without one, such as a plain string, is converted with str().
py::object AnswerText(py::handle response) {
  if (qo::py::HasAttr(response, "text")) return qo::py::Attr(response, "text");
  return py::str(response);
}

// Wraps all processed candidates as the chunks of one document. Query adds memories to the
// returned context afterwards; Stream uses it unchanged.
py::object PromptContext(py::handle query, py::handle processed) {
  py::dict document;
  document["chunks"] = processed;
  py::list documents;
  documents.append(document);
  py::object knowledge = Imported(ImportName::kContextKnowledgeContext)(py::arg("documents") = documents);
  return Imported(ImportName::kContextAIContext)(py::arg("user_input") = query, py::arg("knowledge") = knowledge);
}

// Checks an answer in the order refusal, citations, faithfulness, and regenerates it until it
// passes or the policy's limit is reached. It needs a grounding policy, because it reads the
// policy and calls the critic, which is None without one. It returns the final answer with its
// report.
Task<py::object> ApplyGate(py::object self, py::object query, py::object base_prompt, py::object answer,
                           py::object chunks) {
  const Orchestrator& o = Self(self);
  py::object policy = o.grounding, critic = o.critic, model = o.model, provider = o.provider;
  py::object marker = qo::py::Attr(policy, "refusal_marker");
  // Fixed for the whole loop, because retries reuse the same chunks; citations of every attempt
  // are checked against this count.
  py::int_ count(py::len(chunks));
  long long regenerations = 0;
  while (true) {
    py::int_ done(regenerations);
    // Tested first, so a refusal by the model ends the loop without a citation check, a critic
    // call or a retry. `grounded` is None because there is no claim to judge. This also holds for
    // a regenerated answer.
    if (gr::IsRefusal(answer, marker)) {
      co_return py::make_tuple(answer, gr::NewReport(py::none(), true, done, py::none(), py::none(), "model_refusal"));
    }
    // Both `check` and `faithfulness` start as None in each round, so the feedback and the final
    // report describe the latest answer and not an earlier one.
    py::object check = py::none();
    bool citation_ok;
    if (qo::py::Truthy(qo::py::Attr(policy, "require_citations"))) {
      check = gr::CheckCitations(answer, count);
      citation_ok = gr::CheckOk(check);
    } else {
      // When citations are not required, an answer only has to contain something other than
      // whitespace to reach the critic.
      citation_ok = qo::py::Truthy(retrieval_flow::Strip(answer));
    }
    py::object faithfulness = py::none();
    // The critic is called only for answers that pass the first check. If that check fails,
    // `faithfulness` stays None and the round goes straight to the retry decision.
    if (citation_ok) {
      py::object scoring = critic.attr("score")(query, answer, chunks);
      py::object score = co_await qo::py::Await(std::move(scoring));
      // No score means that no verdict is possible, so the current answer is returned unchanged
      // with `grounded` None. Regenerating would not help here.
      if (score.is_none()) {
        co_return py::make_tuple(answer,
                                 gr::NewReport(py::none(), false, done, py::none(), py::none(), "judge_unavailable"));
      }
      faithfulness = score;
      // Reaching the threshold is enough: with a threshold of 0.8, a score of exactly 0.8 passes.
      if (score >= qo::py::Attr(policy, "faithfulness_threshold")) {
        co_return py::make_tuple(answer, gr::NewReport(py::bool_(true), false, done, score, py::none(), "grounded"));
      }
    }
    // Counts regenerations, not attempts. With max_regenerations 2 the first answer and two
    // retries can fail; at done = 2 the loop ends, the text says "after 3 attempt(s)" and the
    // report's `attempts` is 2. With 0 the first failure is final.
    if (done >= qo::py::Attr(policy, "max_regenerations")) {
      py::object refusal = py::str(marker) + py::str(": the answer could not be grounded in the retrieved context after ") +
                           py::str(py::int_(regenerations + 1)) + py::str(" attempt(s).");
      // `check` is None when the policy does not require citations; the report then gets an empty
      // list.
      py::object invalid = check.is_none() ? py::object(py::list()) : qo::py::Attr(check, "invalid");
      co_return py::make_tuple(refusal,
                               gr::NewReport(py::bool_(false), true, done, faithfulness, invalid, "max_regenerations"));
    }
    ++regenerations;
    py::object feedback = gr::BuildRetryFeedback(check, faithfulness, policy, count);
    // Built from the original prompt each time, so feedback does not pile up: the model sees only
    // the remarks on its latest answer.
    py::object retry_prompt = base_prompt + py::str("\n\n") + feedback;
    py::object request = NewRequest(retrieval_flow::ShortId("rag_retry_"), retry_prompt, true, GenerationTemperature(self));
    py::object executing = model.attr("execute")(request, py::arg("provider") = provider);
    py::object response = co_await qo::py::Await(std::move(executing));
    answer = AnswerText(response);
  }
}

// The full path from question to RAGResult. There are three exits: a refusal without a model call
// when a policy is set and nothing was retrieved, the plain answer without a policy, and the gated
// answer with one.
Task<py::object> Query(py::object self, py::object query, py::object top_k, py::object policy, py::object tenant) {
  const Orchestrator& o = Self(self);
  py::object grounding = o.grounding, rewriter = o.rewriter, prompt_runtime = o.prompt, model = o.model,
             provider = o.provider;
  bool agentic = !o.agentic.is_none();
  py::list rewrites;
  py::object trace = py::none(), mapping, processed;
  if (agentic) {
    py::object triple = co_await AgenticOrBase(self, query, top_k, policy, tenant);
    mapping = triple[py::int_(0)];
    processed = triple[py::int_(1)];
    trace = triple[py::int_(2)];
  } else {
    py::object current = query;
    while (true) {
      py::object pair = co_await PlanAndRetrieve(self, current, top_k, policy, tenant);
      mapping = pair[py::int_(0)];
      processed = pair[py::int_(1)];
      // Without a grounding policy one retrieval is enough, even an empty one, and generation goes
      // on without context. Rewriting is for policy runs that found nothing.
      if (qo::py::Truthy(processed) || grounding.is_none()) break;
      // The limit counts rewrites, so max_query_rewrites 2 allows three retrievals: the original
      // query and two rewritten ones.
      if (py::int_(py::len(rewrites)) >= qo::py::Attr(grounding, "max_query_rewrites")) break;
      py::object rewritten = py::none();
      if (!rewriter.is_none()) {
        py::object rewriting = rewriter.attr("rewrite")(current);
        rewritten = co_await qo::py::Await(std::move(rewriting));
      }
      // Either there is no rewriter or it had nothing to offer. The last, empty retrieval stands
      // and leads to the refusal below.
      if (rewritten.is_none()) break;
      rewrites.append(rewritten);
      // The next round retrieves with, and if needed rewrites, the latest wording. `query` keeps
      // the original, which the prompt, the gate and the metadata use.
      current = rewritten;
    }
  }
  py::handle result_cls = qo::py::Imported(qo::py::ImportName::kRagOrchestratorRAGResult);
  if (!grounding.is_none() && !qo::py::Truthy(processed)) {
    // Rewrites happen only on the base path, so an agentic run that finds nothing reports
    // "no_context".
    const char* reason = py::len(rewrites) > 0 ? "no_context_after_rewrite" : "no_context";
    py::object report = gr::NewReport(py::bool_(false), true, py::int_(0), py::none(), py::none(), reason);
    py::dict metadata;
    metadata["query"] = query;
    metadata["providers_used"] = py::list();
    metadata["query_rewrites"] = rewrites;
    metadata["grounding"] = gr::ReportToDict(report);
    metadata.attr("update")(AgenticMeta(trace));
    py::object answer = py::str(qo::py::Attr(grounding, "refusal_marker")) + py::str(kNoContext);
    co_return result_cls(answer, py::list(), metadata, report);
  }
  py::object context = PromptContext(query, processed);
  py::object memories = co_await FetchMemories(self, query);
  // The entries are set only when there are memories; otherwise the context keeps its own default.
  if (qo::py::Truthy(memories)) qo::py::Attr(context, "memory").attr("entries") = memories;
  py::object building = prompt_runtime.attr("execute")(context);
  py::object bundle = co_await qo::py::Await(std::move(building));
  py::object final_prompt = qo::py::Attr(bundle, "final_prompt");
  py::object request = NewRequest(retrieval_flow::ShortId("rag_"), final_prompt, true, GenerationTemperature(self));
  py::object executing = model.attr("execute")(request, py::arg("provider") = provider);
  py::object response = co_await qo::py::Await(std::move(executing));
  py::object answer = AnswerText(response);
  py::dict metadata;
  metadata["query"] = query;
  // The providers that are in the mapping, not all that were planned, since the fan-out leaves out
  // the failed ones.
  metadata["providers_used"] = py::list(mapping.attr("keys")());
  if (grounding.is_none()) {
    metadata.attr("update")(AgenticMeta(trace));
    co_return result_cls(answer, processed, metadata, py::none());
  }
  // The prompt just used becomes the base for retries, so a regenerated answer sees the same
  // context and memories plus the feedback.
  py::object gated = co_await ApplyGate(self, query, final_prompt, answer, processed);
  py::object report = gated[py::int_(1)];
  metadata["query_rewrites"] = rewrites;
  metadata["grounding"] = gr::ReportToDict(report);
  metadata.attr("update")(AgenticMeta(trace));
  co_return result_cls(gated[py::int_(0)], processed, metadata, report);
}

// The metadata of the finished chunk. The text has already been handed out by then, so the
// grounding part is only a summary: `grounded` is the outcome of the citation check alone, and no
// critic is called and nothing is regenerated.
py::dict FinalMetadata(py::handle query, py::handle mapping, py::handle grounding, py::handle answer,
                       py::handle processed, py::handle trace) {
  py::dict metadata;
  metadata["query"] = query;
  metadata["providers_used"] = py::list(mapping.attr("keys")());
  if (!grounding.is_none()) {
    py::object check = gr::CheckCitations(answer, py::int_(py::len(processed)));
    py::dict summary;
    summary["grounded"] = py::bool_(gr::CheckOk(check));
    summary["has_citation"] = qo::py::Attr(check, "has_citation");
    summary["invalid_citations"] = qo::py::Attr(check, "invalid");
    summary["refused"] = py::bool_(gr::IsRefusal(answer, qo::py::Attr(grounding, "refusal_marker")));
    metadata["grounding"] = summary;
  }
  metadata.attr("update")(AgenticMeta(trace));
  return metadata;
}

py::object Chunk(py::object content, py::object delta, bool finished, py::object sources, py::object metadata) {
  return qo::py::NewInstance(qo::mod::rag::streaming::RAGStreamChunk{std::move(content), std::move(delta),
                                                                      py::bool_(finished), std::move(sources),
                                                                      std::move(metadata)});
}

// The streaming path: plan, retrieve, build the prompt, then pass on the model's pieces. The
// `grounding` argument decides on the summary; the orchestrator's own policy is not read here, and
// there are no query rewrites and no memories. The planned branch calls RetrievePlan directly,
// without the cache, while an agentic fallback goes through PlanAndRetrieve and may use it.
qo::py::AsyncGenerator<> Stream(py::object self, py::object query, py::object top_k, py::object policy,
                                py::object grounding, py::object tenant) {
  const Orchestrator& o = Self(self);
  py::object prompt_runtime = o.prompt, model = o.model, provider = o.provider;
  py::object trace = py::none(), mapping, processed;
  if (!o.agentic.is_none()) {
    py::object triple = co_await AgenticOrBase(self, query, top_k, policy, tenant);
    mapping = triple[py::int_(0)];
    processed = triple[py::int_(1)];
    trace = triple[py::int_(2)];
  } else {
    py::object exec_plan = co_await PlanFor(self, query, policy, tenant);
    mapping = co_await RetrievePlan(self, exec_plan);
    processed = co_await FuseAndPost(self, mapping, exec_plan, top_k, query);
  }
  py::object building = prompt_runtime.attr("execute")(PromptContext(query, processed));
  py::object bundle = co_await qo::py::Await(std::move(building));
  py::object prompt_text = qo::py::Attr(bundle, "final_prompt");
  py::object request_id = retrieval_flow::ShortId("rag_");
  if (qo::py::HasAttr(model, "stream")) {
    py::object request = NewRequest(request_id, prompt_text, true, std::nullopt);
    // A consumer that closes the stream early unwinds this frame: the model's stream is closed with it.
    qo::py::AsyncIteration source(model.attr("stream")(request, py::arg("provider") = provider));
    py::object accumulated = py::str("");
    while (true) {
      std::optional<py::object> item = co_await source.Next();
      if (!item) break;
      // A model may stream plain strings or objects with a `delta`. Items that give no text, such
      // as an object without `delta`, are skipped below and produce no chunk.
      py::object piece = PyUnicode_Check(item->ptr()) ? *item : qo::py::AttrOr(*item, "delta", py::none());
      if (piece.is_none() || !qo::py::Truthy(piece)) continue;
      // `content` is cumulative and `delta` is the new part: the pieces "Hel" and "lo" give the
      // contents "Hel" and "Hello".
      accumulated = accumulated + piece;
      co_yield Chunk(accumulated, piece, false, processed, py::dict());
    }
    // Sent even when the model produced no text, so a stream that runs to its end closes with a
    // finished chunk. Its delta is empty, so a consumer that joins the deltas does not get any
    // text twice.
    co_yield Chunk(accumulated, py::str(""), true, processed,
                   FinalMetadata(query, mapping, grounding, accumulated, processed, trace));
    co_return;
  }
  // For a model without `stream`: one ordinary call whose whole text comes as a single finished
  // chunk. The text is in `content`, and `delta` is empty.
  py::object request = NewRequest(request_id, prompt_text, false, std::nullopt);
  py::object executing = model.attr("execute")(request, py::arg("provider") = provider);
  py::object response = co_await qo::py::Await(std::move(executing));
  py::object text = AnswerText(response);
  co_yield Chunk(text, py::str(""), true, processed, FinalMetadata(query, mapping, grounding, text, processed, trace));
}

void Bind(py::module_& m) {
  m.doc() = "The RAG orchestrator: RAGOrchestrator and its answer record RAGResult.";
  qo::py::BindLoggerOnFirstLookup(m, kLogger);
  qo::py::ImportModule("quarlo.rag.streaming");  // binds RAGStreamChunk, which stream() hands out
  qo::py::Record<RAGResult> result(m, "RAGResult",
                                   "The orchestrator's answer: the answer text, the context sources, metadata on the "
                                   "run and the grounding report (None without a grounding policy).");
  // Only `answer` has no default. The list and dict defaults are made anew for each record, so two
  // results do not share a mutable value.
  result.field("answer", &RAGResult::answer)
      .field("sources", &RAGResult::sources, qo::py::kNewList)
      .field("metadata", &RAGResult::metadata, qo::py::kNewDict)
      .field("grounding", &RAGResult::grounding, qo::py::kNone);

  py::class_<Orchestrator> cls(m, "RAGOrchestrator",
                               "Retrieval-augmented generation: plans a question, retrieves from the planned "
                               "providers concurrently, fuses and post-processes the candidates, generates an answer "
                               "and checks its grounding. Collaborators: `runtime`, a RAGPlanningRuntime (query and "
                               "retrieval planners); `registry`, a RetrievalRegistry of retrieval providers (e.g. "
                               "KnowledgeRetrieverAdapter); `post`, a PostRetrievalPipeline; `prompt`, a "
                               "PromptRuntime; `model`, a ModelRuntime with a registered model; `provider`, the "
                               "LLMProvider the model runtime calls.",
                               qo::py::GcMembers<Orchestrator, &Orchestrator::runtime, &Orchestrator::registry,
                                                               &Orchestrator::post, &Orchestrator::fusion,
                                                               &Orchestrator::prompt, &Orchestrator::model,
                                                               &Orchestrator::provider, &Orchestrator::cache,
                                                               &Orchestrator::grounding, &Orchestrator::critic,
                                                               &Orchestrator::rewriter, &Orchestrator::memory_provider,
                                                               &Orchestrator::agentic>());
  // The parameters follow the signature text given to PythonInit below, not the member order of
  // the struct: `fusion` and `agentic` come last. A change in one place needs the same change in
  // the other.
  cls.def(py::init([](py::object runtime, py::object registry, py::object post, py::object prompt, py::object model,
                      py::object provider, py::object cache, py::object grounding, py::object critic,
                      py::object memory_provider, py::object fusion, py::object agentic) {
    Orchestrator o;
    o.runtime = runtime;
    o.registry = registry;
    o.post = post;
    o.fusion = fusion;
    o.prompt = prompt;
    o.model = model;
    o.provider = provider;
    o.cache = cache;
    o.grounding = grounding;
    // Without a grounding policy a `critic` argument is not kept, and both members stay None.
    o.critic = py::none();
    o.rewriter = py::none();
    if (!grounding.is_none()) {
      o.critic = Imported(ImportName::kRagGroundednessCritic)(critic.is_none() ? provider : critic);
      // With max_query_rewrites 0 or without a provider no rewriter is built, and Query stops
      // after its first empty retrieval.
      if (qo::py::Attr(grounding, "max_query_rewrites") > py::int_(0) && !provider.is_none()) {
        o.rewriter = Imported(ImportName::kRagQueryRewriter)(model, provider);
      }
    }
    o.memory_provider = memory_provider;
    o.agentic = agentic;
    return o;
  }));
  qo::py::PythonInit(cls,
                     "runtime, registry, post, prompt, model, provider, cache=None, grounding=None, critic=None, "
                     "memory_provider=None, fusion=None, agentic=None",
                     "Keeps every collaborator; with a grounding policy it builds the groundedness critic (over "
                     "`critic`, else `provider`) and, when the policy allows query rewrites and a provider is given, "
                     "the query rewriter.");
  // Read-only views of the members for Python. `_critic` and `_rewriter` show the objects built by
  // the constructor, not the arguments passed in.
  cls.def_property_readonly("_runtime", [](Orchestrator& o) { return o.runtime; });
  cls.def_property_readonly("_registry", [](Orchestrator& o) { return o.registry; });
  cls.def_property_readonly("_post", [](Orchestrator& o) { return o.post; });
  cls.def_property_readonly("_fusion", [](Orchestrator& o) { return o.fusion; });
  cls.def_property_readonly("_prompt", [](Orchestrator& o) { return o.prompt; });
  cls.def_property_readonly("_model", [](Orchestrator& o) { return o.model; });
  cls.def_property_readonly("_provider", [](Orchestrator& o) { return o.provider; });
  cls.def_property_readonly("_cache", [](Orchestrator& o) { return o.cache; });
  cls.def_property_readonly("_grounding", [](Orchestrator& o) { return o.grounding; });
  cls.def_property_readonly("_critic", [](Orchestrator& o) { return o.critic; });
  cls.def_property_readonly("_rewriter", [](Orchestrator& o) { return o.rewriter; });
  cls.def_property_readonly("_memory_provider", [](Orchestrator& o) { return o.memory_provider; });
  cls.def_property_readonly("_agentic", [](Orchestrator& o) { return o.agentic; });

  qo::py::DefAsync(cls, "query", qo::py::MakeFast("query", &Query),
                   "self, query: str, top_k: int = 5, policy: SourceSelectionPolicy | None = None, *, "
                   "tenant: str | None = None",
                   "A RAGResult: retrieval (agentic, or planned fan-out retried with rewritten queries while nothing\n"
                   "is found), a refusal without context under a grounding policy, else one generation through the\n"
                   "model runtime passed through the grounding gate. Through the cache, a call with a policy has the\n"
                   "entry of its planned providers, never one of another provider set.");
  qo::py::DefAsync(cls, "retrieve", qo::py::MakeFast("retrieve", &Retrieve),
                   "self, query: str, top_k: int = 5, policy: SourceSelectionPolicy | None = None, *, "
                   "tenant: str | None = None, budget: int | None = None",
                   "The processed candidates of the planned fan-out, without generation; `budget` (or the plan's\n"
                   "own) is pushed down to every provider plan. Through the cache, a call with a policy or a budget\n"
                   "has the entry of its planned providers, never one of another provider set.");
  // A plain function that returns an asynchronous iterator, so callers iterate over it and do not
  // await the call.
  qo::py::DefFunction(
      cls, "stream",
      [](py::object self, py::object query, py::object top_k, py::object policy, py::object grounding,
         py::object tenant) {
        // The generator body runs only when the first chunk is requested, so a bad top_k would
        // otherwise surface there, away from the call that passed it. The lower bound LLONG_MIN
        // means that negative values are not turned away here.
        qo::py::CheckCount(top_k, "top_k", LLONG_MIN, true);  // at the call, as the awaited reads refuse it
        return Stream(std::move(self), std::move(query), std::move(top_k), std::move(policy), std::move(grounding),
                      std::move(tenant))
            .ToPython("RAGOrchestrator.stream");
      },
      "self, query: str, top_k: int = 5, policy: SourceSelectionPolicy | None = None, "
      "grounding: GroundingPolicy | None = None, *, tenant: str | None = None",
      "An asynchronous iterator of RAGStreamChunk: one chunk per piece of the model's answer, then a finished\n"
      "chunk with the metadata (and a citation summary when `grounding` is given). Nothing runs until the\n"
      "first chunk is asked for; closing the stream early releases the model's stream.");
  qo::py::DefAsync(cls, "_retrieve", qo::py::MakeFast("_retrieve", &RetrievePlan), "self, plan",
                   "The fan-out of one execution plan: provider id -> candidates.");
  qo::py::DefAsync(cls, "_plan_and_retrieve", qo::py::MakeFast("_plan_and_retrieve", &PlanAndRetrieve),
                   "self, query, top_k, policy, tenant=None", "(per-provider mapping, processed list).");
  qo::py::DefAsync(cls, "_fuse_and_post", qo::py::MakeFast("_fuse_and_post", &FuseAndPost),
                   "self, candidates_by_provider, exec_plan, top_k, query", "The processed list.");
  qo::py::DefAsync(cls, "_agentic_or_base", qo::py::MakeFast("_agentic_or_base", &AgenticOrBase),
                   "self, query, top_k, policy, tenant=None",
                   "(mapping, processed list, agentic trace or None), falling back to the base path.");
  qo::py::DefAsync(cls, "_apply_gate", qo::py::MakeFast("_apply_gate", &ApplyGate),
                   "self, query, base_prompt, answer, chunks", "(final answer, GroundingReport).");
  qo::py::DefAsync(cls, "_fetch_memories", qo::py::MakeFast("_fetch_memories", &FetchMemories), "self, query",
                   "The memory provider's memories for the query ([] on failure, logged).");
  qo::py::DefFunction(cls, "_generation_temperature", [](py::handle self) { return GenerationTemperature(self); },
                      "self", "The grounding policy's generation temperature, None without a policy.");
  qo::py::DefFunction(m, "_agentic_meta", [](py::handle trace) { return AgenticMeta(trace); }, "trace",
                      "{} for None, else {'agentic': trace}.");
  m.attr("__all__") = py::list(py::make_tuple("RAGOrchestrator", "RAGResult"));
}

}  // namespace

}  // namespace qo::mod::rag::orchestrator

namespace qo::modules {
void BindRagOrchestrator(pybind11::module_& m) { qo::mod::rag::orchestrator::Bind(m); }
}  // namespace qo::modules
