// The frame pool of the bridge's coroutines: per-thread free lists by size class. Frames are only
// created on the loop thread, but a frame freed on another thread simply lands in that thread's
// lists.
//
// Concurrency: any thread; each thread touches only its own lists, no lock, no GIL.
#include "bridge/async.hpp"

#include <cstdlib>
#include <new>

namespace qo::py {

namespace {

constexpr std::size_t kGranule = 64;
// Frames up to about 4 KiB are pooled: a run loop with many locals across its awaits (the workflow
// engine's) is one frame per call, made at the rate of the calls.
constexpr std::size_t kClasses = 64;
// Each class keeps at most 64 frames and at most 64 KiB of them, so the large classes hold no
// more memory than the 1 KiB class.
constexpr int kMaxPerClass = 64;
constexpr std::size_t kMaxBytesPerClass = 64 * 1024;

constexpr int MaxKept(std::size_t cls) {
  const std::size_t by_bytes = kMaxBytesPerClass / ((cls == 0 ? 1 : cls) * kGranule);
  return by_bytes < static_cast<std::size_t>(kMaxPerClass) ? static_cast<int>(by_bytes) : kMaxPerClass;
}

struct FreeNode {
  FreeNode* next;
};

// The lists, in a thread-local of the C kind (initial-exec: read off the thread pointer, with no
// initialiser or destructor to look for at each frame). Their frames are freed when the thread ends
// by a C++ thread-local made at the thread's first kept frame, off the path of the others.
struct FramePool {
  FreeNode* heads[kClasses];
  int counts[kClasses];
  bool cleaned_at_exit;
};
__thread FramePool t_pool [[gnu::tls_model("initial-exec")]];

struct FramePoolCleanup {
  ~FramePoolCleanup() {
    for (auto& head : t_pool.heads) {
      while (head != nullptr) {
        FreeNode* n = head;
        head = n->next;
        std::free(n);
      }
    }
    // A frame freed later in the thread's end (by another thread-local's destructor) is not kept.
    for (auto& count : t_pool.counts) count = kMaxPerClass;
  }
};

[[gnu::noinline]] void CleanPoolAtThreadExit() {
  thread_local FramePoolCleanup cleanup;
  t_pool.cleaned_at_exit = true;
}

}  // namespace

void* internal::PromiseBase::operator new(std::size_t size) {
  std::size_t cls = (size + kGranule - 1) / kGranule;
  if (cls < kClasses) {
    FreeNode*& head = t_pool.heads[cls];
    if (head != nullptr) {
      FreeNode* n = head;
      head = n->next;
      --t_pool.counts[cls];
      return n;
    }
    void* p = std::malloc(cls * kGranule);
    if (p == nullptr) throw std::bad_alloc();
    return p;
  }
  void* p = std::malloc(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void internal::PromiseBase::operator delete(void* p, std::size_t size) noexcept {
  std::size_t cls = (size + kGranule - 1) / kGranule;
  if (cls < kClasses && t_pool.counts[cls] < MaxKept(cls)) {
    if (!t_pool.cleaned_at_exit) [[unlikely]] CleanPoolAtThreadExit();
    auto* n = static_cast<FreeNode*>(p);
    n->next = t_pool.heads[cls];
    t_pool.heads[cls] = n;
    ++t_pool.counts[cls];
    return;
  }
  std::free(p);
}

}  // namespace qo::py
