// ReturnPages: gives the whole pages of a large block back to the system a megabyte at a time, just
// before the block is freed off the event loop's thread. Unmapping tens of megabytes in one call
// holds the process's memory-map lock for milliseconds, and every mmap, munmap or brk of another
// thread waits for it, the loop's own included (the allocator's, when it frees an arena or trims its
// heap); given back a megabyte at a time, the pages let those calls in between, and the free that
// follows has little left to unmap.
//
// MergeFreedBlocks: after a thread freed many small blocks (a million nodes of a C++ table), has the
// allocator merge them at once, on that thread. glibc keeps small freed blocks aside and merges them
// all at its next request of a large block, whichever code makes it: without this, that is the
// next dict or list the thread makes with the GIL held, a step of tens of milliseconds.
//
// Concurrency: any thread. REQUIRES: nothing reads or writes the block any more but its free.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace qo {

// Blocks shorter than this are freed as they are: their unmapping is short.
inline constexpr std::size_t kReturnPagesBytes = std::size_t{8} << 20;

// The whole pages inside [data, data + size), given back in steps of kReturnPagesStep; the block
// reads as zeros there afterwards. A block with no whole page is left as it is.
inline constexpr std::size_t kReturnPagesStep = std::size_t{1} << 20;
inline void ReturnPages(void* data, std::size_t size) noexcept {
  static const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
  const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(data) + size) / page * page;
  for (std::uintptr_t at = from; at < to; at += kReturnPagesStep) {
    const std::size_t n = static_cast<std::size_t>(to - at < kReturnPagesStep ? to - at : kReturnPagesStep);
    madvise(reinterpret_cast<void*>(at), n, MADV_DONTNEED);  // a refusal leaves the pages to the free
  }
}

// Call it without the GIL, once the frees are done. A request of a large block (past the sizes the
// allocator serves from its lists of small blocks) merges the blocks kept aside; the pointer is
// volatile so that the request is not optimised away with its free.
inline void MergeFreedBlocks() noexcept {
  void* volatile block = std::malloc(std::size_t{4} << 10);
  std::free(block);
}

}  // namespace qo
