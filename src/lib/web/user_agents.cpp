/*
 * Holds constant lists of browser user-agent strings, each built on first use and never freed, so
 * the returned references stay valid until the process ends. The combined list is copied from the
 * two browser lists, so an added string appears there without further change.
 */
#include "lib/web/user_agents.hpp"

namespace qo::web {

const std::vector<std::string>& ChromeUserAgents() {
  static const auto* pool = new std::vector<std::string>{
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36",
      "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36",
      "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36",
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0.0.0 Safari/537.36",
      "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0.0.0 Safari/537.36",
  };
  return *pool;
}

const std::vector<std::string>& FirefoxUserAgents() {
  static const auto* pool = new std::vector<std::string>{
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:133.0) Gecko/20100101 Firefox/133.0",
      "Mozilla/5.0 (Macintosh; Intel Mac OS X 10.15; rv:133.0) Gecko/20100101 Firefox/133.0",
      "Mozilla/5.0 (X11; Linux x86_64; rv:133.0) Gecko/20100101 Firefox/133.0",
  };
  return *pool;
}

const std::vector<std::string>& AllUserAgents() {
  // The initialiser runs once, even with concurrent first callers. It calls the other two
  // functions, which builds their lists first if needed; neither calls back here, so
  // initialisation cannot recurse.
  static const auto* pool = [] {
    auto* all = new std::vector<std::string>(ChromeUserAgents());
    all->insert(all->end(), FirefoxUserAgents().begin(), FirefoxUserAgents().end());
    return all;
  }();
  return *pool;
}

}  // namespace qo::web
