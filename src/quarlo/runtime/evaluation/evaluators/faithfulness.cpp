// quarlo.runtime.evaluation.evaluators.faithfulness: FaithfulnessEvaluator, an LLM judge of how well
// an answer is supported by the retrieved passages.
#include "quarlo/runtime/evaluation/evaluators/judge.hpp"

namespace qo::mod::runtime::evaluation::evaluators::faithfulness {
namespace {

// The values are positional and must keep the order of JudgeSpec's fields. The true makes
// EvaluateTask read the response's answer and require it to be non-empty; the question may then
// stay empty, and {question} is filled with empty text. FillPrompt gives every placeholder other
// than {question} and {context} the answer, so a new placeholder in this text needs a branch
// there. Literal braces cannot be used in the prompt, as they would be read as a placeholder.
const judge::JudgeSpec kSpec = {
    "faithfulness", true,
    "You are a strict faithfulness judge for a RAG system. Rate how well the answer is supported by the provided "
    "context on a scale from 0.0 (fully hallucinated) to 1.0 (fully grounded). Only reward claims present in the "
    "context.\n\nQuestion: {question}\n\nContext:\n{context}\n\nAnswer: {answer}\n\nRespond with ONLY a score in the "
    "format: score=X.XX",
    "LLM-judge faithfulness verdict: ", "faithfulness judge failed for execution %s; emitting no score",
    "faithfulness judge reply had no parsable score for execution %s; emitting no score (reply: %r)"};

}  // namespace
}  // namespace qo::mod::runtime::evaluation::evaluators::faithfulness

namespace qo::modules {

void BindRuntimeEvaluationEvaluatorsFaithfulness(py::module_& m) {
  namespace faithfulness = qo::mod::runtime::evaluation::evaluators::faithfulness;
  m.doc() = "FaithfulnessEvaluator: an LLM judge of how well an answer is supported by the retrieved passages.";
  // The 0 differs from the context relevance judge's 1, so each judge has its own instantiation of
  // BindJudge. The spec's address is kept for later calls.
  qo::mod::runtime::evaluation::evaluators::judge::BindJudge<0>(
      m, "FaithfulnessEvaluator",
      "Asks the provider how well the response_context's answer is supported by the knowledge_context's passages\n"
      "(the \"content\" of each knowledge result) for the question in metadata[\"question\"] (or the objective's\n"
      "description), and returns one \"faithfulness\" score with the parsed grade.",
      &faithfulness::kSpec);
}

}  // namespace qo::modules
