// Configuration file readers: YAML text to an insertion-ordered JSON value, and the checks of JSON
// text that the package's one JSON reader (json.loads's rules) does not make.
//
// YAML is read with the YAML 1.2 core schema and plain data only: no tag that names a language
// type is honoured, so reading a file can never run code. Aliases are expanded and merge keys
// ("<<: *base") folded in, a mapping's own keys overriding the merged ones. Keys keep the file's
// order. A key that one mapping sets twice is refused in either format: YAML takes a mapping's keys
// as unique, and keeping one value would lose the other without a word.
//
// Concurrency: pure functions of their input; callable from any thread without the GIL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/json/json.hpp"

namespace qo::config {

using qo::Json;

// A syntax or content error of a configuration file, with its 1-based line and column and its
// 0-based offset into the text (JSON: in characters, i.e. code points; YAML: in bytes).
class ParseError : public qo::Error {
 public:
  ParseError(const std::string& problem, int64_t line, int64_t column, int64_t offset)
      : qo::Error(qo::ErrorKind::kInvalidArgument, problem), problem_(problem), line_(line), column_(column),
        offset_(offset) {}

  const std::string& problem() const { return problem_; }
  int64_t line() const { return line_; }
  int64_t column() const { return column_; }
  int64_t offset() const { return offset_; }

 private:
  std::string problem_;
  int64_t line_;
  int64_t column_;
  int64_t offset_;
};

// A YAML document that nests its collections deeper than kMaxYamlDepth, refused where the level past
// the limit opens, before any of it is built. problem() is the whole account: "YAML nested too
// deeply: sequences and mappings nest at most 400 levels, and level 401 opens at line 3 column 7
// (char 40)".
class NestingError : public ParseError {
 public:
  using ParseError::ParseError;
};

// A key that one mapping sets twice. problem() names the key, where the mapping stands and both
// lines; line() and column() are those of the second occurrence.
class DuplicateKeyError : public ParseError {
 public:
  DuplicateKeyError(std::string key, std::string location, int64_t first_line, int64_t line, int64_t column,
                    int64_t offset)
      : ParseError(Describe(key, location, first_line, line), line, column, offset), key_(std::move(key)),
        location_(std::move(location)), first_line_(first_line) {}

  // The key's text, and the mapping's place: "" for the top level, else "logging",
  // "providers.openai", "search.analyzers[0]".
  const std::string& key() const { return key_; }
  const std::string& location() const { return location_; }
  int64_t first_line() const { return first_line_; }

 private:
  static std::string Describe(const std::string& key, const std::string& location, int64_t first_line,
                              int64_t line);

  std::string key_;
  std::string location_;
  int64_t first_line_;
};

// The most levels of sequences and mappings a YAML document nests, aliases expanded. The YAML
// library's parser recurses once a node and gives up, at a depth of its own a little past this, with
// a message that says nothing of nesting; the levels are counted in the parser's own events, which
// stop the parse where the level past this opens.
inline constexpr int kMaxYamlDepth = 400;

// Reads one YAML document. An empty stream (or one holding only comments) gives null.
// Throws ParseError on a syntax error (one on a line indented with a tab says that YAML indents
// with spaces), an unsupported tag, a non-scalar mapping key, more than one document, or a
// document that aliases expand beyond a sane size; DuplicateKeyError on a key a mapping sets twice;
// NestingError on one nesting past kMaxYamlDepth.
Json ParseYaml(std::string_view text);

// Refuses the first member name that an object of `text` holds twice (compared after escapes are
// read: "a" and "\u0061" are one name), with DuplicateKeyError. REQUIRES: `text` is JSON that
// json.loads reads, as UTF-8 (lone surrogates in their three-byte form); NaN and Infinity may stand
// as values.
void RefuseDuplicateJsonNames(std::string_view text);

// An integer of `text` written with more digits than a reader converts, and where it stands: its
// keys and indices ("swarm", "limits", "[1]"), and its count of digits (the sign not counted).
struct LongJsonInteger {
  std::vector<std::string> path;
  std::size_t digits = 0;
};

// The first integer of `text` with more than `max_digits` digits, or nothing. The text is read as far
// as it goes, which is all of it for text json.loads would read but for that integer's length.
std::optional<LongJsonInteger> FindLongJsonInteger(std::string_view text, std::size_t max_digits);

// True when `value` counts as empty: null, false, zero, the empty text, an empty list or mapping.
bool IsEmptyValue(const Json& value);

}  // namespace qo::config
