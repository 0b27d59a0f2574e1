#include "lib/agent/react_protocol.hpp"

#include <cstdint>
#include <stdexcept>

#include "lib/regex/regex.hpp"
#include "lib/text/unicode.hpp"

namespace qo::agent {
namespace {

const regex::Pattern& Code(ReactPattern p) {
  // Compiled once, kept for the process. A reply that is not UTF-8 is reported, not read around.
  constexpr uint32_t kLines = regex::kMultiline | regex::kStrictUtf;
  static const regex::Pattern* const codes = new regex::Pattern[5]{
      regex::Pattern("^[ \\t]*Action:[ \\t]*([\\w.-]+)", kLines),
      regex::Pattern("^[ \\t]*Action Input:[ \\t]*(.+)", kLines | regex::kDotAll),
      regex::Pattern("^[ \\t]*Final Answer:[ \\t]*", kLines),
      regex::Pattern("^[ \\t]*(?:Observation|Final Answer|Thought|Action):", kLines),
      regex::Pattern("^[ \\t]*(?:Observation|Final Answer):", kLines),
  };
  return codes[static_cast<int>(p)];
}

// Whether `text` holds a lone surrogate in its three-byte form (ED A0..BF xx), as a host string
// with surrogates encodes to.
bool HasSurrogate(std::string_view text) {
  for (std::size_t i = text.find('\xED'); i != std::string_view::npos; i = text.find('\xED', i + 1)) {
    if (i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0xA0) return true;
  }
  return false;
}

// `text` with every surrogate replaced by U+E000, a private-use character of the same length that
// the patterns treat alike (neither a word character nor white space; `.` matches both). Offsets
// into the copy are offsets into `text`, so matches still cut the original text.
std::string MaskSurrogates(std::string_view text) {
  std::string out(text);
  for (std::size_t i = out.find('\xED'); i != std::string::npos; i = out.find('\xED', i + 1)) {
    if (i + 2 < out.size() && static_cast<unsigned char>(out[i + 1]) >= 0xA0) {
      out[i] = '\xEE';
      out[i + 1] = '\x80';
      out[i + 2] = '\x80';
    }
  }
  return out;
}

}  // namespace

std::optional<ReactMatch> Search(ReactPattern pattern, std::string_view text) {
  const regex::Pattern& code = Code(pattern);
  regex::Match match = code.NewMatch();
  std::string masked;
  std::string_view subject = text;
  if (HasSurrogate(text)) {
    masked = MaskSurrogates(text);
    subject = masked;
  }
  bool found;
  try {
    found = code.Search(subject, 0, match);
  } catch (const regex::Error& e) {
    throw std::runtime_error("ReAct reply cannot be read: " + e.reason());
  }
  if (!found) return std::nullopt;
  regex::Span whole = match.Whole();
  ReactMatch m;
  m.start = whole.begin;
  m.end = whole.end;
  if (std::optional<regex::Span> group = match.Group(1)) {
    m.group_start = group->begin;
    m.group_end = group->end;
  }
  return m;
}

std::string_view TruncateBefore(std::string_view text, ReactPattern pattern) {
  auto m = Search(pattern, text);
  return m ? text.substr(0, m->start) : text;
}

std::optional<std::string> ParseFinalAnswer(std::string_view text) {
  auto m = Search(ReactPattern::kFinal, text);
  if (!m) return std::nullopt;
  std::string_view rest = text.substr(m->end);
  return std::string(qo::text::StripSpace(TruncateBefore(rest, ReactPattern::kAnyMarker)));
}

std::optional<ReactAction> ParseAction(std::string_view text) {
  auto m = Search(ReactPattern::kAction, text);
  if (!m) return std::nullopt;
  ReactAction action;
  action.name = std::string(text.substr(m->group_start, m->group_end - m->group_start));
  if (auto in = Search(ReactPattern::kActionInput, text)) {
    std::string_view group = text.substr(in->group_start, in->group_end - in->group_start);
    action.arguments = std::string(qo::text::StripSpace(TruncateBefore(group, ReactPattern::kAnyMarker)));
  }
  return action;
}

bool ActionPrecedesFinal(std::string_view text) {
  auto a = Search(ReactPattern::kAction, text);
  if (!a) return false;
  auto f = Search(ReactPattern::kFinal, text);
  if (!f) return true;
  return a->start < f->start;
}

}  // namespace qo::agent
