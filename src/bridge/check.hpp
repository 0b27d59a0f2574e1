// Internal invariants. A broken invariant is a bug: QO_CHECK aborts with file and line in every build.
// Bad input never reaches a QO_CHECK; it raises a typed error instead.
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
