// Host and name patterns for plugin access checks.
//
// GlobPattern is a shell-style wildcard pattern with exactly the rules of Python's
// fnmatch.fnmatchcase over code points: "*" any run, "?" one code point, "[...]" a set with
// hyphen ranges, a leading "!" negating it and a "]" right after "[" (or "[!") as a member; an
// unclosed "[" is literal; no escape character. Compile once, match many times.
//
// MatchHost applies a host pattern: "*" covers every host, a pattern starting with "*" is a
// suffix ("*.example.com" covers every host below example.com and the bare example.com too), any
// other pattern covers a host that it matches as a glob or equals. SplitHost is what both sides
// go through before matching: ASCII letters lower-cased, a trailing port (":digits", also after a
// bracketed IPv6 address) split off and one trailing dot removed. A pattern without a port covers
// the host on any port; a pattern with a port covers only a host given with that same port.
//
// Concurrency: pure; any thread, no Python.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace qo::plugins {

class GlobPattern {
 public:
  explicit GlobPattern(std::u32string_view pattern);
  bool Matches(std::u32string_view text) const;

 private:
  enum class Kind { kLiteral, kAny, kStar, kSet, kNever };
  struct Token {
    Kind kind;
    char32_t ch = 0;            // kLiteral
    bool negated = false;       // kSet
    std::vector<std::pair<char32_t, char32_t>> ranges;  // kSet: inclusive ranges
  };
  bool MatchOne(const Token& t, char32_t c) const;
  std::vector<Token> tokens_;
};

// True when fnmatch.fnmatchcase(text, pattern) is true.
bool GlobMatch(std::u32string_view pattern, std::u32string_view text);

// A host (or pattern) as it is compared: its name in ASCII lower case without a trailing dot, and
// the digits of its port (empty when it gives none).
struct HostParts {
  std::u32string name;
  std::u32string port;
};
HostParts SplitHost(std::u32string_view host);

// Whether `pattern` covers `host`; both are normalised first.
bool MatchHost(std::u32string_view pattern, std::u32string_view host);

// A compiled list of host patterns: Covers is true when any pattern covers the host.
class HostPatterns {
 public:
  explicit HostPatterns(const std::vector<std::u32string>& patterns);
  bool Covers(std::u32string_view host) const;
  bool empty() const { return entries_.empty() && dotted_suffixes_.empty(); }

 private:
  struct Entry {
    enum class Kind { kAll, kSuffix, kGlob } kind;
    std::u32string text;  // the normalised pattern (kSuffix: without the "*")
    GlobPattern glob;
    std::u32string port;  // the port the host must give; empty for any port
  };
  std::vector<Entry> entries_;
  bool all_ = false;
  // Port-less suffix patterns "*.<domain>" by their ".<domain>" text, and the bare domains they
  // also cover, so a host is looked up once per label instead of once per pattern.
  std::unordered_set<std::u32string> dotted_suffixes_, bare_domains_;
};

}  // namespace qo::plugins
