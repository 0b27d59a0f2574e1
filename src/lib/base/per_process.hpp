// One object of a class for the process, made on first use and never destroyed (it may own a
// thread that runs until exit). A child made by fork() has none of its parent's threads, so the
// first use in the child makes a fresh object and leaves the parent's copy alone.
//
//   class Worker { ... private: Worker(); friend Worker& qo::PerProcess<Worker>(); };
//   qo::PerProcess<Worker>().Post(job);
//
// Concurrency: any thread.
#pragma once

#include <unistd.h>

#include <mutex>

namespace qo {

template <class T>
T& PerProcess() {
  static std::mutex mu;
  static T* object = nullptr;
  static pid_t owner = 0;
  std::lock_guard<std::mutex> lock(mu);
  if (object == nullptr || owner != getpid()) {
    object = new T();
    owner = getpid();
  }
  return *object;
}

}  // namespace qo
