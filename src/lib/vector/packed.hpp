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

namespace internal {
// Slabs currently mapped, over every length (for tests).
std::size_t SlabCount();
}  // namespace internal

}  // namespace qo::vector
