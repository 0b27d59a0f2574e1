// Fixed pools of desktop browser user-agent strings and uniform random picks from them.
// The pools are constants; the picks use one process-wide generator behind a lock: any thread.
#ifndef QO_WEB_USER_AGENTS_HPP_
#define QO_WEB_USER_AGENTS_HPP_

#include <string>
#include <vector>

namespace qo::web {

const std::vector<std::string>& ChromeUserAgents();   // five Chrome strings
const std::vector<std::string>& FirefoxUserAgents();  // three Firefox strings
const std::vector<std::string>& AllUserAgents();      // the Chrome strings, then the Firefox ones

}  // namespace qo::web

#endif  // QO_WEB_USER_AGENTS_HPP_
