/*
 * Builds the robots address for a page, gathers the disallowed prefixes from a robots body, and
 * tests a page's path against them. The list that CollectDisallowed returns is what PathAllowed
 * expects, and the caller carries it between the two.
 */
#include "lib/web/robots.hpp"

#include "lib/text/unicode.hpp"
#include "lib/web/text.hpp"
#include "lib/web/url.hpp"

namespace qo::web {
namespace {

// Only `text` is folded, so `prefix` must be given in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Cuts at the first colon, so later colons stay in the value.
std::string_view ValueAfterColon(std::string_view line) {
  return qo::text::StripSpace(line.substr(line.find(':') + 1));
}

}  // namespace

std::string RobotsUrl(std::string_view url) {
  UrlParts parts = SplitUrl(url);
  std::string host = parts.bracketed ? "[" + parts.host + "]" : parts.host;
  return parts.scheme + "://" + host + "/robots.txt";
}

std::vector<std::string> CollectDisallowed(std::string_view body, std::string_view user_agent) {
  body = SkipBom(body);
  std::vector<std::string> disallowed;
  // Disallow lines ahead of the first user-agent line apply to everyone.
  std::string current_agent = "*";
  size_t pos = 0;
  // A body that ends in a line break gets one last empty line at pos == size; the step to size + 1
  // ends the loop.
  while (pos <= body.size()) {
    size_t end = body.find_first_of("\r\n", pos);
    std::string_view raw = body.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (end == std::string_view::npos) {
      pos = body.size() + 1;
    } else {
      pos = end + ((body[end] == '\r' && end + 1 < body.size() && body[end + 1] == '\n') ? 2 : 1);
    }
    std::string_view line = qo::text::StripSpace(raw);
    if (StartsWithNoCase(line, "user-agent:")) {
      current_agent = std::string(ValueAfterColon(line));
    } else if (StartsWithNoCase(line, "disallow:")) {
      if (current_agent == "*" || current_agent == user_agent) {
        std::string_view value = ValueAfterColon(line);
        // An empty value forbids nothing; kept, it would be a prefix of every path.
        if (!value.empty()) disallowed.emplace_back(value);
      }
    }
  }
  return disallowed;
}

bool PathAllowed(std::string_view url, const std::vector<std::string>& disallowed) {
  std::string path = SplitUrl(url).path;
  for (const auto& prefix : disallowed) {
    // substr stops at the end of a shorter path, which then compares unequal. "/a" also matches
    // "/ab".
    if (std::string_view(path).substr(0, prefix.size()) == prefix) return false;
  }
  return true;
}

}  // namespace qo::web
