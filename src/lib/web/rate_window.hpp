// The per-host sliding one-second window of the request rate limiter: which readings still count
// and how long the next request has to wait. The caller holds the limiter's lock around Prune, the
// wait and Record, and supplies monotonic clock readings in seconds.
// Not thread-safe by itself: one caller at a time.
#ifndef QO_WEB_RATE_WINDOW_HPP_
#define QO_WEB_RATE_WINDOW_HPP_

#include <string>
#include <unordered_map>
#include <vector>

namespace qo::web {

class RequestWindow {
 public:
  explicit RequestWindow(int max_per_second) : max_per_second_(max_per_second) {}

  // Keeps the readings of `host` younger than 1.0 second at `now` (a new host gets an empty list)
  // and returns how long to wait before the next request: 1.0 - (now - oldest) when the list holds
  // max_per_second readings or more, else 0.
  double Prune(const std::string& host, double now) {
    std::vector<double>& readings = readings_[host];
    std::vector<double> kept;
    kept.reserve(readings.size() + 1);
    for (double t : readings) {
      if (now - t < 1.0) kept.push_back(t);
    }
    readings.swap(kept);
    if (static_cast<int>(readings.size()) >= max_per_second_) {
      double oldest = readings.empty() ? now : readings.front();
      double wait = 1.0 - (now - oldest);
      return wait > 0 ? wait : 0.0;
    }
    return 0.0;
  }

  // Counts a granted request at `now`.
  void Record(const std::string& host, double now) { readings_[host].push_back(now); }

  const std::vector<double>& Readings(const std::string& host) { return readings_[host]; }
  int max_per_second() const { return max_per_second_; }

 private:
  int max_per_second_;
  std::unordered_map<std::string, std::vector<double>> readings_;
};

}  // namespace qo::web

#endif  // QO_WEB_RATE_WINDOW_HPP_
