// One object of a class for the process, made on first use and never destroyed (it may own a
// thread that runs until exit). A child made by fork() has none of its parent's threads, so the
// first use in the child makes a fresh object and leaves the parent's copy alone.
//
//   class Worker { ... private: Worker(); friend Worker& qo::PerProcess<Worker>(); };
//   qo::PerProcess<Worker>().Post(job);
//
// Once the object is made a call takes no lock: it reads one pointer and compares a pid. No lock
// is held across a fork either, so a child forked while another of its parent's threads was in
// here (or in the middle of making the object) is free to make its own. The thread that makes the
// object marks itself with its process id; a mark left by another process (the parent's, copied
// by fork) holds nothing in the child.
//
// Concurrency: any thread.
#pragma once

#include <unistd.h>

#include <atomic>
#include <thread>

namespace qo {

template <class T>
T& PerProcess() {
  struct Made {
    pid_t owner;
    T* object;
  };
  static std::atomic<Made*> made{nullptr};
  static std::atomic<pid_t> maker{0};
  const pid_t self = getpid();
  for (;;) {
    Made* m = made.load(std::memory_order_acquire);
    if (m != nullptr && m->owner == self) return *m->object;
    pid_t current = maker.load(std::memory_order_acquire);
    if (current == self) {  // another thread of this process is making it
      std::this_thread::yield();
      continue;
    }
    if (!maker.compare_exchange_weak(current, self, std::memory_order_acq_rel)) continue;
    m = made.load(std::memory_order_acquire);
    if (m == nullptr || m->owner != self) {
      T* object = nullptr;
      try {
        object = new T();
      } catch (...) {
        maker.store(0, std::memory_order_release);
        throw;
      }
      // The record a parent left (and its object) stays: the parent's threads are not ours to stop.
      m = new Made{self, object};
      made.store(m, std::memory_order_release);
    }
    maker.store(0, std::memory_order_release);
    return *m->object;
  }
}

}  // namespace qo
