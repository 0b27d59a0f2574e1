// The rules of the rule query planner over UTF-8 text: named entities by three fixed expressions
// (multi-word capitalised names, acronyms, dates), concepts (the lower-cased text's word runs) and
// the acronym rewriting that appends an expansion after every whole-word, case-insensitive match.
//
// Character classes are those of the host's regular expressions on text: \w, \d, \s and \b are
// Unicode classes; [A-Z] and [a-z] are ASCII. Text that is not valid UTF-8 (lone surrogates kept in
// their three-byte form) is matched as far as it is valid; invalid bytes never match.
//
// Concurrency: pure functions; any thread, no Python. The expressions are compiled once.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qo::rag {

// The entity texts of `text`: every match of the names expression, then of the acronyms one, then of
// the dates one, each left to right and non-overlapping, each text once at its first position.
std::vector<std::string> ExtractEntities(std::string_view text);

// The word runs of the lower-cased text, in order, repeats kept.
std::vector<std::string> ExtractConcepts(std::string_view text);

// `text` with every whole-word occurrence of `acronym` (matched literally, ignoring case) replaced by
// `replacement`, left to right and non-overlapping; the replacement is inserted as it is.
std::string ReplaceAcronym(std::string_view text, std::string_view acronym, std::string_view replacement);

// `text` without white space (Unicode) at either end.
std::string StripWhitespace(std::string_view text);

}  // namespace qo::rag
