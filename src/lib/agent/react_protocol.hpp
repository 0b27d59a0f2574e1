// The ReAct text protocol: the markers a model writes ("Thought:", "Action:", "Action Input:",
// "Observation:", "Final Answer:") and the readers of a model reply. Texts are UTF-8, where lone
// surrogates may appear in their three-byte form (a host string from a "\ud800" JSON escape): they
// match as Python's re matches them, and the results keep them. The patterns are
// compiled once with PCRE2 in UTF mode with Unicode character properties, multi-line anchors that
// match after a line feed only, and (for the action input) dot-matches-all.
//
// Concurrency: every function is pure and thread-safe; the compiled patterns are shared read-only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qo::agent {

enum class ReactPattern {
  kAction,       // (?m)^[ \t]*Action:[ \t]*([\w.-]+)
  kActionInput,  // (?m)^[ \t]*Action Input:[ \t]*(.+)   with DOTALL
  kFinal,        // (?m)^[ \t]*Final Answer:[ \t]*
  kAnyMarker,    // (?m)^[ \t]*(?:Observation|Final Answer|Thought|Action):
  kFabrication,  // (?m)^[ \t]*(?:Observation|Final Answer):
};

// One match: byte offsets into the searched text; group 1 when the pattern has one.
struct ReactMatch {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t group_start = 0;
  std::size_t group_end = 0;
};

// The leftmost match of `pattern` in `text`. Throws std::runtime_error on a matcher failure (for
// example text that is not valid UTF-8).
std::optional<ReactMatch> Search(ReactPattern pattern, std::string_view text);

// The text before the first match of `pattern` (the whole text without a match).
std::string_view TruncateBefore(std::string_view text, ReactPattern pattern);

// The final answer of a reply, or nullopt without a "Final Answer:" line.
std::optional<std::string> ParseFinalAnswer(std::string_view text);

struct ReactAction {
  std::string name;
  std::string arguments;
};

// The first action of a reply with its raw arguments text, or nullopt without an "Action:" line.
std::optional<ReactAction> ParseAction(std::string_view text);

// Whether an "Action:" line comes before the first "Final Answer:" line (true without the latter).
bool ActionPrecedesFinal(std::string_view text);

}  // namespace qo::agent
