// The knowledge query planner's text rules, with the semantics of Python's `re` on str patterns:
// word characters are letters, numbers and "_" of any script, digits are decimal digits of any
// script, white space is str.isspace's class, and \b is a word/non-word boundary.
//
// Text is UTF-8; text that is not well-formed (a lone surrogate kept in its three-byte form) is
// matched around: such bytes are never part of a match.
//
// Concurrency: pure functions; any thread. The compiled entity patterns are shared and immutable.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qo::planning {

// The sources of the three entity patterns, in order: multi-word title-case names, acronyms, dates.
const std::vector<std::string>& EntityPatternSources();

// The entities of `query`: every non-overlapping match of each pattern in turn, left to right,
// trimmed of surrounding white space, each distinct text once, grouped by pattern.
std::vector<std::string> ExtractEntities(std::string_view query);

// The maximal runs of word characters of the lower-cased query, in order, repeats kept.
std::vector<std::string> ExtractConcepts(std::string_view query);

// `text` with every non-overlapping, case-insensitive whole-word match of `acronym` (taken
// literally) replaced by `replacement`, inserted as written.
std::string ReplaceAcronym(std::string_view text, std::string_view acronym, std::string_view replacement);

// `text` without leading and trailing white space (str.strip()).
std::string_view Strip(std::string_view text);

}  // namespace qo::planning
