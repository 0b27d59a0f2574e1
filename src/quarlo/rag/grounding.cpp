// quarlo.rag.grounding: the rules by which an answer counts as grounded in its numbered context
// chunks: citations [n], the refusal marker, the gate's policy and report, and the corrective
// feedback of a regenerated answer.
//
// Concurrency: event loop thread, GIL held; pure functions over their arguments.
#include "quarlo/rag/grounding.hpp"

#include "quarlo/rag/common.hpp"

namespace qo::mod::rag::grounding {

namespace py = pybind11;

namespace {

constexpr const char* kRefusalMarker = "INSUFFICIENT_EVIDENCE";
PyObject* g_citation_re = nullptr;  // re.compile(r"\[(\d+)\]"), kept for the process

py::list ParseCitations(py::handle text) {
  py::list cited;
  py::set seen;
  for (py::handle match : py::handle(g_citation_re).attr("finditer")(text)) {
    // int() reads any Unicode decimal digits, leading zeros and arbitrarily large values.
    py::object number = py::int_(match.attr("group")(1));
    if (seen.contains(number)) continue;
    seen.add(number);
    cited.append(number);
  }
  return cited;
}

py::str FormatScore(py::handle value) { return py::str("{:.2f}").attr("format")(value); }

}  // namespace

py::object CheckCitations(py::handle text, py::handle chunk_count) {
  py::list cited = ParseCitations(text);
  py::list invalid;
  py::int_ one(1);
  for (py::handle n : cited) {
    if (n < one || n > chunk_count) invalid.append(n);
  }
  bool has = py::len(cited) > 0;
  return qo::py::NewInstance(CitationCheck{cited, invalid, py::bool_(has)});
}

bool CheckOk(py::handle check) {
  return !qo::py::Truthy(qo::py::Attr(check, "invalid")) && qo::py::Truthy(qo::py::Attr(check, "has_citation"));
}

bool IsRefusal(py::handle text, py::handle marker) {
  return qo::py::Truthy(common::Strip(text).attr("startswith")(marker));
}

py::object BuildRetryFeedback(py::handle check, py::handle faithfulness, py::handle policy, py::handle chunk_count) {
  py::list problems;
  if (!check.is_none()) {
    py::object invalid = qo::py::Attr(check, "invalid");
    if (qo::py::Truthy(invalid)) {
      py::list cites;
      for (py::handle n : invalid) cites.append(py::str("[") + py::str(n) + py::str("]"));
      problems.append(py::str("it cited ") + py::str(", ").attr("join")(cites) +
                      py::str(", which do not exist \u2014 only [1]..[") + py::str(chunk_count) +
                      py::str("] are valid"));
    }
    if (!qo::py::Truthy(qo::py::Attr(check, "has_citation"))) {
      problems.append(py::str("it contained factual claims without any [n] citation"));
    }
  }
  if (!faithfulness.is_none()) {
    problems.append(py::str("a groundedness judge scored it ") + FormatScore(faithfulness) +
                    py::str(", below the required ") + FormatScore(qo::py::Attr(policy, "faithfulness_threshold")) +
                    py::str(" \u2014 it contains claims not supported by the context"));
  }
  py::object detail = py::len(problems) > 0 ? py::object(py::str("; ").attr("join")(problems))
                                            : py::object(py::str("it was not grounded in the context"));
  return py::str("Your previous answer was rejected: ") + detail +
         py::str(".\nRewrite the answer using ONLY the numbered context chunks. Cite the supporting chunk number like "
                 "[1] after every factual sentence. If the context does not contain the answer, reply exactly: ") +
         py::str(qo::py::Attr(policy, "refusal_marker")) + py::str(": <what is missing>.");
}

py::object NewReport(py::object grounded, bool refused, py::object attempts, py::object faithfulness,
                     py::object invalid_citations, const char* reason) {
  if (invalid_citations.is_none()) invalid_citations = py::list();
  return qo::py::NewInstance(GroundingReport{std::move(grounded), py::bool_(refused), std::move(attempts),
                                             std::move(faithfulness), std::move(invalid_citations), py::str(reason)});
}

py::dict ReportToDict(py::handle report) {
  static constexpr const char* kFields[] = {"grounded", "refused", "attempts", "faithfulness", "invalid_citations",
                                             "reason"};
  py::dict out;
  for (const char* field : kFields) out[field] = report.attr(field);
  return out;
}

namespace {

void Bind(py::module_& m) {
  m.doc() = "Grounding rules of RAG answers: numbered citations, refusals, the grounding policy and report.";
  py::object pattern = qo::py::ImportAttr("re", "compile")("\\[(\\d+)\\]");
  g_citation_re = pattern.inc_ref().ptr();
  m.attr("_CITATION_RE") = pattern;
  m.attr("REFUSAL_MARKER") = py::str(kRefusalMarker);

  qo::py::Record<GroundingPolicy>(
      m, "GroundingPolicy",
      "Immutable settings of the grounding gate: the least groundedness score, the regenerations allowed, whether\n"
      "citations are required, the generation temperature, the query rewrites allowed and the refusal marker.")
      .field("faithfulness_threshold", &GroundingPolicy::faithfulness_threshold, py::float_(0.7))
      .field("max_regenerations", &GroundingPolicy::max_regenerations, py::int_(2))
      .field("require_citations", &GroundingPolicy::require_citations, py::bool_(true))
      .field("generation_temperature", &GroundingPolicy::generation_temperature, py::float_(0.0))
      .field("max_query_rewrites", &GroundingPolicy::max_query_rewrites, py::int_(0))
      .field("refusal_marker", &GroundingPolicy::refusal_marker, py::str(kRefusalMarker))
      .frozen();

  qo::py::Record<CitationCheck> check(m, "CitationCheck",
                                      "The citations of one answer against a context of numbered chunks.");
  check.field("cited", &CitationCheck::cited)
      .field("invalid", &CitationCheck::invalid)
      .field("has_citation", &CitationCheck::has_citation);
  qo::py::DefPlainProperty(check.cls(), "ok", [](py::handle self) { return py::bool_(CheckOk(self)); },
                           "True when the answer cites at least one chunk and no number outside 1..chunk count.");

  qo::py::Record<GroundingReport> report(m, "GroundingReport", "The outcome of grounding for one answer.");
  report.field("grounded", &GroundingReport::grounded)
      .field("refused", &GroundingReport::refused)
      .field("attempts", &GroundingReport::attempts)
      .field("faithfulness", &GroundingReport::faithfulness)
      .field("invalid_citations", &GroundingReport::invalid_citations, qo::py::kNewList)
      .field("reason", &GroundingReport::reason, py::str(""));
  qo::py::DefFunction(report.cls(), "to_dict", [](py::handle self) { return ReportToDict(self); }, "self",
                      "The six fields as a mapping, in field order; absent values stay None.");

  qo::py::DefFunction(m, "parse_citations", [](py::handle text) { return ParseCitations(text); }, "text: str",
                      "The distinct citation numbers [n] of the text, in order of first appearance.");
  qo::py::DefFunction(m, "check_citations", [](py::handle text, py::handle count) { return CheckCitations(text, count); },
                      "text: str, chunk_count: int",
                      "The text's citations checked against a context of `chunk_count` chunks.");
  qo::py::DefFunction(m, "is_refusal",
                      [](py::handle text, py::handle marker) { return py::bool_(IsRefusal(text, marker)); },
                      "text: str, marker: str = 'INSUFFICIENT_EVIDENCE'",
                      "Whether the text, trimmed, begins with the refusal marker (case-sensitive).");
  qo::py::DefFunction(m, "build_retry_feedback",
                      [](py::handle check, py::handle faithfulness, py::handle policy, py::handle count) {
                        return BuildRetryFeedback(check, faithfulness, policy, count);
                      },
                      "check: CitationCheck | None, faithfulness: float | None, policy: GroundingPolicy, "
                      "chunk_count: int",
                      "The corrective instruction appended to the prompt of a regenerated answer.");
  m.attr("__all__") = py::list(py::make_tuple("REFUSAL_MARKER", "GroundingPolicy", "CitationCheck", "GroundingReport",
                                              "parse_citations", "check_citations", "is_refusal",
                                              "build_retry_feedback"));
}

}  // namespace

}  // namespace qo::mod::rag::grounding

namespace qo::modules {
void BindRagGrounding(pybind11::module_& m) { qo::mod::rag::grounding::Bind(m); }
}  // namespace qo::modules
