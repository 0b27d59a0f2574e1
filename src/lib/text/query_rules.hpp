// The rule query planners' text rules (the knowledge planner and the RAG planner share them), with
// the semantics of Python's `re` on str patterns: word characters are letters, numbers and "_" of
// any script, digits are decimal digits of any script, white space is str.isspace's class, \b is a
// word/non-word boundary, and [A-Z] / [a-z] are ASCII.
//
// Text is UTF-8; text that is not well-formed (a lone surrogate kept in its three-byte form) is
// matched around: such bytes are never part of a match. The planners' concepts are the text's
// word runs (words.hpp).
//
// Concurrency: pure functions; any thread, no Python. The entity patterns are compiled once and
// shared.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qo::text {

// The entities of `text`: every non-overlapping match of the multi-word title-case names pattern,
// then of the acronyms one, then of the dates one, each left to right, each distinct text once at
// its first place.
std::vector<std::string> ExtractEntities(std::string_view text);

// `text` with every non-overlapping, case-insensitive whole-word match of `acronym` (taken
// literally) replaced by `replacement`, inserted as written. Throws qo::regex::Error when the
// acronym is not well-formed UTF-8 (it cannot be compiled).
std::string ReplaceAcronym(std::string_view text, std::string_view acronym, std::string_view replacement);

}  // namespace qo::text
