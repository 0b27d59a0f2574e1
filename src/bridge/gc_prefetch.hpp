// Traverse functions of C++ stores that hold many Python objects, made cheap for the collector.
//
// A full collection traverses every tracked container twice (once to subtract the references it
// holds, once to find what is still reachable), and each object a store's traverse hands to the
// visitor is read there: the type pointer, to learn whether it takes part in collection, and the
// word of its GC header just before the object. Stored objects lie all over the heap, so over a
// store of 100,000 or 1,000,000 entries each of those reads is a cache miss the CPU waits on, one
// after another. VisitAhead asks the CPU to fetch the headers of the entries a few places ahead of
// the one being visited, so the misses overlap; what is visited, in which order, and the visit's
// result stay exactly those of the plain loop.
//
//   int Traverse(visitproc visit, void* arg) const {
//     return qo::py::VisitAhead(slots.size(),
//         [&](std::size_t i) { return slots[i].value.ptr(); },
//         [&](std::size_t i) { Py_VISIT(slots[i].value.ptr()); return 0; });
//   }
//
// Concurrency: called by the collector, GIL held; reads only.
#pragma once

#include <Python.h>

#include <algorithm>
#include <cstddef>

namespace qo::py {

// Asks the CPU to fetch what the collector's visitors read of `op` (null is skipped). On 3.11 to
// 3.13 the GC header is the two words right before the object; the visitors read its second word
// and the object's type pointer, which share a cache line unless the object starts one. A prefetch
// never faults, whatever `op` points at.
inline void PrefetchForCollector(const PyObject* op) {
  if (op == nullptr) return;
  const char* at = reinterpret_cast<const char*>(op);
  __builtin_prefetch(at - sizeof(void*), 0, 3);
  __builtin_prefetch(at + sizeof(void*), 0, 3);
}

// How far ahead of the visit the headers are fetched: enough entries to cover a miss to memory at
// the pace the collector's visitors go, few enough that the fetched lines are still in cache when
// their visit comes.
inline constexpr std::size_t kVisitAhead = 32;

// Runs visit(0) .. visit(n - 1) in order, stopping at the first non-zero result (which it returns),
// and before visit(i) fetches the header of ahead(i + kVisitAhead): the object that visit will
// hand the collector from that entry (null for none). `ahead` returns the object rather than
// prefetching itself: a helper whose only effect is a prefetch reads to the compiler as free of
// effects, and its call is dropped.
template <class Ahead, class Visit>
int VisitAhead(std::size_t n, Ahead&& ahead, Visit&& visit) {
  const std::size_t lead = std::min(n, kVisitAhead);
  for (std::size_t i = 0; i < lead; ++i) PrefetchForCollector(ahead(i));
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kVisitAhead < n) PrefetchForCollector(ahead(i + kVisitAhead));
    if (int r = visit(i)) return r;
  }
  return 0;
}

}  // namespace qo::py
