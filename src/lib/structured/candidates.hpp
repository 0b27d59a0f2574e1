// The JSON payload candidates of a model's free-text answer, in the order a structured-output
// parser tries them: the whole text trimmed, the content of each fenced block (three backticks, an
// optional lower-case "json" tag, white space, then everything up to the next three backticks),
// trimmed, and the first balanced bracketed value. Empty candidates are dropped.
//
// Text is UTF-8. White space is Unicode white space as Python's str.isspace() defines it; the
// bracket scan reacts only to six ASCII characters and so works on bytes.
//
// Concurrency: pure functions over their argument; any thread, no shared state.
#pragma once

#include <string_view>
#include <vector>

namespace qo::structured {

// `text` without leading and trailing Unicode white space.
std::string_view Trim(std::string_view text);

// The first balanced value of `text`: from its first '{' or '[' through the bracket that closes it
// (brackets of the other kind and brackets inside JSON strings do not count), or empty when the
// text has no opener or that value never closes.
std::string_view FirstBalancedJson(std::string_view text);

// The trimmed contents of the fenced blocks of `text`, in order, empty ones included.
std::vector<std::string_view> FencedBlocks(std::string_view text);

// The candidate list: trimmed text, trimmed fenced blocks, first balanced value; no empty entries.
// Every entry is a view into `text`.
std::vector<std::string_view> CandidatePayloads(std::string_view text);

}  // namespace qo::structured
