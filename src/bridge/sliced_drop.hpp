// Dropping a large value of fresh containers (a JSON value read half way when its read was
// cancelled or failed) a slice at a time between passes of the event loop. Dropped at once, a list
// of three million numbers is one step of tens of milliseconds, and several reads cancelled
// together add their steps up; dropped here, its lists and dicts are emptied a few hundred items a
// unit, each unit followed by LoopSlicer's pass, in a task of its own, so the loop's pass stays
// within its slice whoever else is slicing it.
//
// Only exact lists and dicts that nothing else refers to are taken apart; any other object, and a
// container something else also holds, is let go as Python would let it go (its last reference
// frees it with whatever it holds).
//
// Concurrency: event loop thread (any thread holding the GIL: without a running loop, or during
// interpreter finalisation, the value is dropped at once).
#pragma once

#include <Python.h>

#include <cstddef>
#include <vector>

namespace qo::py {

// A value of fewer items than this is best dropped at once: well under a millisecond.
inline constexpr std::size_t kDropAtOnceItems = 16 * 1024;

// References to drop, each owned, in blocks as their holder kept them (null entries are skipped).
using DropBlocks = std::vector<std::vector<PyObject*>>;

// Takes the references of `values` and drops them as described above, the last first. Keeps a
// Python error pending on entry. REQUIRES: the GIL.
void DropSliced(DropBlocks values) noexcept;

}  // namespace qo::py
