// quarlo.memory.reranker.llm: LLMReranker, a chat model's 0.0-1.0 relevance judgement of each hit,
// one request at a time, read by a tolerant parser; a hit that cannot be judged scores 0.0.
#include <algorithm>
#include <string>

#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"
#include "bridge/lazy_names.hpp"
#include "bridge/names.hpp"
#include "quarlo/memory/reranker/hit_order.hpp"
#include "quarlo/memory/state.hpp"
#include "quarlo/memory/strategy/ranking.hpp"
#include "quarlo/module_globals.hpp"

namespace qo::mod::memory::reranker::llm {

namespace py = pybind11;
namespace hit_order = ::qo::mod::memory::reranker::hit_order;
namespace ranking = ::qo::mod::memory::strategy::ranking;

namespace {

// The provider given to the constructor.
struct LLMRerankerState {
  py::object provider;
};

::qo::mod::module_globals::ModuleGlobals g_globals;  // _SCORE_PATTERN and logger, read when used

// The two patterns in this module match only numbers from 0 to 1, so the clamp takes effect when
// _SCORE_PATTERN has been replaced by a wider one.
double Clamp(double v) { return std::max(0.0, std::min(1.0, v)); }

// Tries the labelled pattern first, then a bare decimal. "Score: 0.85" gives 0.85 by the first and
// "about .7" gives 0.7 by the second; "score=1" has no decimal point, matches neither and gives
// 0.0.
double ParseScore(py::object response) {
  if (!PyUnicode_Check(response.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "the model's reply must be str, got " + qo::py::TypeName(response));
  }
  py::object match = g_globals.Get("_SCORE_PATTERN").attr("search")(response);
  // own number: the reply's digits, parsed
  if (!match.is_none()) return Clamp(PyFloat_AS_DOUBLE(py::float_(match.attr("group")(1)).ptr()));
  // A bare number anywhere in the reply, when no labelled score is found.
  py::handle fallback = qo::py::Once([&] {
    return py::object(qo::py::Imported(qo::py::ImportName::kReCompile)("0?\\.\\d+|1\\.0+"));
  });
  match = fallback.attr("search")(response);
  // own number: the reply's digits, parsed
  if (!match.is_none()) return Clamp(PyFloat_AS_DOUBLE(py::float_(match.attr("group")(0)).ptr()));
  return 0.0;
}

// Joins the pieces by plain concatenation, so braces or percent signs in the query or memory are
// not taken as formatting. PyUnicode_Concat accepts str only.
py::object Prompt(py::handle query, py::handle result) {
  py::object content = result.attr("entry").attr("content");
  py::str head(
      "You are a relevance scoring system. Rate how relevant the following memory is to the query on a scale "
      "from 0.0 to 1.0.\n\nQuery: ");
  py::object prompt = head;
  auto concat = [&prompt](py::handle piece) {
    prompt = qo::py::Steal(PyUnicode_Concat(prompt.ptr(), piece.ptr()));
  };
  concat(query);
  concat(py::str("\n\nMemory: "));
  concat(content);
  concat(py::str("\n\nRespond with ONLY a score in the format: score=X.XX"));
  return prompt;
}

qo::py::Task<double> ScoreEntry(py::object self, py::object query, py::object result) {
  // Built outside the try: a hit without an entry or content raises to the caller instead of
  // scoring 0.0.
  py::object prompt = Prompt(query, result);
  double score = 0.0;
  bool failed = false;
  // Covers the call, the wait and the parsing, so a provider error and a reply that is not str end
  // in the same 0.0. A str reply with no matching number is no failure here: ParseScore returns
  // 0.0 and no warning is logged.
  try {
    py::object pending =
        ::qo::mod::memory::state::Of<LLMRerankerState>(self).provider.attr("complete")(prompt, py::arg("temperature") = 0.0, py::arg("max_tokens") = 1024);
    py::object reply = co_await qo::py::MaybeAwait(std::move(pending));
    score = ParseScore(reply);
  } catch (py::error_already_set& e) {
    // Errors that IsOrdinary rejects are passed on, which also ends a rerank in progress.
    if (!qo::py::IsOrdinary(e)) throw;
    failed = true;
  }
  // Logging waits until the handler has ended, so the caught exception is already released when
  // Python code runs for the id and the logger.
  if (failed) {
    py::object id = result.attr("entry").attr("id");
    qo::py::LogWarning(g_globals.Get("logger"), "LLM scoring failed for entry %s, defaulting to 0.0", id);
  }
  co_return score;
}

// Wraps the double in a Python float for callers of _score_entry. Rerank awaits ScoreEntry
// directly, so overriding _score_entry in Python does not change what rerank does.
qo::py::Task<py::object> ScoreEntryPy(py::object self, py::object query, py::object result) {
  auto task = ScoreEntry(std::move(self), std::move(query), std::move(result));
  double score = co_await std::move(task);
  co_return py::float_(score);
}

qo::py::Task<py::object> Rerank(py::object self, py::object query, py::object results) {
  if (!PyList_Check(results.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "results must be a list of RetrievalResult, got " + qo::py::TypeName(results));
  }
  // Each hit brings a suspension during which other code may change the caller's list; the private
  // copy keeps the iteration valid and the hits alive.
  py::list hits = qo::py::Steal<py::list>(PySequence_List(results.ptr()));
  for (py::handle hit : hits) {
    py::object h = py::reinterpret_borrow<py::object>(hit);
    auto task = ScoreEntry(self, query, h);
    // Awaited before the next hit's task is created, so requests never overlap within a call and
    // the total wait grows with the number of hits.
    double score = co_await std::move(task);
    // Written as soon as it is known: if an error escapes on the third of five hits, the first two
    // carry new scores, the others keep theirs and the list is unsorted.
    py::setattr(h, "score", py::float_(score));
    py::dict signals;
    signals["llm"] = score;
    signals["total"] = score;
    py::setattr(h, "breakdown", ranking::NewBreakdown(signals));
  }
  // Runs once, after the last score is in, on the list as it stands by then, including hits added
  // or removed during the waits.
  hit_order::SortHits(results);
  co_return results;
}

void Bind(py::module_& m) {
  m.doc() = "The LLM reranker: a chat model judges each hit's relevance from 0.0 to 1.0.";
  // ParseScore and ScoreEntry look up _SCORE_PATTERN and logger through this module, so it is set
  // before either can be called.
  g_globals.Set(m);
  py::handle compile = qo::py::Imported(qo::py::ImportName::kReCompile);
  py::handle ignore_case = qo::py::Imported(qo::py::ImportName::kReIGNORECASE);
  // The label may be in any case, with spaces around the sign: "Relevance = .5" captures .5 and
  // "rating: 1.00" captures 1.00.
  m.attr("_SCORE_PATTERN") = compile("(?:score|rating|relevance)\\s*[:=]\\s*(0?\\.\\d+|1\\.0+)", ignore_case);
  qo::py::BindLoggerOnFirstLookup(m, "quarlo.memory.reranker.llm");
  qo::py::DefEagerFunction(m, "_parse_score", py::cpp_function(&ParseScore), "response",
                    "The score in a model reply: the number after score/rating/relevance and ':' or '=', else the "
                    "first number of the form 0.85, .85 or 1.0 anywhere, clamped to [0, 1]; 0.0 when there is none.");
  py::object base = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kMemoryReranker));
  py::object cls = qo::py::MakeStateClass<LLMRerankerState, &LLMRerankerState::provider>(
      m, "LLMReranker",
      "Reranks hits by a chat model's relevance judgement, one request per hit in sequence (temperature 0.0, "
      "max_tokens 1024). A failed or unreadable judgement scores 0.0 with a warning naming the record id.",
      py::make_tuple(base));
  qo::py::DefEagerFunction(cls, "__init__", py::cpp_function([](py::object self, py::object provider) {
                      // The state is filled before it is moved into self, so self never holds one
                      // without its provider.
                      LLMRerankerState st;
                      st.provider = std::move(provider);
                      qo::py::InitState(self, std::move(st));
                    }),
                    "self, provider", "`provider`: the LLMProvider whose complete() judges the hits.");
  ::qo::mod::memory::state::Field(cls, "_provider", &LLMRerankerState::provider, "The LLMProvider whose complete() judges the hits.");
  qo::py::DefAsync(cls, "_score_entry", &ScoreEntryPy, "self, query, result",
                   "The model's relevance of one hit in [0, 1]; 0.0 with a warning when the call or reply fails.");
  qo::py::DefAsync(cls, "rerank", &Rerank, "self, query, results",
                   "Judges every hit in list order (score = llm = total) and sorts the list in place.");
  qo::py::FinishAbstractClass(cls);
  m.attr("__all__") = py::list(py::make_tuple("LLMReranker"));
}

}  // namespace

}  // namespace qo::mod::memory::reranker::llm

namespace qo::modules {
void BindMemoryRerankerLlm(pybind11::module_& m) { qo::mod::memory::reranker::llm::Bind(m); }
}  // namespace qo::modules
