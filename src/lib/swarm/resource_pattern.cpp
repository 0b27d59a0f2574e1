/*
 * Only one trailing star is cut, so "a**" covers just what begins with "a*".
 */
#include "lib/swarm/resource_pattern.hpp"

namespace qo::swarm {

bool PatternMatches(std::string_view pattern, std::string_view resource) {
  if (!pattern.empty() && pattern.back() == '*') {
    pattern.remove_suffix(1);
    return resource.substr(0, pattern.size()) == pattern;
  }
  return pattern == resource;
}

}  // namespace qo::swarm
