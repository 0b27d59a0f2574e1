// Internal invariants of the Python-free libraries. A broken invariant is a bug: QO_CHECK aborts with
// file and line in every build. Bad input never reaches a QO_CHECK; it throws a qo::Error
// (lib/base/error.hpp) instead. The bridge's check.hpp is this header.
//
// Concurrency: any thread.
#pragma once

#include <cstdio>
#include <cstdlib>

#define QO_CHECK(cond)                                                              \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "quarlo: check failed at %s:%d: %s\n", __FILE__, __LINE__, \
                   #cond);                                                          \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)
