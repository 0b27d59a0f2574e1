/*
 * Builds the grounding-rules text and does the white-space and token arithmetic for prompts.
 * NormalizeWhitespace collapses newline runs, then space runs, and finally trims both ends by
 * decoding code points with Decode and PreviousStart and testing them with IsPromptSpace.
 * KeptLength and AssessQuality work on counts alone and never see the text.
 */
#include "lib/prompt/text.hpp"


namespace qo::prompt {
namespace {

// Decodes one code point at `i` (advancing it); malformed bytes decode as themselves.
char32_t Decode(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  int extra = b < 0x80 ? 0 : (b >> 5) == 0x6 ? 1 : (b >> 4) == 0xE ? 2 : (b >> 3) == 0x1E ? 3 : 0;
  char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
  // A sequence cut off by the end of the text yields its lead byte alone and advances one byte, so
  // the reads below stay inside the view.
  if (i + extra >= s.size() && extra > 0) {
    ++i;
    return b;
  }
  // U+3000 is E3 80 80: the lead leaves 3, and two shifts by six bits give 0x3000. Continuation
  // bytes are masked, not checked.
  for (int k = 1; k <= extra; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += 1 + extra;
  return c;
}

// Start of the code point that ends just before `end`.
std::size_t PreviousStart(std::string_view s, std::size_t end) {
  // `end` must be at least 1. The walk back covers at most four bytes, the longest UTF-8 sequence.
  std::size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && end - i < 4) --i;
  return i;
}

}  // namespace

std::string BuildGroundingRules(std::string_view marker) {
  std::string m(marker);
  std::string out;
  out.reserve(845 + 3 * m.size());
  out += "GROUNDING RULES:\n";
  out += "- Answer ONLY from the numbered CONTEXT chunks below. Do NOT use general or parametric knowledge for "
         "factual claims.\n";
  out += "- After every factual sentence, cite the supporting chunk number in square brackets, e.g. [1] or [2]. "
         "Cite only numbers that exist in the CONTEXT.\n";
  out += "- Combine facts only when the cited chunks clearly connect; do not infer beyond the evidence.\n";
  out += "- If the CONTEXT does not contain the answer, reply exactly:\n";
  out += "  " + m + ": <what is missing>\n";
  out += "- If a question has multiple parts and the CONTEXT supports some but not all of them, answer the "
         "supported parts with citations, then add a separate line '" +
         m +
         ": <the unsupported part>'. Do NOT refuse the whole question when any part is answerable, and never "
         "fabricate the unsupported part.\n";
  out += "- You are permitted and encouraged to abstain. Prefer an honest " + m + " over a confident unsupported answer.";
  return out;
}

bool IsPromptSpace(char32_t c) {
  // Zero-width U+200B falls just outside the 2000 to 200A range, so it is not trimmed.
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string NormalizeWhitespace(std::string_view s) {
  // Step 1 then step 2 in one pass each; both only touch ASCII bytes, which never occur inside a
  // multi-byte UTF-8 sequence.
  std::string lines;
  lines.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '\n') {
      std::size_t j = i;
      while (j < s.size() && s[j] == '\n') ++j;
      // Five newlines become two, while one or two stay. A space between newlines splits the run,
      // so two newlines, a space and a third newline inside a text pass unchanged.
      lines.append(j - i >= 3 ? 2 : j - i, '\n');
      i = j;
    } else {
      lines.push_back(s[i++]);
    }
  }
  std::string spaces;
  spaces.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size();) {
    if (lines[i] == ' ') {
      std::size_t j = i;
      while (j < lines.size() && lines[j] == ' ') ++j;
      spaces.push_back(' ');
      i = j;
    } else {
      spaces.push_back(lines[i++]);
    }
  }
  std::string_view v(spaces);
  std::size_t begin = 0;
  while (begin < v.size()) {
    std::size_t next = begin;
    if (!IsPromptSpace(Decode(v, next))) break;
    begin = next;
  }
  std::size_t end = v.size();
  while (end > begin) {
    std::size_t start = PreviousStart(v, end);
    std::size_t probe = start;
    // The decoded code point must end exactly at `end`. For a space followed by a stray 0x80, the
    // walk back lands on the space but decoding stops one byte short, so nothing is cut.
    if (!IsPromptSpace(Decode(v, probe)) || probe != end) break;
    end = start;
  }
  return std::string(v.substr(begin, end - begin));
}

int64_t KeptLength(int64_t length, int64_t max_tokens, int64_t token_count) {
  // token_count must not be zero. Length 100 with 10 of 25 tokens gives a ratio of 0.4 and keeps
  // 40; a negative max_tokens ends at 0.
  double ratio = static_cast<double>(max_tokens) / static_cast<double>(token_count);
  double kept = static_cast<double>(length) * ratio;
  auto n = static_cast<int64_t>(kept);
  return n < 0 ? 0 : n;
}

QualityGrade AssessQuality(int64_t before, int64_t after) {
  if (before == 0) return QualityGrade::kNone;
  // Growth makes the reduction negative and grades kNone. Going from 100 to 75 is exactly 0.25 and
  // still kMinimal.
  double reduction = 1.0 - static_cast<double>(after) / static_cast<double>(before);
  if (reduction <= 0.1) return QualityGrade::kNone;
  if (reduction <= 0.25) return QualityGrade::kMinimal;
  if (reduction <= 0.5) return QualityGrade::kModerate;
  return QualityGrade::kSignificant;
}

}  // namespace qo::prompt
