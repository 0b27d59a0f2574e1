// Plugin version rules: the decimal component conversion (the rules of Python's int() on base-10
// text: surrounding whitespace, an optional sign, single underscores between digits), the version
// triple, the two version parsers and the constraint test.
//
// Failures are thrown as VersionError, whose kind says which standard error it stands for and
// whose `text` is the offending text as given (the caller composes the message). Components are
// held in 64 bits; a component that does not fit is refused like any other non-integer.
//
// Concurrency: pure functions over their arguments; any thread, no shared state.
#pragma once

#include <compare>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace qo::plugins {

struct Version {
  int64_t major = 0;
  int64_t minor = 0;
  int64_t patch = 0;
  auto operator<=>(const Version&) const = default;
};

struct VersionError : std::exception {
  enum class Kind {
    kNotInteger,     // a component that is no decimal integer (value error)
    kTooLarge,       // a component beyond 64 bits (value error)
    kInvalidSemver,  // a wrong number of components (value error, "Invalid semver: " + text)
    kMissingPart,    // a component that is not there (index error)
  };
  VersionError(Kind k, std::string t) : kind(k), text(std::move(t)) {}
  const char* what() const noexcept override { return "version error"; }
  Kind kind;
  std::string text;
};

// Python has two whitespace sets: str.isspace (str.strip, re's \s) counts the ASCII separators
// U+001C..U+001F, int() does not (it strips only " \t\n\v\f\r" among ASCII characters).
enum class Spaces { kStr, kInt };

// True when the UTF-8 sequence at the start of `s` is whitespace of the set; sets *len to its
// byte length. ASCII and the Unicode space separators are recognised.
bool IsPySpaceAt(std::string_view s, size_t* len, Spaces set = Spaces::kStr);

// Strips leading and trailing whitespace of the set.
std::string_view StripPySpace(std::string_view s, Spaces set = Spaces::kStr);

// The decimal integer conversion; nullopt when `text` is not a decimal integer or does not fit
// in 64 bits (*too_large tells the two apart when given).
std::optional<int64_t> ParseDecimal(std::string_view text, bool* too_large = nullptr);

// ParseDecimal or throw kNotInteger / kTooLarge naming `text`.
int64_t DecimalOrThrow(std::string_view text);

// The dependency rule: two parts complete to X.Y.0, any count other than three is kInvalidSemver.
Version ParseSemver(std::string_view version);

// The engine-version rule: the first three parts, each fetched just before conversion (a missing
// one is kMissingPart); parts after the third are never looked at.
Version ParseEngineVersion(std::string_view version);

// Whether `version` satisfies `constraint` ("*", lists, ~, ^, >=, <=, ==, >, <, exact text).
bool CheckConstraint(std::string_view version, std::string_view constraint);

}  // namespace qo::plugins
