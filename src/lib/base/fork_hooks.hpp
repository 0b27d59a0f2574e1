// The package's fork handlers, in one fixed order. Each part that must act around fork() (a lock
// the forking thread takes so that the child never inherits it held, state a child renews) fills
// its stage here, whenever it is first used; the one pthread_atfork registration below runs the
// stages' prepare handlers in the order of Stage and their parent and child handlers in the
// reverse order. The order is fixed by this table, never by which part happened to register first:
// pthread_atfork runs handlers in the reverse order of their registration, which follows first use
// and so differs from run to run.
//
// The rule the order keeps: a stage waits only for threads that may still take the locks of later
// stages, never the other way round. The SQLite gate comes first because a thread inside SQLite (a
// statement's row callback) may allocate vector arrays or make an id on its way out; the locks
// after it are leaves, held only for a few instructions and never while waiting on anything.
//
// Concurrency: Install from any thread, at any time; the handlers run on the forking thread.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>

namespace qo::fork {

// The stages, in the order their prepare handlers run.
enum class Stage : std::size_t {
  kSqliteGate,   // waits until no other thread is inside SQLite (lib/sqlite), then closes the gate
  kVectorPools,  // the lock of the packed-array pools (lib/vector/packed.cpp)
  kRandomIds,    // the lock of the random-id buffer (lib/telemetry/ids.cpp)
  kWorkers,      // the child's bridge worker pool, renewed (src/bridge/async_workers.cpp)
  kCompletions,  // the child's completion channels, forgotten (src/bridge/async_completion.cpp)
  kCount,
};

// A stage's handlers; any may be null.
struct Handlers {
  void (*prepare)() = nullptr;
  void (*parent)() = nullptr;
  void (*child)() = nullptr;
};

namespace internal {

inline constexpr std::size_t kStages = static_cast<std::size_t>(Stage::kCount);
// Each stage's handlers, made once and never freed, so that a fork reads a stage's three
// handlers together.
inline std::atomic<const Handlers*> g_stages[kStages];
inline std::atomic<bool> g_registered{false};
// The stages as they stood when the fork under way began: a stage filled meanwhile gets no parent
// or child call for a prepare it never had. Touched by the forking thread only (forks are
// serialised around their handlers).
inline const Handlers* g_armed[kStages];

inline void Prepare() {
  for (std::size_t i = 0; i < kStages; ++i) g_armed[i] = g_stages[i].load();
  for (const Handlers* h : g_armed) {
    if (h != nullptr && h->prepare != nullptr) h->prepare();
  }
}

inline void Parent() {
  for (std::size_t i = kStages; i-- > 0;) {
    if (g_armed[i] != nullptr && g_armed[i]->parent != nullptr) g_armed[i]->parent();
  }
}

inline void Child() {
  for (std::size_t i = kStages; i-- > 0;) {
    if (g_armed[i] != nullptr && g_armed[i]->child != nullptr) g_armed[i]->child();
  }
}

}  // namespace internal

// Fills `stage` with `handlers`; a second call for a stage replaces the first. A fork that began
// before the call runs none of them. The first call registers the table with pthread_atfork: make
// it before the process starts threads of its own (the vector pools fill their stage while the
// library loads).
inline void Install(Stage stage, Handlers handlers) {
  internal::g_stages[static_cast<std::size_t>(stage)].store(new Handlers(handlers));  // never freed
  if (!internal::g_registered.exchange(true)) {
    pthread_atfork(&internal::Prepare, &internal::Parent, &internal::Child);
  }
}

}  // namespace qo::fork
