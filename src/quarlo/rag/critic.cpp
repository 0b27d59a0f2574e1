// quarlo.rag.critic: the groundedness critic: packs a question, an answer and its chunks into an
// evaluation context and asks the faithfulness judge for a score; no verdict is an absent score.
//
// Concurrency: event loop thread, GIL held; suspends only on the evaluator.
#include "bridge/names.hpp"
#include "quarlo/rag/retrieval_flow.hpp"

namespace qo::mod::rag::critic {

namespace py = pybind11;
using qo::py::ImportName;
using qo::py::Imported;

namespace {

// Turns one question, answer and chunk list into a single evaluator call and reduces the reply to
// one score. The evaluator is built once, at construction, and reused by each Score call. Score
// first rules out inputs with nothing to judge, then builds the context, awaits the evaluator and
// reads the first entry of what comes back.
struct Critic {
  py::object evaluator;
};

qo::py::Task<py::object> Score(py::object self, py::object query, py::object answer, py::object chunks) {
  // Only a str of length zero counts as empty: a blank answer such as " " still goes to the
  // evaluator.
  bool empty_answer = PyUnicode_Check(answer.ptr()) && PyUnicode_GET_LENGTH(answer.ptr()) == 0;
  if (empty_answer || !qo::py::Truthy(chunks)) co_return py::none();
  py::list results;
  // Each chunk becomes a mapping with its content alone; its other members do not reach the
  // evaluator.
  for (py::handle chunk : chunks) {
    py::dict entry;
    entry["content"] = retrieval_flow::ContentOf(chunk);
    results.append(entry);
  }
  py::dict metadata;
  metadata["question"] = query;
  // Built before the try block, so an error in making the context propagates rather than becoming
  // None.
  py::object context = Imported(ImportName::kEvaluationContext)(
      py::arg("execution_id") = retrieval_flow::ShortId("grounding_"),
      py::arg("response_context") = Imported(ImportName::kEvaluationResponseContext)(py::arg("response_content") = answer),
      py::arg("knowledge_context") = Imported(ImportName::kEvaluationKnowledgeContext)(py::arg("knowledge_results") = results),
      py::arg("metadata") = metadata);
  // An owned reference, which keeps the evaluator alive across the suspension below.
  py::object evaluator = qo::py::Self<Critic>(self).evaluator;
  py::object scores;
  bool failed = false;
  try {
    py::object pending = evaluator.attr("evaluate")(context);
    scores = co_await qo::py::Await(std::move(pending));
  } catch (py::error_already_set& e) {
    // Ordinary evaluator errors become an absent score without a log entry; the others pass
    // through to the caller.
    if (!qo::py::IsOrdinary(e)) throw;
    failed = true;
  }
  // The truth test is on the returned collection, not on the score, so a first entry scoring 0.0
  // is returned as 0.0.
  if (failed || !qo::py::Truthy(scores)) co_return py::none();
  // Entries after the first are ignored. This read lies outside the try block, so a result that
  // cannot be indexed or has no score raises.
  co_return qo::py::Attr(scores[py::int_(0)], "score");
}

void Bind(py::module_& m) {
  m.doc() = "The RAG groundedness critic: GroundednessCritic.";
  py::class_<Critic> cls(m, "GroundednessCritic",
                         "Scores how well an answer is supported by its chunks through the faithfulness judge.",
                         qo::py::GcMembers<Critic, &Critic::evaluator>());
  cls.def(py::init([](py::object provider) {
    return Critic{Imported(ImportName::kEvaluationFaithfulnessEvaluator)(provider)};
  }));
  qo::py::PythonInit(cls, "provider", "Builds the faithfulness evaluator over `provider` (the judge's chat model).");
  cls.def_property_readonly("_evaluator", [](Critic& c) { return c.evaluator; });
  qo::py::DefAsync(cls, "score", qo::py::MakeFast("score", &Score), "self, query: str, answer: str, chunks: list[Any]",
                   "The judge's score from 0.0 to 1.0, or None when no verdict came back (empty answer or chunks,\n"
                   "an evaluator error, an empty result). None never stands for 0.0.");
  m.attr("__all__") = py::list(py::make_tuple("GroundednessCritic"));
}

}  // namespace

}  // namespace qo::mod::rag::critic

namespace qo::modules {
void BindRagCritic(pybind11::module_& m) { qo::mod::rag::critic::Bind(m); }
}  // namespace qo::modules
