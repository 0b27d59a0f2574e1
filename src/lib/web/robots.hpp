// Robots rules: the address of a site's robots file, the disallowed prefixes that a robots file names
// for one agent, and the prefix test of a page's path. Fetching the file is the caller's business.
// Plain functions: any thread, no state.
#ifndef QO_WEB_ROBOTS_HPP_
#define QO_WEB_ROBOTS_HPP_

#include <string>
#include <string_view>
#include <vector>

namespace qo::web {

// scheme "://" host "/robots.txt": the port, user information, path, query and fragment of `url` take
// no part. An IPv6 host keeps its brackets. Throws InvalidUrl when `url` cannot be split.
std::string RobotsUrl(std::string_view url);

// The values of the disallow lines that apply to "*" or to exactly `user_agent`, in file order.
// A leading byte-order mark is skipped; lines end at LF, CRLF or a lone CR.
std::vector<std::string> CollectDisallowed(std::string_view body, std::string_view user_agent);

// False when the path of `url` (undecoded, without parameters, query and fragment) begins with one
// of `disallowed`.
bool PathAllowed(std::string_view url, const std::vector<std::string>& disallowed);

}  // namespace qo::web

#endif  // QO_WEB_ROBOTS_HPP_
