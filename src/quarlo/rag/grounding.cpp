// quarlo.rag.grounding: the rules by which an answer counts as grounded in its numbered context
// chunks: citations [n], the refusal marker, the gate's policy and report, and the corrective
// feedback of a regenerated answer.
//
// Concurrency: event loop thread, GIL held; pure functions over their arguments.
#include "quarlo/rag/grounding.hpp"

#include <map>
#include <string>
#include <vector>

#include "bridge/owned_items.hpp"
#include "bridge/names.hpp"
#include "quarlo/rag/retrieval_flow.hpp"
#include "quarlo/time_checks.hpp"

namespace qo::mod::rag::grounding {

namespace py = pybind11;

namespace {

constexpr const char* kRefusalMarker = "INSUFFICIENT_EVIDENCE";
// re.compile(r"\[(\d+)\]"), made on first use (CheckCitations is called from other modules) and kept.
py::handle CitationPattern() {
  py::handle pattern = qo::py::Once([&] {
    return py::object(qo::py::Imported(qo::py::ImportName::kReCompile)("\\[(\\d+)\\]"));
  });
  return pattern;
}

// Citation numbers are host ints of any size. The host's int(str) and str(int) refuse texts of more
// digits than sys.get_int_max_str_digits() (4300 by default, never less than 640), so a number of
// more digits is built and written here in pieces of at most kSafeDigits digits.
constexpr size_t kSafeDigits = 640;  // the host never applies its digit limit up to this length
constexpr size_t kLowDigits = 512;   // the low part split off a longer run: 512 * 2**j digits

py::object IntFromAscii(const char* digits, size_t n) {
  std::string part(digits, n);
  return qo::py::Steal(PyLong_FromString(part.c_str(), nullptr, 10));
}

// The value of the ASCII digits [begin, end): high part * 10**low + low part, the low part the
// longest run of 512 * 2**j digits shorter than the whole, so the powers are shared (`powers[j]` is
// 10**(512 * 2**j)) and the halves stay balanced.
py::object IntFromDigits(const std::string& digits, size_t begin, size_t end, std::vector<py::object>& powers) {
  size_t n = end - begin;
  if (n <= kSafeDigits) return IntFromAscii(digits.data() + begin, n);
  size_t j = 0, low = kLowDigits;
  while (low * 2 < n) {
    low *= 2;
    ++j;
  }
  while (powers.size() <= j) {
    if (powers.empty()) {
      std::string one = "1" + std::string(kLowDigits, '0');
      powers.push_back(IntFromAscii(one.data(), one.size()));
    } else {
      powers.push_back(powers.back() * powers.back());
    }
  }
  py::object high = IntFromDigits(digits, begin, end - low, powers);
  return high * powers[j] + IntFromDigits(digits, end - low, end, powers);
}

// The value of a citation's digits (any Unicode decimal digits, leading zeros ignored), however
// many there are.
py::object CitationNumber(py::handle group) {
  PyObject* text = group.ptr();
  Py_ssize_t length = PyUnicode_GET_LENGTH(text);
  int kind = PyUnicode_KIND(text);
  const void* data = PyUnicode_DATA(text);
  std::string digits;
  digits.reserve(static_cast<size_t>(length));
  for (Py_ssize_t i = 0; i < length; ++i) {
    int digit = Py_UNICODE_TODECIMAL(PyUnicode_READ(kind, data, i));
    if (digit < 0) return py::int_(py::reinterpret_borrow<py::object>(group));  // not a decimal digit after all
    if (digits.empty() && digit == 0) continue;
    digits.push_back(static_cast<char>('0' + digit));
  }
  if (digits.empty()) return py::int_(0);
  std::vector<py::object> powers;
  return IntFromDigits(digits, 0, digits.size(), powers);
}

py::list ParseCitations(py::handle text) {
  py::list cited;
  py::set seen;
  for (py::handle match : CitationPattern().attr("finditer")(text)) {
    py::object number = CitationNumber(match.attr("group")(1));
    if (seen.contains(number)) continue;
    qo::py::SetAdd(seen, number);
    cited.append(number);
  }
  return cited;
}

// The decimal text of a non-negative int of more than kSafeDigits digits: split by bits and summed in
// exact decimal arithmetic (the decimal module multiplies large values in less than quadratic time).
class DecimalWriter {
 public:
  DecimalWriter() {
    py::module_ decimal = py::module_::import("decimal");
    decimal_ = decimal.attr("Decimal");
    py::list traps;
    traps.append(decimal.attr("Inexact"));
    context_ = decimal.attr("Context")(py::arg("prec") = decimal.attr("MAX_PREC"),
                                       py::arg("Emax") = decimal.attr("MAX_EMAX"),
                                       py::arg("Emin") = decimal.attr("MIN_EMIN"), py::arg("traps") = traps);
  }

  py::str Write(py::handle value, size_t bits) { return py::str(Exact(py::reinterpret_borrow<py::object>(value), bits)); }

 private:
  static constexpr size_t kSmallBits = 128;

  // 2**bits as a Decimal.
  py::object TwoTo(size_t bits) {
    auto found = powers_.find(bits);
    if (found != powers_.end()) return found->second;
    py::object result;
    if (bits <= kSmallBits) {
      result = decimal_(py::int_(1) << py::int_(bits));
    } else if (auto below = powers_.find(bits - 1); below != powers_.end()) {
      result = context_.attr("add")(below->second, below->second);
    } else {
      result = context_.attr("multiply")(TwoTo(bits / 2), TwoTo(bits - bits / 2));
    }
    powers_.emplace(bits, result);
    return result;
  }

  // The Decimal of `value`, which has at most `bits` bits.
  py::object Exact(py::object value, size_t bits) {
    if (bits <= kSmallBits) return decimal_(value);
    size_t half = bits / 2;
    py::object high = value >> py::int_(half);
    py::object low = value - (high << py::int_(half));
    return context_.attr("add")(Exact(low, half), context_.attr("multiply")(Exact(high, bits - half), TwoTo(half)));
  }

  py::object decimal_, context_;
  std::map<size_t, py::object> powers_;
};

// An integer in plain decimal however many digits it has; any other value as str() writes it.
py::str DecimalText(py::handle value) {
  if (!PyLong_CheckExact(value.ptr())) return py::str(value);
  constexpr size_t kSafeBits = 2000;  // below 10**640
  // own number: the int's bit length
  size_t bits = py::cast<size_t>(value.attr("bit_length")());
  if (bits <= kSafeBits) return py::str(value);
  py::object positive = qo::py::Steal(PyNumber_Absolute(value.ptr()));
  py::str digits = DecimalWriter().Write(positive, bits);
  if (value < py::int_(0)) return py::str(py::str("-") + digits);
  return digits;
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
  return qo::py::Truthy(retrieval_flow::Strip(text).attr("startswith")(marker));
}

py::object BuildRetryFeedback(py::handle check, py::handle faithfulness, py::handle policy, py::handle chunk_count) {
  py::list problems;
  if (!check.is_none()) {
    py::object invalid = qo::py::Attr(check, "invalid");
    if (qo::py::Truthy(invalid)) {
      py::list cites;
      for (py::handle n : invalid) cites.append(py::str("[") + DecimalText(n) + py::str("]"));
      problems.append(py::str("it cited ") + py::str(", ").attr("join")(cites) +
                      py::str(", which do not exist \u2014 only [1]..[") + DecimalText(chunk_count) +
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
  m.attr("_CITATION_RE") = CitationPattern();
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
  qo::mod::time_checks::CheckTimesAfterInit<GroundingPolicy>(m, "GroundingPolicy", [](const GroundingPolicy& p) {
    qo::py::CheckCount(p.max_regenerations, "GroundingPolicy max_regenerations", qo::py::kNoFloor, qo::py::kKeptAsGiven);
    qo::py::CheckCount(p.max_query_rewrites, "GroundingPolicy max_query_rewrites", qo::py::kNoFloor, qo::py::kKeptAsGiven);
  });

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
