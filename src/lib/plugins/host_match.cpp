/*
 * Decides whether a host, with or without a port, is covered by a list of wildcard patterns.
 * Patterns and hosts both pass through SplitHost, so they are compared in the same lower-case form
 * with the port set apart. HostPatterns sorts each pattern into the cheapest form that can express
 * it: a flag for everything, hash sets for "*.domain", and a list of suffix and glob entries.
 * GlobPattern is the general matcher, turning fnmatch syntax into tokens that Matches runs over
 * the text.
 */
#include "lib/plugins/host_match.hpp"

#include <utility>

namespace qo::plugins {
namespace {

// The size test comes first so that the subtraction cannot wrap around.
bool EndsWith(std::u32string_view s, std::u32string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

GlobPattern::GlobPattern(std::u32string_view pat) {
  const size_t n = pat.size();
  size_t i = 0;
  while (i < n) {
    char32_t c = pat[i++];
    if (c == U'*') {
      // Adjacent stars mean the same as one, so they share a token.
      if (tokens_.empty() || tokens_.back().kind != Kind::kStar) tokens_.push_back({Kind::kStar});
    } else if (c == U'?') {
      tokens_.push_back({Kind::kAny});
    } else if (c == U'[') {
      size_t j = i;
      // A "]" directly after "[" or "[!" is a member, not the end: "[]a]" is the set of "]" and
      // "a".
      if (j < n && pat[j] == U'!') ++j;
      if (j < n && pat[j] == U']') ++j;
      while (j < n && pat[j] != U']') ++j;
      if (j >= n) {
        // Without a closing bracket the "[" is a plain character, and parsing goes on right after
        // it.
        tokens_.push_back({Kind::kLiteral, U'['});
        continue;
      }
      // The set's text pat[i, j) split at its range hyphens, as fnmatch.translate does.
      std::vector<std::u32string> chunks;
      size_t start = i;
      // Starts the hyphen search after an optional "!" and the first member, so a hyphen in that
      // first place is literal.
      size_t k = pat[i] == U'!' ? i + 2 : i + 1;
      while (true) {
        size_t dash = std::u32string_view::npos;
        for (size_t q = k; q < j; ++q) {
          if (pat[q] == U'-') {
            dash = q;
            break;
          }
        }
        if (dash == std::u32string_view::npos) break;
        chunks.emplace_back(pat.substr(start, dash - start));
        start = dash + 1;
        // Skips the range's upper bound and one more character, so a chunk between two hyphens has
        // at least two characters. In "[a-c-e]" the second hyphen is therefore literal, giving the
        // range a to c plus "-" and "e".
        k = dash + 3;
      }
      std::u32string last(pat.substr(start, j - start));
      if (!last.empty()) {
        chunks.push_back(std::move(last));
      } else {
        // A hyphen right before the closing bracket has no upper bound and becomes a member, as in
        // "[a-]". There is a chunk to append to, since the remainder can be empty only after a
        // split.
        chunks.back() += U'-';
      }
      // Drop empty ranges (a bound above the next).
      for (size_t q = chunks.size() - 1; q > 0; --q) {
        if (chunks[q - 1].back() > chunks[q].front()) {
          // Removes both bounds of the reversed range and joins what is left. "[z-a]" ends up with
          // no members and becomes kNever; "[!z-a]" is reduced to "!" and becomes kAny.
          chunks[q - 1] = chunks[q - 1].substr(0, chunks[q - 1].size() - 1) + chunks[q].substr(1);
          chunks.erase(chunks.begin() + static_cast<std::ptrdiff_t>(q));
        }
      }
      i = j + 1;
      // Members in order, each marked when a range hyphen follows it.
      std::vector<std::pair<char32_t, bool>> items;
      for (size_t q = 0; q < chunks.size(); ++q) {
        for (char32_t ch : chunks[q]) items.push_back({ch, false});
        if (q + 1 < chunks.size()) items.push_back({U'-', true});
      }
      if (items.empty()) {
        tokens_.push_back({Kind::kNever});
        continue;
      }
      if (items.size() == 1 && items[0].first == U'!' && !items[0].second) {
        tokens_.push_back({Kind::kAny});
        continue;
      }
      Token set{Kind::kSet};
      size_t q = 0;
      if (items[0].first == U'!' && !items[0].second) {
        set.negated = true;
        q = 1;
      }
      for (; q < items.size(); ++q) {
        // The flag tells a range hyphen from a literal one. "[!0-9x]" is negated, takes 0 to 9 as
        // one range, skips its three items, and stores x as the range x to x.
        if (q + 2 < items.size() + 0 && items[q + 1].second && !items[q].second) {
          set.ranges.push_back({items[q].first, items[q + 2].first});
          q += 2;
        } else {
          set.ranges.push_back({items[q].first, items[q].first});
        }
      }
      tokens_.push_back(std::move(set));
    } else {
      tokens_.push_back({Kind::kLiteral, c});
    }
  }
}

bool GlobPattern::MatchOne(const Token& t, char32_t c) const {
  switch (t.kind) {
    case Kind::kLiteral:
      return t.ch == c;
    case Kind::kAny:
      return true;
    case Kind::kSet: {
      bool in = false;
      for (const auto& [lo, hi] : t.ranges) {
        if (lo <= c && c <= hi) {
          in = true;
          break;
        }
      }
      // True when membership and negation differ, so a negated set accepts what its ranges do not.
      return in != t.negated;
    }
    case Kind::kStar:
    case Kind::kNever:
      return false;
  }
  return false;
}

bool GlobPattern::Matches(std::u32string_view text) const {
  // Every token but "*" takes exactly one code point: backtrack to the last star only.
  size_t t = 0, s = 0;
  // Position of the last star seen, and where in the text its run currently ends.
  size_t star_t = std::u32string_view::npos, star_s = 0;
  const size_t nt = tokens_.size();
  while (s < text.size()) {
    if (t < nt && tokens_[t].kind == Kind::kStar) {
      star_t = t++;
      star_s = s;
    } else if (t < nt && MatchOne(tokens_[t], text[s])) {
      ++t;
      ++s;
    } else if (star_t != std::u32string_view::npos) {
      // On a mismatch the last star takes one more character and matching resumes behind it. For
      // "*ab" on "aab", the star first takes nothing, fails at the second "a", then takes one "a"
      // and succeeds.
      t = star_t + 1;
      s = ++star_s;
    } else {
      return false;
    }
  }
  while (t < nt && tokens_[t].kind == Kind::kStar) ++t;
  return t == nt;
}

bool GlobMatch(std::u32string_view pattern, std::u32string_view text) { return GlobPattern(pattern).Matches(text); }

// Folds ASCII letters only. "Example.com:0443" gives "example.com" and "443", "[::1]:80" gives
// "[::1]" and "80", and "::1" stays whole with an empty port.
HostParts SplitHost(std::u32string_view host) {
  HostParts parts;
  std::u32string& out = parts.name;
  out.assign(host);
  for (char32_t& c : out) {
    if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
  }
  // A port: ":digits" at the end, unless the text is a bare IPv6 address (more than one colon and
  // no closing bracket before the port).
  size_t colon = out.rfind(U':');
  if (colon != std::u32string::npos && colon + 1 < out.size()) {
    bool digits = true;
    for (size_t i = colon + 1; i < out.size(); ++i) digits = digits && out[i] >= U'0' && out[i] <= U'9';
    bool bracketed = colon > 0 && out[colon - 1] == U']';
    bool single_colon = out.find(U':') == colon;
    if (digits && (bracketed || single_colon)) {
      // Leading zeros do not make another port: "0443" is 443.
      size_t first = out.find_first_not_of(U'0', colon + 1);
      // A port made of zeros alone becomes "0", since an empty string means that no port was
      // given.
      parts.port = first == std::u32string::npos ? std::u32string(U"0") : out.substr(first);
      out.resize(colon);
    }
  }
  // Runs after the port is cut off, so "example.com.:443" loses its final dot too.
  if (!out.empty() && out.back() == U'.' && out != U"." ) out.pop_back();
  return parts;
}

// Parses the pattern anew on each call; for repeated checks build one HostPatterns and reuse it.
bool MatchHost(std::u32string_view pattern, std::u32string_view host) {
  return HostPatterns({std::u32string(pattern)}).Covers(host);
}

HostPatterns::HostPatterns(const std::vector<std::u32string>& patterns) {
  entries_.reserve(patterns.size());
  for (const std::u32string& raw : patterns) {
    HostParts parts = SplitHost(raw);
    std::u32string& p = parts.name;
    if (p == U"*") {
      // With a port, as in "*:8443", the pattern covers any name on that port only, so the entry
      // is needed and the flag stays unset.
      if (parts.port.empty()) all_ = true;
      entries_.push_back({Entry::Kind::kAll, p, GlobPattern(U""), parts.port});
    } else if (p.size() > 2 && p[0] == U'*' && p[1] == U'.' && parts.port.empty()) {
      // "*.example.com" is stored as ".example.com" for subdomains and "example.com" for the
      // domain itself. The part after the star is compared as plain text here and in the suffix
      // entries below.
      dotted_suffixes_.insert(p.substr(1));
      bare_domains_.insert(p.substr(2));
    } else if (!p.empty() && p.front() == U'*') {
      entries_.push_back({Entry::Kind::kSuffix, p.substr(1), GlobPattern(U""), parts.port});
    } else {
      GlobPattern glob(p);
      entries_.push_back({Entry::Kind::kGlob, p, std::move(glob), parts.port});
    }
  }
}

bool HostPatterns::Covers(std::u32string_view raw_host) const {
  if (all_) return true;
  HostParts parts = SplitHost(raw_host);
  const std::u32string& host = parts.name;
  if (!dotted_suffixes_.empty()) {
    if (bare_domains_.count(host) != 0) return true;
    std::u32string_view view(host);
    // Looks up the remainder from each dot on: "a.b.example.com" tries ".b.example.com", then
    // ".example.com". The number of lookups depends on the host's dots, not on how many patterns
    // there are.
    for (size_t i = 0; i < view.size(); ++i) {
      if (view[i] == U'.' && dotted_suffixes_.count(std::u32string(view.substr(i))) != 0) return true;
    }
  }
  for (const Entry& e : entries_) {
    // An entry without a port accepts any port; one with a port also rejects a host that names
    // none.
    if (!e.port.empty() && e.port != parts.port) continue;
    switch (e.kind) {
      case Entry::Kind::kAll:
        return true;
      case Entry::Kind::kSuffix:
        if (EndsWith(host, e.text)) return true;
        // "*.example.com" also covers the bare "example.com".
        if (!e.text.empty() && e.text.front() == U'.' && std::u32string_view(e.text).substr(1) == host) return true;
        break;
      case Entry::Kind::kGlob:
        // The direct comparison lets the pattern "[::1]" cover the host "[::1]", which the glob
        // alone would read as a set matching one character.
        if (host == e.text || e.glob.Matches(host)) return true;
        break;
    }
  }
  return false;
}

}  // namespace qo::plugins
