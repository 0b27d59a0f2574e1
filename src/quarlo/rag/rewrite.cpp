// quarlo.rag.rewrite: one new retrieval query from an LLM provider: a plain rewrite of a query that
// found nothing, or a corrective query for what the retrieved documents still lack.
//
// Concurrency: event loop thread, GIL held; suspends only on the provider's `complete`.
#include "bridge/lazy_names.hpp"
#include "quarlo/rag/retrieval_flow.hpp"

namespace qo::mod::rag::rewrite {

namespace py = pybind11;

namespace {

// Builds one prompt from a query and optional feedback, sends it to the provider and reduces the
// reply to a single usable line or None. The feedback alone decides which of the two templates is
// filled in. A reply then passes three gates in order: it must exist, its first line must be
// non-empty, and that line must differ from the query. Callers therefore never get back the search
// they just ran, and can treat None as "nothing new to try".
constexpr const char* kLogger = "quarlo.rag.rewrite";
// Filled by Python's str.format, so a literal brace added to this text must be doubled, and a new
// placeholder needs a matching argument in Rewrite.
constexpr const char* kRewritePrompt =
    "The search query below returned no usable documents from the knowledge base. Rewrite it as a better retrieval "
    "query: expand abbreviations, drop filler words, and phrase it the way a relevant document would. Reply with the "
    "rewritten query only, on a single line.\n\nQuery: {query}";
constexpr const char* kCorrectivePrompt =
    "A knowledge-base search for the query below returned documents that were relevant but INCOMPLETE. Write one new "
    "search query targeting only the missing part described below \u2014 not a rephrasing of the original. Phrase it "
    "the way a document containing that part would. Reply with the query only, on a single line.\n\nOriginal query: "
    "{query}\n\nWhat is still missing: {feedback}";

struct Rewriter {
  py::object model, provider;
};

qo::py::Task<py::object> Rewrite(py::object self, py::object query, py::object feedback) {
  // Copied into the coroutine's own local so a reference to the provider is held across the
  // suspension.
  py::object provider = qo::py::Self<Rewriter>(self).provider;
  // None and "" both select the plain rewrite. A blank string such as " " has length 1 and still
  // selects the corrective prompt, as does any value that is not a str.
  bool corrective = !feedback.is_none() && !(PyUnicode_Check(feedback.ptr()) && PyUnicode_GET_LENGTH(feedback.ptr()) == 0);
  // str.format does not rescan inserted values, so braces inside the query or feedback come
  // through as plain text.
  py::object prompt = corrective
                          ? py::object(py::str(kCorrectivePrompt).attr("format")(py::arg("query") = query,
                                                                                 py::arg("feedback") = feedback))
                          : py::object(py::str(kRewritePrompt).attr("format")(py::arg("query") = query));
  py::object reply =
      co_await retrieval_flow::CompleteOrNone(provider, prompt, kLogger, "query rewrite failed", /*judge=*/true);
  if (reply.is_none()) co_return py::none();
  py::object candidate = retrieval_flow::FirstLine(reply);
  if (!qo::py::Truthy(candidate)) co_return py::none();
  // Case and outer whitespace do not count as a change: for the query " Refund Policy ", the reply
  // "refund policy" gives None. An accepted candidate is returned in its own casing.
  if (qo::py::Equal(retrieval_flow::Lower(candidate), retrieval_flow::Lower(retrieval_flow::Strip(query)))) co_return py::none();
  co_return candidate;
}

void Bind(py::module_& m) {
  m.doc() = "The RAG query rewriter: QueryRewriter.";
  m.attr("_REWRITE_TEMPERATURE") = py::float_(0.0);
  m.attr("_REWRITE_MAX_TOKENS") = py::int_(1024);
  // A copy for Python readers: Rewrite formats the C++ constants, so rebinding this attribute does
  // not alter the prompt sent.
  m.attr("_REWRITE_PROMPT") = py::str(kRewritePrompt);
  m.attr("_CORRECTIVE_PROMPT") = py::str(kCorrectivePrompt);
  qo::py::BindLoggerOnFirstLookup(m, kLogger);
  py::class_<Rewriter> cls(m, "QueryRewriter",
                           "Asks an LLM provider for one new retrieval query: a plain rewrite, or a corrective query "
                           "for what is still missing.",
                           qo::py::GcMembers<Rewriter, &Rewriter::model, &Rewriter::provider>());
  cls.def(py::init([](py::object model, py::object provider) { return Rewriter{model, provider}; }));
  qo::py::PythonInit(cls, "model, provider",
                     "`model` is kept (the orchestrator passes its model runtime); `provider` is any object with an "
                     "asynchronous `complete`.");
  cls.def_property_readonly("_model", [](Rewriter& r) { return r.model; });
  cls.def_property_readonly("_provider", [](Rewriter& r) { return r.provider; });
  qo::py::DefAsync(cls, "rewrite", qo::py::MakeFast("rewrite", &Rewrite), "self, query: str, feedback: str | None = None",
                   "The new query (one trimmed line), or None when the provider fails (logged), replies nothing or\n"
                   "gives the query back. With feedback the corrective prompt is used.");
  m.attr("__all__") = py::list(py::make_tuple("QueryRewriter"));
}

}  // namespace

}  // namespace qo::mod::rag::rewrite

namespace qo::modules {
void BindRagRewrite(pybind11::module_& m) { qo::mod::rag::rewrite::Bind(m); }
}  // namespace qo::modules
