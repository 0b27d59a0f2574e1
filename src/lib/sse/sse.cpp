#include "lib/sse/sse.hpp"

#include "lib/text/unicode.hpp"
#include "lib/text/utf8.hpp"

namespace qo::sse {
namespace {
constexpr std::string_view kBom = "\xEF\xBB\xBF";

}  // namespace

LineTooLong::LineTooLong(size_t max_line_bytes)
    : std::length_error("server-sent event line longer than " + std::to_string(max_line_bytes) +
                        " bytes without a line break: the stream was ended"),
      max_(max_line_bytes) {}

std::string ShortPrefix(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  return text::Excerpt(text, limit) + " (" + std::to_string(text.size()) + " bytes)";
}

bool LineSplitter::StripBom(std::string_view& piece) {
  // Collect up to three bytes: either they are the mark (dropped) or they start the first line.
  while (!piece.empty() && bom_prefix_.size() < kBom.size()) {
    if (piece.front() != kBom[bom_prefix_.size()]) break;
    bom_prefix_.push_back(piece.front());
    piece.remove_prefix(1);
  }
  if (bom_prefix_.size() == kBom.size()) {
    bom_done_ = true;
    bom_prefix_.clear();
    return true;
  }
  if (piece.empty()) return false;  // still undecided
  bom_done_ = true;
  if (!bom_prefix_.empty()) {
    // Not a mark after all: the collected bytes begin the first line.
    std::string held;
    held.swap(bom_prefix_);
    carry_.append(held);
  }
  return true;
}

DataLine ReadDataLine(std::string_view line) {
  // A line is trimmed as the decoded text it is (str.strip): U+00A0, U+2028 and the other
  // non-ASCII spaces count, so "data: [DONE]\u00a0" still ends the stream.
  line = text::StripSpace(line);
  if (line.substr(0, 5) != "data:") return {};
  std::string_view payload = text::StripSpace(line.substr(5));
  if (payload.empty()) return {};
  if (payload == "[DONE]") return {DataLineKind::kDone, {}};
  return {DataLineKind::kData, payload};
}

}  // namespace qo::sse
