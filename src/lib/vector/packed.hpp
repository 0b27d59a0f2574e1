// Float32 arrays of vectors that live long (a record's packed embedding, which the index that files
// the record shares), carved out of slabs of equal slots, one set of slabs per array length, apart
// from the heap.
//
// Why: a vector usually arrives as short-lived buffers (a model's answer decoded into a list of
// floats, its array copies) made and freed just before the packed array is. On the heap the packed
// arrays then sit between the holes those buffers leave, and a million of them kept about a third
// again of their size in holes the heap can neither fill with them nor give back. Slots of one
// length are reused exactly, and a slab whose every slot is free goes back to the system.
//
// Concurrency: any thread, no Python; an array may be released on another thread than the one that
// made it (the pools are behind one lock, held only to take or give back a slot).
#pragma once

#include <cstddef>
#include <memory>

namespace qo::vector {

// A new array of `n` float32 values, all 0, with its share count in the same slot. REQUIRES: n > 0.
std::shared_ptr<float[]> NewPacked(std::size_t n);

// Memory for the long arrays a screen streams through on every search (a store's rows of codes): an
// allocation of at least 2 MiB is mapped on its own, aligned to 2 MiB and marked for transparent huge
// pages, so that a pass over tens of megabytes walks a few dozen page-table entries rather than
// thousands (and waits on none of their misses); one of at least 256 KiB (a store's block of rows)
// takes a slot of equal ones in a run of such pages; a smaller one comes from the heap. Where the
// system keeps huge pages off, the pages are ordinary ones. Any thread; no Python.
void* TakeStreamed(std::size_t bytes);
// REQUIRES: `p` from TakeStreamed(bytes).
void GiveStreamed(void* p, std::size_t bytes) noexcept;

template <class T>
struct StreamedAllocator {
  using value_type = T;
  StreamedAllocator() noexcept = default;
  template <class U>
  StreamedAllocator(const StreamedAllocator<U>&) noexcept {}  // NOLINT: rebinding, as allocators do
  T* allocate(std::size_t n) { return static_cast<T*>(TakeStreamed(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { GiveStreamed(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const StreamedAllocator<U>&) const noexcept {
    return true;
  }
};

namespace internal {
// Slabs currently mapped, over every length (for tests).
std::size_t SlabCount();
// Whether a streamed allocation of `bytes` is mapped on its own (2 MiB or more).
bool StreamedOnItsOwn(std::size_t bytes);
// Runs of huge pages currently mapped for slots (for tests).
std::size_t StreamRuns();
}  // namespace internal

}  // namespace qo::vector
