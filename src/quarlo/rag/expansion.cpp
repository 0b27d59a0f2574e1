// quarlo.rag.expansion: query expanders that widen a retrieval with one LLM call each: alternative
// phrasings (multi-query), a hypothetical answer passage (HyDE) and a more general step-back question.
// Each returns only new queries, never the question, and nothing when its call fails.
//
// Concurrency: event loop thread, GIL held; suspends only on the provider's `complete`.
#include <climits>

#include "bridge/owned_items.hpp"
#include "bridge/lazy_names.hpp"
#include "bridge/names.hpp"
#include "quarlo/rag/retrieval_flow.hpp"

namespace qo::mod::rag::expansion {

namespace py = pybind11;

namespace {

constexpr const char* kLogger = "quarlo.rag.expansion";
// The templates go through Python's `str.format`, so a literal brace added here must be doubled.
// Braces inside the question itself are harmless, because `format` does not scan substituted
// values again.
constexpr const char* kMultiPrompt =
    "Generate {n} alternative search queries that rephrase the question below to improve retrieval recall. Output ONE "
    "query per line, with no numbering, bullets, or extra commentary.\n\nQuestion: {query}";
constexpr const char* kHydePrompt =
    "Write a short, factual passage that would directly answer the question below, as if quoted from a relevant "
    "document. Output only the passage.\n\nQuestion: {query}";
constexpr const char* kStepbackPrompt =
    "Write a single more general 'step-back' question whose answer gives useful background for answering the specific "
    "question below. Output only the question, on one line.\n\nQuestion: {query}";
// _PREFIX_RE: a list marker at the start of a line, compiled on first use and kept.
py::handle PrefixPattern() {
  // The pattern takes leading blanks, one marker and the blanks after it: "2) solar cost" becomes
  // "solar cost". Digits count as a marker only when "." or ")" follows, so "2024 budget" stays
  // whole. The three escaped bytes are the UTF-8 form of the bullet character.
  py::handle pattern = qo::py::Once([&] {
    return py::object(qo::py::Imported(qo::py::ImportName::kReCompile)("^\\s*(?:\\d+[.)]|[-*\xE2\x80\xA2])\\s*"));
  });
  return pattern;
}

// One state type per class (pybind11 binds each C++ type to one class).
template <int Kind>
struct Expander {
  // `num_queries` is None in the two kinds that are built without a count.
  py::object provider, num_queries;
};

using MultiState = Expander<0>;
using HydeState = Expander<1>;
using StepBackState = Expander<2>;

// Turns one reply into up to `num_queries` queries: each line loses its list marker, is trimmed,
// and is kept if its lower-case form has not been seen yet.
qo::py::Task<py::object> MultiExpand(py::object self, py::object query) {
  const MultiState& x = qo::py::Self<MultiState>(self);
  // Owned references are taken before the first suspension, so nothing after the `co_await` reads
  // the state through `x`.
  py::object provider = x.provider, n = x.num_queries;
  py::list out;
  // Returns before a prompt is built, so a count of zero or less costs no LLM call.
  if (n <= py::int_(0)) co_return out;
  py::object prompt = py::str(kMultiPrompt).attr("format")(py::arg("n") = n, py::arg("query") = query);
  py::object reply =
      co_await retrieval_flow::CompleteOrNone(provider, prompt, kLogger, "multi-query expansion failed", /*judge=*/false);
  if (reply.is_none()) co_return out;
  py::set seen;
  // Seeding the set with the question makes a line that merely repeats it, in other case or with
  // outer blanks, drop out as a duplicate.
  qo::py::SetAdd(seen, retrieval_flow::Lower(retrieval_flow::Strip(query)));
  py::handle prefix = PrefixPattern();
  for (py::handle line : reply.attr("splitlines")()) {
    // Only one marker goes: "1. - solar cost" becomes "- solar cost".
    py::object cleaned = retrieval_flow::Strip(prefix.attr("sub")("", line, py::arg("count") = 1));
    if (qo::py::Truthy(cleaned)) {
      py::object key = retrieval_flow::Lower(cleaned);
      if (!seen.contains(key)) {
        qo::py::SetAdd(seen, key);
        // The lower-case key serves comparison only; the caller gets the line in its own case.
        out.append(cleaned);
      }
    }
    // With n = 2 and the lines "1. Solar cost", "2. solar cost", "3. Panel price", "4. Roof
    // price", the second is a duplicate, the third fills the list, and the fourth is never looked
    // at.
    if (py::int_(py::len(out)) >= n) break;
  }
  co_return out;
}

// Shared body of the two single-query expanders; the result has zero or one entry. `tmpl` and
// `failure` are kept as bare pointers across the suspension, so callers must pass strings that
// outlive the coroutine, as the constants and literals below do.
qo::py::Task<py::object> SingleExpand(py::object provider, py::object query, const char* tmpl, const char* failure,
                                      bool first_line) {
  py::list out;
  py::object prompt = py::str(tmpl).attr("format")(py::arg("query") = query);
  py::object reply = co_await retrieval_flow::CompleteOrNone(provider, prompt, kLogger, failure, /*judge=*/false);
  if (reply.is_none()) co_return out;
  // A passage may span several lines and is kept whole, while a step-back question is cut to one
  // line in case the model adds commentary.
  py::object candidate = first_line ? retrieval_flow::FirstLine(reply) : retrieval_flow::Strip(reply);
  if (qo::py::Truthy(candidate) && !qo::py::Equal(retrieval_flow::Lower(candidate), retrieval_flow::Lower(retrieval_flow::Strip(query)))) {
    out.append(candidate);
  }
  co_return out;
}

qo::py::Task<py::object> HydeExpand(py::object self, py::object query) {
  py::object provider = qo::py::Self<HydeState>(self).provider;
  co_return co_await SingleExpand(provider, std::move(query), kHydePrompt, "HyDE expansion failed", false);
}

qo::py::Task<py::object> StepBackExpand(py::object self, py::object query) {
  py::object provider = qo::py::Self<StepBackState>(self).provider;
  co_return co_await SingleExpand(provider, std::move(query), kStepbackPrompt, "step-back expansion failed", true);
}

// `T` must be the state type that `expand` reads through `Self`. `with_count` decides both the
// constructor's signature and whether `_num_queries` is exposed, so it has to agree with
// `init_params`.
template <class T, class F>
void BindExpander(py::module_& m, py::handle base, const char* name, const char* doc, const char* init_params, F expand,
                  const char* expand_doc, bool with_count) {
  py::class_<T> cls(m, name, doc, qo::py::GcMembers<T, &T::provider, &T::num_queries>());
  if (with_count) {
    cls.def(py::init([](py::object provider, py::object n) {
      // The lowest possible floor lets zero and negative counts through to `MultiExpand`, which
      // answers them with an empty list.
      qo::py::CheckCount(n, "num_queries", LLONG_MIN);  // 0 or less: no call
      return T{provider, n};
    }));
  } else {
    cls.def(py::init([](py::object provider) { return T{provider, py::none()}; }));
  }
  qo::py::PythonInit(cls, init_params, "`provider` is any object with an asynchronous `complete`.");
  cls.def_property_readonly("_provider", [](T& x) { return x.provider; });
  if (with_count) cls.def_property_readonly("_num_queries", [](T& x) { return x.num_queries; });
  qo::py::DefAsync(cls, "expand", qo::py::MakeFast("expand", expand), "self, query: str", expand_doc);
  // Registration makes `isinstance` and `issubclass` accept the class without real inheritance, so
  // nothing is inherited from the base and each class needs its own `expand`.
  base.attr("register")(cls);
}

void Bind(py::module_& m) {
  m.doc() = "RAG query expansion: QueryExpander, MultiQueryExpander, HyDEExpander and StepBackExpander.";
  m.attr("_MULTI_PROMPT") = py::str(kMultiPrompt);
  m.attr("_HYDE_PROMPT") = py::str(kHydePrompt);
  m.attr("_STEPBACK_PROMPT") = py::str(kStepbackPrompt);
  // This call compiles the pattern while the module is being bound; later expansions reuse the
  // same object.
  m.attr("_PREFIX_RE") = PrefixPattern();
  qo::py::BindLoggerOnFirstLookup(m, kLogger);
  // The abstract base has to exist before the three `BindExpander` calls, since each one registers
  // its class with it.
  py::object base = qo::py::MakeAbstractClass(m, "QueryExpander", "Derives extra search queries from a question.");
  qo::py::AbstractAsyncMethod(base, "expand", "self, query: str",
                              "The new queries (never the question itself), possibly none.");
  qo::py::FinishAbstractClass(base);
  // The count is required here: `MultiExpand` compares it with 0, and None would raise a TypeError
  // there.
  BindExpander<MultiState>(m, base, "MultiQueryExpander", "Up to num_queries alternative phrasings of the question.",
               "provider, *, num_queries=3", &MultiExpand,
               "Distinct rephrasings, one per reply line with one list marker removed, at most num_queries; [] when\n"
               "num_queries <= 0 (no call) or the call fails (logged).",
               true);
  BindExpander<HydeState>(m, base, "HyDEExpander", "One hypothetical passage that would answer the question.", "provider",
               &HydeExpand, "The trimmed passage, unless it is empty or the question itself; [] when the call fails.",
               false);
  BindExpander<StepBackState>(m, base, "StepBackExpander", "One more general question that gives background.", "provider",
               &StepBackExpand,
               "The first non-blank reply line, unless it is the question itself; [] when the call fails.", false);
  m.attr("__all__") = py::list(py::make_tuple("QueryExpander", "MultiQueryExpander", "HyDEExpander", "StepBackExpander"));
}

}  // namespace

}  // namespace qo::mod::rag::expansion

namespace qo::modules {
void BindRagExpansion(pybind11::module_& m) { qo::mod::rag::expansion::Bind(m); }
}  // namespace qo::modules
