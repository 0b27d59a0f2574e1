// quarlo.infrastructure.web.user_agents: pools of desktop browser user-agent strings.
#include "lib/web/user_agents.hpp"

#include "bridge/bridge.hpp"
#include "bridge/names.hpp"

namespace qo::modules {

void BindWebUserAgents(py::module_& m) {
  m.doc() = "Fixed pools of desktop browser user-agent strings and random picks from them.";
  py::list chrome, firefox, all;
  for (const auto& ua : qo::web::ChromeUserAgents()) chrome.append(ua);
  for (const auto& ua : qo::web::FirefoxUserAgents()) firefox.append(ua);
  for (auto ua : chrome) all.append(ua);
  for (auto ua : firefox) all.append(ua);
  m.attr("CHROME_UAS") = chrome;
  m.attr("FIREFOX_UAS") = firefox;
  m.attr("ALL_UAS") = all;
  // Picks come from the process's shared random generator (Python's `random`), as callers expect
  // random.seed() to govern them.
  m.def(
      "get_random_ua",
      [m]() { return qo::py::Imported(qo::py::ImportName::kRandomChoice)(m.attr("ALL_UAS")); },
      "One of ALL_UAS, chosen uniformly at random.");
  m.def(
      "get_random_chrome_ua",
      [m]() { return qo::py::Imported(qo::py::ImportName::kRandomChoice)(m.attr("CHROME_UAS")); },
      "One of CHROME_UAS, chosen uniformly at random.");
}

}  // namespace qo::modules
