#include "lib/swarm/resource_pattern.hpp"

namespace qo::swarm {

bool PatternMatches(std::string_view pattern, std::string_view resource) {
  if (!pattern.empty() && pattern.back() == '*') {
    pattern.remove_suffix(1);
    return resource.substr(0, pattern.size()) == pattern;
  }
  return pattern == resource;
}

long FirstMatch(const std::vector<std::string_view>& patterns, std::string_view resource) {
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (PatternMatches(patterns[i], resource)) return static_cast<long>(i);
  }
  return -1;
}

}  // namespace qo::swarm
