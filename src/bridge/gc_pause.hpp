// Pauses CPython's cyclic garbage collector while a call builds many new container objects that
// cannot form a cycle among themselves (records of fresh lists and strings, lists of floats). A
// collection is otherwise triggered every few hundred new objects and traverses the whole young
// heap each time. The collector's former state is restored on exit, and the next allocation after
// that collects as it normally would.
//
//   qo::py::GcPause pause;
//   for (...) out.append(qo::py::NewInstance(Record{...}));
//
// Concurrency: needs the GIL; the collector is process-wide, so keep the paused span short.
#pragma once

#include <Python.h>

namespace qo::py {

class GcPause {
 public:
  GcPause() : was_enabled_(PyGC_Disable() == 1) {}
  ~GcPause() {
    if (was_enabled_) PyGC_Enable();
  }
  GcPause(const GcPause&) = delete;
  GcPause& operator=(const GcPause&) = delete;

 private:
  bool was_enabled_;
};

}  // namespace qo::py
