#include "lib/vector/packed.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "lib/base/fork_hooks.hpp"

namespace qo::vector {

namespace {

constexpr std::size_t kSlabBytes = std::size_t{1} << 20;
// Each slot opens with the address of its slab (padded to keep the array 16-byte aligned), so that
// a slot finds its way back from the array alone.
constexpr std::size_t kSlotHeader = 16;
// Larger arrays take a heap block of their own: a slab would hold too few of them to matter.
constexpr std::size_t kLargest = kSlabBytes / 8;

struct Pool;

// The head of one mapping; its slots follow.
struct Slab {
  Pool* pool = nullptr;
  Slab* prev = nullptr;  // in the pool's list of slabs with a free slot
  Slab* next = nullptr;
  bool listed = false;
  std::size_t used = 0;    // slots handed out
  std::size_t carved = 0;  // slots ever handed out from the untouched tail (pages touched only as used)
  void* free = nullptr;    // slots given back, linked through their first word
};

constexpr std::size_t kSlabHead = (sizeof(Slab) + 15) / 16 * 16;

struct Pool {
  std::size_t slot = 0;  // bytes of a slot, its header included
  std::size_t per_slab = 0;
  std::size_t slabs = 0;
  Slab* partial = nullptr;  // slabs with a free slot
};

// A run of huge pages cut into equal slots, for streamed arrays shorter than a huge page.
struct StreamSlab {
  char* base = nullptr;
  std::size_t bytes = 0;   // the run's length
  std::size_t slots = 0;   // how many it holds
  std::size_t used = 0;    // slots handed out
  std::size_t carved = 0;  // slots ever handed out from the untouched tail
  void* free = nullptr;    // slots given back, linked through their first word
};

struct Pools {
  std::mutex mu;
  std::unordered_map<std::size_t, Pool> by_slot;
  std::size_t slabs = 0;
  std::unordered_map<std::size_t, std::vector<StreamSlab*>> stream_by_slot;  // by slot length
  std::map<std::uintptr_t, StreamSlab*> stream_by_base;
};

Pools& ThePools() {
  static Pools* pools = [] {
    auto* made = new Pools();  // never destroyed: arrays may be released during exit
    // A fork while another thread holds the lock would leave it held for ever in the child: the
    // forking thread takes it first and both sides let it go.
    qo::fork::Install(qo::fork::Stage::kVectorPools, {.prepare = [] { ThePools().mu.lock(); },
                                                      .parent = [] { ThePools().mu.unlock(); },
                                                      .child = [] { ThePools().mu.unlock(); }});
    return made;
  }();
  return *pools;
}

// Made while the library loads, before any thread can be inside ThePools' first call: a fork during
// that call would leave its initialisation guard held for ever in the child, and the fork handler
// above would not be registered yet.
[[maybe_unused]] const Pools& kPoolsAtLoad = ThePools();

void Link(Pool& pool, Slab* s) {
  s->prev = nullptr;
  s->next = pool.partial;
  if (pool.partial != nullptr) pool.partial->prev = s;
  pool.partial = s;
  s->listed = true;
}

void Unlink(Pool& pool, Slab* s) {
  if (s->prev != nullptr) s->prev->next = s->next;
  if (s->next != nullptr) s->next->prev = s->prev;
  if (pool.partial == s) pool.partial = s->next;
  s->prev = s->next = nullptr;
  s->listed = false;
}

void* Take(std::size_t bytes) {
  if (bytes > kLargest) {
    char* block = static_cast<char*>(::operator new(bytes + kSlotHeader, std::align_val_t{16}));
    *reinterpret_cast<Slab**>(block) = nullptr;
    return block + kSlotHeader;
  }
  const std::size_t slot = (bytes + kSlotHeader + 15) / 16 * 16;
  Pools& pools = ThePools();
  std::lock_guard<std::mutex> lock(pools.mu);
  Pool& pool = pools.by_slot[slot];
  if (pool.slot == 0) {
    pool.slot = slot;
    pool.per_slab = (kSlabBytes - kSlabHead) / slot;
  }
  Slab* s = pool.partial;
  if (s == nullptr) {
    void* mem = mmap(nullptr, kSlabBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) throw std::bad_alloc();
    s = new (mem) Slab();
    s->pool = &pool;
    Link(pool, s);
    ++pool.slabs;
    ++pools.slabs;
  }
  char* at;
  if (s->free != nullptr) {
    at = static_cast<char*>(s->free);
    s->free = *reinterpret_cast<void**>(at);
  } else {
    at = reinterpret_cast<char*>(s) + kSlabHead + s->carved * pool.slot;
    ++s->carved;
  }
  if (++s->used == pool.per_slab) Unlink(pool, s);
  *reinterpret_cast<Slab**>(at) = s;
  return at + kSlotHeader;
}

void Give(void* p) noexcept {
  char* at = static_cast<char*>(p) - kSlotHeader;
  Slab* s = *reinterpret_cast<Slab**>(at);
  if (s == nullptr) {
    ::operator delete(at, std::align_val_t{16});
    return;
  }
  Pools& pools = ThePools();
  std::lock_guard<std::mutex> lock(pools.mu);
  Pool& pool = *s->pool;
  *reinterpret_cast<void**>(at) = s->free;
  s->free = at;
  --s->used;
  if (!s->listed) Link(pool, s);
  // An empty slab goes back to the system, but for a pool's last one (kept against churn).
  if (s->used == 0 && pool.slabs > 1) {
    Unlink(pool, s);
    --pool.slabs;
    --pools.slabs;
    munmap(s, kSlabBytes);
  }
}

template <class T>
struct SlabAllocator {
  using value_type = T;
  SlabAllocator() noexcept = default;
  template <class U>
  SlabAllocator(const SlabAllocator<U>&) noexcept {}  // NOLINT: rebinding, as allocators do
  T* allocate(std::size_t n) { return static_cast<T*>(Take(n * sizeof(T))); }
  void deallocate(T* p, std::size_t) noexcept { Give(p); }
  template <class U>
  bool operator==(const SlabAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kPage = 4096;
// Streamed arrays from this length up to a huge page share runs of huge pages, a few to a run;
// shorter ones come from the heap.
constexpr std::size_t kSharedSlotMin = std::size_t{256} << 10;
// The most huge pages in a run of slots.
constexpr std::size_t kMostPagesPerRun = 8;

std::size_t WholePages(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

// `size` bytes (whole huge pages) aligned to a huge page and marked for huge pages.
char* MapHuge(std::size_t size) {
  // One page more than needed, so that an aligned run lies inside; the ends are given back.
  void* mem = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) throw std::bad_alloc();
  const auto begin = reinterpret_cast<std::uintptr_t>(mem);
  const std::uintptr_t aligned = (begin + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > begin) munmap(mem, aligned - begin);
  const std::uintptr_t end = begin + size + kHugePage;
  if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
  // A request: where huge pages are off, or none is free, the pages stay ordinary ones.
  madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
  return reinterpret_cast<char*>(aligned);
}

// The huge pages of a run of `slot`-byte slots: the fewest that leave at most a sixteenth unused,
// else the count that leaves the smallest part unused. REQUIRES: slot <= kHugePage.
std::size_t PagesPerRun(std::size_t slot) {
  std::size_t best = 1, best_unused = 1, best_run = 1;  // the part unused: best_unused / best_run
  for (std::size_t k = 1; k <= kMostPagesPerRun; ++k) {
    const std::size_t run = k * kHugePage, unused = run % slot;
    if (unused * 16 <= run) return k;
    if (unused * best_run < best_unused * run) {
      best = k;
      best_unused = unused;
      best_run = run;
    }
  }
  return best;
}

void* TakeSlot(std::size_t bytes) {
  const std::size_t slot = (bytes + kPage - 1) / kPage * kPage;
  Pools& pools = ThePools();
  std::lock_guard<std::mutex> lock(pools.mu);
  std::vector<StreamSlab*>& runs = pools.stream_by_slot[slot];
  StreamSlab* s = nullptr;
  for (StreamSlab* r : runs) {
    if (r->used < r->slots) {
      s = r;
      break;
    }
  }
  if (s == nullptr) {
    const std::size_t size = PagesPerRun(slot) * kHugePage;
    auto made = std::make_unique<StreamSlab>();
    made->base = MapHuge(size);
    made->bytes = size;
    made->slots = size / slot;
    s = made.release();
    runs.push_back(s);
    pools.stream_by_base[reinterpret_cast<std::uintptr_t>(s->base)] = s;
  }
  char* at;
  if (s->free != nullptr) {
    at = static_cast<char*>(s->free);
    s->free = *reinterpret_cast<void**>(at);
  } else {
    at = s->base + s->carved * slot;
    ++s->carved;
  }
  ++s->used;
  return at;
}

void GiveSlot(void* p, std::size_t bytes) noexcept {
  const std::size_t slot = (bytes + kPage - 1) / kPage * kPage;
  Pools& pools = ThePools();
  std::lock_guard<std::mutex> lock(pools.mu);
  auto it = pools.stream_by_base.upper_bound(reinterpret_cast<std::uintptr_t>(p));
  StreamSlab* s = std::prev(it)->second;
  *reinterpret_cast<void**>(p) = s->free;
  s->free = p;
  --s->used;
  std::vector<StreamSlab*>& runs = pools.stream_by_slot[slot];
  // An empty run goes back to the system, but for a length's last one (kept against churn).
  if (s->used == 0 && runs.size() > 1) {
    runs.erase(std::find(runs.begin(), runs.end(), s));
    pools.stream_by_base.erase(std::prev(it));
    munmap(s->base, s->bytes);
    delete s;
  }
}

}  // namespace

void* TakeStreamed(std::size_t bytes) {
  if (internal::StreamedOnItsOwn(bytes)) return MapHuge(WholePages(bytes));
  if (bytes >= kSharedSlotMin) return TakeSlot(bytes);
  return ::operator new(bytes);
}

void GiveStreamed(void* p, std::size_t bytes) noexcept {
  if (internal::StreamedOnItsOwn(bytes)) {
    munmap(p, WholePages(bytes));
  } else if (bytes >= kSharedSlotMin) {
    GiveSlot(p, bytes);
  } else {
    ::operator delete(p);
  }
}

std::shared_ptr<float[]> NewPacked(std::size_t n) { return std::allocate_shared<float[]>(SlabAllocator<float>(), n); }

namespace internal {
bool StreamedOnItsOwn(std::size_t bytes) { return bytes >= kHugePage; }

std::size_t StreamRuns() {
  Pools& pools = ThePools();
  std::lock_guard<std::mutex> lock(pools.mu);
  return pools.stream_by_base.size();
}

std::size_t SlabCount() {
  Pools& pools = ThePools();
  std::lock_guard<std::mutex> lock(pools.mu);
  return pools.slabs;
}
}  // namespace internal

}  // namespace qo::vector
