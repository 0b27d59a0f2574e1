// Freeing a server's or a file's large answer (hundreds of thousands of rows or hashes of small
// strings) on a worker once its values are made, the last item first.
//
// Freed from the first on, the allocator keeps the freed run below the live items and gives its
// hundreds of megabytes back to the system in one trim at the last free: other threads waited tens
// of milliseconds meanwhile, the loop's own with the GIL held. Freed from the last, the heap's top
// shrinks a little at each free, and no step of it is long.
//
// Concurrency: the coroutine runs on the event loop thread (GIL held); the free runs on a worker
// without it. REQUIRES: nothing else refers to the items.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "bridge/async.hpp"

namespace qo::py {

// Fewer items than this cost less to free where they are than a worker hand-off.
inline constexpr std::size_t kFreedHereItems = 256;

template <class Item>
Task<void> FreeLastFirst(std::vector<Item> items) {
  if (items.size() <= kFreedHereItems) co_return;
  auto held = std::make_shared<std::vector<Item>>(std::move(items));
  auto free_items = [held] {
    while (!held->empty()) held->pop_back();
    std::vector<Item>().swap(*held);  // its room too: the coroutine's own copy of `held` may go last
  };
  co_await ToThread(free_items);
}

}  // namespace qo::py
