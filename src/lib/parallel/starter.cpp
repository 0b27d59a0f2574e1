#include "lib/parallel/starter.hpp"

#include <system_error>
#include <utility>

#include "lib/base/check.hpp"

namespace qo::parallel {

bool ThreadStarter::Start(std::size_t count, std::function<void()> work) {
  QO_CHECK(count > 0 && !started());
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (joining_) return false;
    work_ = std::move(work);
    // Room for every handle first: a handle that could not be kept would end the process.
    if (joined_) threads_.reserve(count);
  }
  starting_.store(true, std::memory_order_release);
  bool launched = false;
  try {
    launched = Launch([this, count] {
      StartOthers(count - 1);
      work_();
    });
  } catch (...) {
    EndStart();
    throw;
  }
  if (!launched) {  // Join began meanwhile: no thread will end the start
    EndStart();
    return false;
  }
  started_.store(true, std::memory_order_release);
  return true;
}

void ThreadStarter::AwaitStarted() {
  if (!starting_.load(std::memory_order_acquire)) return;
  std::unique_lock<std::mutex> lock(mu_);
  started_cv_.wait(lock, [this] { return !starting_.load(std::memory_order_relaxed); });
}

void ThreadStarter::Join() {
  QO_CHECK(joined_);
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    joining_ = true;
    threads.swap(threads_);
  }
  for (std::thread& t : threads) t.join();
}

bool ThreadStarter::Launch(std::function<void()> body) {
  std::lock_guard<std::mutex> lock(mu_);
  if (joining_) return false;
  std::thread thread(std::move(body));
  if (joined_) {
    threads_.push_back(std::move(thread));  // within the room reserved: no allocation
  } else {
    thread.detach();
  }
  return true;
}

void ThreadStarter::StartOthers(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    try {
      if (!Launch([this] { work_(); })) break;
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the pool works with those it has
    }
  }
  EndStart();
}

void ThreadStarter::EndStart() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    starting_.store(false, std::memory_order_release);
  }
  started_cv_.notify_all();
}

}  // namespace qo::parallel
