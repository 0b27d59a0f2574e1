// The grounding rules of quarlo.rag.grounding for the answer path and the grounding gate of the
// orchestrator: the citation check, the refusal test, the retry feedback and the report record.
//
// Concurrency: event loop thread, GIL held; never suspends.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::rag::grounding {

struct GroundingPolicy {
  pybind11::object faithfulness_threshold, max_regenerations, require_citations, generation_temperature,
      max_query_rewrites, refusal_marker;
};

struct CitationCheck {
  pybind11::object cited, invalid, has_citation;
};

struct GroundingReport {
  pybind11::object grounded, refused, attempts, faithfulness, invalid_citations, reason;
};

// check_citations(text, chunk_count) as a new CitationCheck record.
pybind11::object CheckCitations(pybind11::handle text, pybind11::handle chunk_count);
// CitationCheck.ok of a check record (any object with invalid and has_citation).
bool CheckOk(pybind11::handle check);
// is_refusal(text, marker).
bool IsRefusal(pybind11::handle text, pybind11::handle marker);
// build_retry_feedback(check, faithfulness, policy, chunk_count).
pybind11::object BuildRetryFeedback(pybind11::handle check, pybind11::handle faithfulness, pybind11::handle policy,
                                    pybind11::handle chunk_count);
// A new GroundingReport.
pybind11::object NewReport(pybind11::object grounded, bool refused, pybind11::object attempts,
                           pybind11::object faithfulness, pybind11::object invalid_citations, const char* reason);
// GroundingReport.to_dict() of a report.
pybind11::dict ReportToDict(pybind11::handle report);

}  // namespace qo::mod::rag::grounding
