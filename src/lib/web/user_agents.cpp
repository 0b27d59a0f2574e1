#include "lib/web/user_agents.hpp"

#include <mutex>
#include <random>

namespace qo::web {
namespace {

const std::string& Pick(const std::vector<std::string>& pool) {
  static std::mutex* mu = new std::mutex();
  static std::mt19937_64* rng = new std::mt19937_64(std::random_device{}());
  std::lock_guard<std::mutex> lock(*mu);
  std::uniform_int_distribution<size_t> dist(0, pool.size() - 1);
  return pool[dist(*rng)];
}

}  // namespace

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
  static const auto* pool = [] {
    auto* all = new std::vector<std::string>(ChromeUserAgents());
    all->insert(all->end(), FirefoxUserAgents().begin(), FirefoxUserAgents().end());
    return all;
  }();
  return *pool;
}

const std::string& RandomUserAgent() { return Pick(AllUserAgents()); }
const std::string& RandomChromeUserAgent() { return Pick(ChromeUserAgents()); }

}  // namespace qo::web
