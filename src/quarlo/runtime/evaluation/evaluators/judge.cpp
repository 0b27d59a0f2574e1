/*
 * Grades a run by asking an LLM provider, with one coroutine serving both judges and a JudgeSpec
 * supplying what differs. BindJudgeMembers puts the properties and evaluate on the class; each
 * evaluate call starts EvaluateTask, which gathers the inputs, fills the prompt, awaits the
 * provider and parses the reply. Missing inputs, ordinary provider failures and unreadable replies
 * end in an empty list, so a judge that cannot decide adds no score instead of a low one. Errors
 * while reading the context are not caught and reach the caller.
 */
#include "quarlo/runtime/evaluation/evaluators/judge.hpp"

#include <memory>
#include <string>
#include <string_view>

#include "bridge/lazy_names.hpp"
#include "lib/evaluation/judge_score.hpp"
#include "quarlo/runtime/evaluation/evaluators/evaluator_scores.hpp"
#include "quarlo/runtime/evaluation/evaluators/llm_judge.hpp"

namespace qo::mod::runtime::evaluation::evaluators::judge {

namespace {

// Replies longer than this (in code points) are parsed off the event loop.
constexpr Py_ssize_t kInlineParseLimit = 1 << 16;

// Steal takes over the new reference that PyUnicode_Concat returns.
py::object Concat(py::handle a, py::handle b) {
  return qo::py::Steal(PyUnicode_Concat(a.ptr(), b.ptr()));
}

// The template with each placeholder replaced in one pass: text put in for one placeholder is never
// searched for another.
py::object FillPrompt(const char* prompt, py::handle question, py::handle context, py::handle answer) {
  py::list parts;
  std::string_view rest(prompt);
  while (!rest.empty()) {
    // For "Question: {question}" open is 10 and close is 19, so the key is the 8 characters from
    // 11 and the next pass starts at 20. Each opening brace in the prompt must have a closing one
    // after it.
    std::size_t open = rest.find('{');
    if (open == std::string_view::npos) {
      parts.append(py::str(rest.data(), rest.size()));
      break;
    }
    std::size_t close = rest.find('}', open);
    parts.append(py::str(rest.data(), open));
    std::string_view key = rest.substr(open + 1, close - open - 1);
    if (key == "question") {
      parts.append(py::str(question));
    } else if (key == "context") {
      parts.append(py::str(context));
    } else {
      // Any other key is filled with the answer, not only {answer}.
      parts.append(py::str(answer));
    }
    rest.remove_prefix(close + 1);
  }
  return qo::py::Steal(PyUnicode_Join(py::str("").ptr(), parts.ptr()));
}

// str(mapping.get(key, "")).
py::object TextAt(py::handle mapping, const char* key) {
  static py::handle empty = py::str("").release();
  py::object value = qo::py::Attr(mapping, "get")(py::str(key), empty);
  return py::str(value);
}

// The Python objects are taken by value so the coroutine owns them while it is suspended. The spec
// is a bare pointer and must outlive the task.
qo::py::Task<py::object> EvaluateTask(const JudgeSpec* spec, py::object logger, py::object provider,
                                      py::object context) {
  py::list none;
  py::object answer = py::str("");
  if (spec->faithfulness) {
    py::object response = qo::py::Attr(context, "response_context");
    // Without a response there is nothing to judge, so the task ends before the provider is
    // called.
    if (response.is_none()) co_return none;
    answer = qo::py::Attr(response, "response_content");
  }
  py::object knowledge = qo::py::Attr(context, "knowledge_context");
  if (knowledge.is_none()) co_return none;
  py::list passages;
  for (py::handle entry : py::iter(qo::py::Attr(knowledge, "knowledge_results"))) {
    py::object text = TextAt(entry, "content");
    // Passages without text are dropped, so a knowledge context holding only empty ones counts as
    // having none.
    if (PyUnicode_GET_LENGTH(text.ptr()) > 0) passages.append(text);
  }
  py::object question = TextAt(qo::py::Attr(context, "metadata"), "question");
  // The objective's description stands in only when the metadata gives no question text.
  if (PyUnicode_GET_LENGTH(question.ptr()) == 0) {
    py::object objective = qo::py::Attr(context, "objective");
    if (!objective.is_none()) question = qo::py::Attr(objective, "description");
  }
  if (spec->faithfulness) {
    if (!qo::py::Truthy(answer) || passages.empty()) co_return none;
  } else {
    if (!qo::py::Truthy(question) || passages.empty()) co_return none;
  }
  // The separator line keeps passages apart in the prompt, so "a" and "b" are joined as a, a line
  // of three dashes, then b.
  py::object passage_text = qo::py::Steal(PyUnicode_Join(py::str("\n---\n").ptr(), passages.ptr()));
  py::object prompt = FillPrompt(spec->prompt, question, passage_text, answer);

  // Read before the provider call, so both warnings can name the run.
  py::object execution_id = qo::py::Attr(context, "execution_id");
  py::object reply;
  bool failed = false;
  try {
    // The lookup and the call sit inside the try along with the await, so a provider that raises
    // before returning an awaitable is handled like one that fails later.
    py::object complete = qo::py::Attr(provider, "complete");
    py::object pending = complete(prompt, py::arg("temperature") = 0.0, py::arg("max_tokens") = 1024);
    py::object r = co_await qo::py::Await(std::move(pending));
    reply = std::move(r);
  } catch (...) {
    // Whatever this call rethrows leaves the task; only when it returns is the error turned into a
    // logged failure.
    qo::py::RethrowUnlessOrdinary();
    failed = true;
  }
  if (failed) {
    qo::py::LogWarning(logger, spec->failed_warning, execution_id);
    co_return none;
  }
  // A reply of unusual length is parsed on a worker thread, so the loop is not held while it is read.
  std::optional<double> score;
  if (PyUnicode_Check(reply.ptr()) && PyUnicode_GET_LENGTH(reply.ptr()) > kInlineParseLimit) {
    // The code points are copied out first, so the job works on a plain string it shares ownership
    // of and does not read the Python object from the worker thread.
    auto text = std::make_shared<const std::u32string>(llm_judge::CodePoints(reply));
    auto job = [text] { return qo::evaluation::ParseJudgeScore(*text); };
    std::optional<double> parsed = co_await qo::py::ToThread(job);
    score = parsed;
  } else {
    score = llm_judge::ParseReply(reply);
  }
  py::object stripped = reply.attr("strip")();
  // The excerpt is at most 200 code points of the stripped reply. It goes into both the warning
  // and the score's reasoning, while parsing above used the full reply.
  py::object excerpt = qo::py::Steal(PyUnicode_Substring(stripped.ptr(), 0, 200));
  // Tests whether a grade was parsed, not its value, so a grade of 0.0 still gives a score.
  if (!score) {
    qo::py::LogWarning(logger, spec->unreadable_warning, execution_id, excerpt);
    co_return none;
  }
  py::list out;
  out.append(scores::NewScore(spec->name, *score, 1.0, *score, 0.7, Concat(py::str(spec->reasoning_prefix), excerpt)));
  co_return out;
}

}  // namespace

// The state function finds the provider for a given instance; the lambdas keep it and the spec
// pointer for as long as the class uses them.
void BindJudgeMembers(py::module_& m, py::handle cls, const JudgeSpec* spec, StateFn state) {
  m.attr("_PROMPT") = py::str(spec->prompt);
  // The module's logger, taken by name when a judgement logs (the logging module loads then).
  const std::string logger_name = py::cast<std::string>(m.attr("__name__"));
  qo::py::BindLoggerOnFirstLookup(m, logger_name.c_str());
  py::str name_text(spec->name);
  qo::py::DefPlainProperty(
      cls, "name", [name_text](py::handle) { return py::object(name_text); }, "The judge's fixed name.");
  // Looked up once at binding; the getter copies them into a new list, so a caller changing its
  // list does not affect later reads.
  std::vector<py::object> members = scores::Types({"RESPONSE", "KNOWLEDGE_QUALITY"});
  qo::py::DefPlainProperty(
      cls, "supported_types",
      [members](py::handle) {
        py::list out;
        for (const py::object& member : members) out.append(member);
        return py::object(out);
      },
      "[EvaluationType.RESPONSE, EvaluationType.KNOWLEDGE_QUALITY]; a new list on every read.");
  qo::py::DefPlainProperty(
      cls, "_provider", [state](py::handle self) { return state(self).provider; }, "The provider the judge calls.");
  qo::py::DefAsync(
      cls, "evaluate",
      qo::py::MakeFast("evaluate",
                       [spec, logger_name, state](py::handle self, py::handle context) {
                         // The logger, provider and context are passed as owned references,
                         // because the handles received here may not outlive the first suspension.
                         return EvaluateTask(spec, py::reinterpret_borrow<py::object>(qo::py::HostLogger(logger_name)),
                                             state(self).provider,
                                             py::reinterpret_borrow<py::object>(context));
                       }),
      "self, context",
      "Asks the provider for a grade and returns one EvaluationScore, or an empty list for a missing input,\n"
      "a failed provider call or an unreadable reply (the last two logged as warnings).");
}

}  // namespace qo::mod::runtime::evaluation::evaluators::judge
