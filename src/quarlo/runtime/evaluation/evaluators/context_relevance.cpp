// quarlo.runtime.evaluation.evaluators.context_relevance: ContextRelevanceEvaluator, an LLM judge of
// how relevant the retrieved passages are to the question.
#include "quarlo/runtime/evaluation/evaluators/judge.hpp"

namespace qo::mod::runtime::evaluation::evaluators::context_relevance {
namespace {

// The values are positional and must keep the order of JudgeSpec's fields. The false makes
// EvaluateTask ignore the response and require a non-empty question, which is why the prompt has
// no {answer} placeholder. The first warning is logged with the execution id alone, the second
// with the id and the reply excerpt, so their format specifiers must stay in that number and
// order.
const judge::JudgeSpec kSpec = {
    "context_relevance", false,
    "You are a retrieval relevance judge for a RAG system. Rate how relevant the retrieved context is to the "
    "question on a scale from 0.0 (completely off-topic) to 1.0 (directly answers the question).\n\nQuestion: "
    "{question}\n\nContext:\n{context}\n\nRespond with ONLY a score in the format: score=X.XX",
    "LLM-judge context relevance verdict: ", "context relevance judge failed for execution %s; emitting no score",
    "context relevance judge reply had no parsable score for execution %s; emitting no score (reply: %r)"};

}  // namespace
}  // namespace qo::mod::runtime::evaluation::evaluators::context_relevance

namespace qo::modules {

void BindRuntimeEvaluationEvaluatorsContextRelevance(py::module_& m) {
  namespace context_relevance = qo::mod::runtime::evaluation::evaluators::context_relevance;
  m.doc() = "ContextRelevanceEvaluator: an LLM judge of how relevant the retrieved passages are to the question.";
  // The spec is passed by address and read again at every evaluation, so it must outlive the bound
  // class; kSpec has static storage for that.
  qo::mod::runtime::evaluation::evaluators::judge::BindJudge<1>(
      m, "ContextRelevanceEvaluator",
      "Asks the provider how relevant the knowledge_context's passages (the \"content\" of each knowledge result)\n"
      "are to the question in metadata[\"question\"] (or the objective's description), and returns one\n"
      "\"context_relevance\" score with the parsed grade.",
      &context_relevance::kSpec);
}

}  // namespace qo::modules
