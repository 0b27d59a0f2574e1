#include "lib/parallel/pool.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace {

TEST(ForRanges, CoversTheRangeOnceInAtMostTheMaximumParts) {
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{100001}}) {
    std::vector<std::atomic<int>> seen(n);
    std::mutex mu;
    std::set<std::thread::id> threads;
    std::size_t parts = 0;
    qo::parallel::ForRanges(n, std::size_t{1} << 30, [&](std::size_t b, std::size_t e) {
      for (std::size_t i = b; i < e; ++i) ++seen[i];
      std::lock_guard<std::mutex> l(mu);
      ++parts;
      threads.insert(std::this_thread::get_id());
    });
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(seen[i].load(), 1) << i;
    EXPECT_LE(parts, qo::parallel::kMaxRanges);
    EXPECT_LE(threads.size(), qo::parallel::kMaxRanges);
  }
  // Small work stays on the caller.
  std::thread::id where;
  qo::parallel::ForRanges(1000, 10, [&](std::size_t, std::size_t) { where = std::this_thread::get_id(); });
  EXPECT_EQ(where, std::this_thread::get_id());
}

TEST(ForRanges, RethrowsAPartsErrorAfterEveryPartEnded) {
  std::atomic<int> done{0};
  EXPECT_THROW(qo::parallel::ForRanges(1 << 20, std::size_t{1} << 30,
                                       [&](std::size_t b, std::size_t) {
                                         ++done;
                                         if (b > 0) throw std::runtime_error("part failed");
                                       }),
               std::runtime_error);
  EXPECT_GE(done.load(), 1);
  // The pool keeps working after an error, call after call.
  for (int i = 0; i < 200; ++i) {
    std::atomic<std::size_t> sum{0};
    qo::parallel::ForRanges(4096, std::size_t{1} << 30, [&](std::size_t b, std::size_t e) { sum += e - b; });
    ASSERT_EQ(sum.load(), 4096u);
  }
}

TEST(ForRanges, APassStartedInsideAPartRunsOnThatPartAlone) {
  // Every helper busy with an outer part that starts an inner pass: the inner passes must not wait
  // for helpers, or the outer pass never ends.
  std::atomic<std::size_t> inner{0};
  qo::parallel::ForRanges(64, std::size_t{1} << 30, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      qo::parallel::ForRanges(1000, std::size_t{1} << 30, [&](std::size_t ib, std::size_t ie) { inner += ie - ib; });
    }
  });
  EXPECT_EQ(inner.load(), 64u * 1000u);
}

TEST(ForEachIndex, RunsEveryIndexOnceOnPooledThreadsOnly) {
  // Items of uneven cost, on up to four threads: each index once, and no thread is created per call
  // (the same few pooled threads serve call after call).
  std::set<std::thread::id> all;
  for (int call = 0; call < 50; ++call) {
    std::vector<std::atomic<int>> seen(37);
    std::mutex mu;
    std::set<std::thread::id> threads;
    qo::parallel::ForEachIndex(seen.size(), 4, [&](std::size_t k) {
      if (k % 5 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      ++seen[k];
      std::lock_guard<std::mutex> l(mu);
      threads.insert(std::this_thread::get_id());
      all.insert(std::this_thread::get_id());
    });
    for (std::size_t k = 0; k < seen.size(); ++k) ASSERT_EQ(seen[k].load(), 1) << k;
    ASSERT_LE(threads.size(), 4u);
  }
  EXPECT_LE(all.size(), qo::parallel::PoolThreads());
  // One thread, or one index: on the caller.
  std::set<std::thread::id> alone;
  qo::parallel::ForEachIndex(10, 1, [&](std::size_t) { alone.insert(std::this_thread::get_id()); });
  qo::parallel::ForEachIndex(1, 8, [&](std::size_t) { alone.insert(std::this_thread::get_id()); });
  EXPECT_EQ(alone, std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST(ForEachIndex, StopsHandingOutIndexesAfterAnErrorAndRethrowsIt) {
  // Items after the failing one start only once it has failed and then take a little while, so a
  // busy machine that parks the failing thread cannot let the others race through every index.
  std::atomic<int> ran{0};
  std::atomic<bool> failed{false};
  EXPECT_THROW(qo::parallel::ForEachIndex(100000, 4,
                                        [&](std::size_t k) {
                                          ++ran;
                                          if (k == 3) {
                                            failed = true;
                                            throw std::runtime_error("item failed");
                                          }
                                          if (k < 3) return;
                                          while (!failed.load()) std::this_thread::yield();
                                          std::this_thread::sleep_for(std::chrono::microseconds(100));
                                        }),
               std::runtime_error);
  EXPECT_LT(ran.load(), 100000);
  // Nested inside a part on a helper it runs on that helper alone, and the pool goes on working.
  std::atomic<std::size_t> inner{0};
  const auto caller = std::this_thread::get_id();
  qo::parallel::ForEachIndex(16, 16, [&](std::size_t) {
    const auto self = std::this_thread::get_id();
    qo::parallel::ForEachIndex(100, 16, [&](std::size_t) {
      if (self != caller) {
        EXPECT_EQ(std::this_thread::get_id(), self);
      }
      ++inner;
    });
  });
  EXPECT_EQ(inner.load(), 1600u);
}

double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

TEST(Ready, ReadiedHelpersServeTheNextPassAndGoBackToSleep) {
  // Readied again and again (from the caller, and from inside a part, where it does nothing), with
  // and without a pass after it: every pass still covers its range once, and a moment later no
  // helper is left awake looking for work.
  for (int round = 0; round < 50; ++round) {
    qo::parallel::Ready(std::size_t{1} << 30);
    qo::parallel::Ready(std::size_t{1} << 30);
    if (round % 3 == 0) continue;
    std::vector<std::atomic<int>> seen(5000);
    qo::parallel::ForRanges(seen.size(), std::size_t{1} << 30, [&](std::size_t b, std::size_t e) {
      qo::parallel::Ready(std::size_t{1} << 30);
      for (std::size_t i = b; i < e; ++i) ++seen[i];
    });
    for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i].load(), 1) << i;
  }
  qo::parallel::Ready(std::size_t{1} << 30);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Idle: a helper still looking would take a core's worth of the next 300 ms.
  const double before = ProcessCpuSeconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LT(ProcessCpuSeconds() - before, 0.1);
}

// The caller of a pass wakes a couple of sleeping helpers and each of them wakes more: a pass over
// the whole pool, taken up after the helpers fell asleep, still gets every one of them. Each index
// waits for the others to start (without a limit a lost wake-up would hang the test, so a generous
// one), so no thread can take two: the pass needs all the pool's threads at once.
TEST(ForEachIndex, AfterIdleEveryHelperIsWokenForAPassOverThePool) {
  const std::size_t threads = qo::parallel::PoolThreads();
  if (threads < 3) GTEST_SKIP() << "too few processors for helpers to wake one another";
  for (int round = 0; round < 3; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // every helper asleep
    if (round == 2) qo::parallel::Ready(threads << 20);           // readied, the same
    std::mutex mu;
    std::condition_variable cv;
    std::size_t arrived = 0;
    std::set<std::thread::id> ran;
    bool all = true;
    qo::parallel::ForEachIndex(threads, threads, [&](std::size_t) {
      std::unique_lock<std::mutex> lock(mu);
      ++arrived;
      ran.insert(std::this_thread::get_id());
      cv.notify_all();
      if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return arrived == threads; })) all = false;
    });
    EXPECT_TRUE(all) << "round " << round << ": " << arrived << " of " << threads << " threads started";
    EXPECT_EQ(ran.size(), threads) << "round " << round;
  }
}

TEST(Post, RunsEachJobOnceOnAHelperAndDestroysItThere) {
  // What a job owns is let go of on the helper that ran it, never on the poster.
  struct Owned {
    std::atomic<int>* freed_elsewhere;
    std::thread::id poster;
    ~Owned() {
      if (std::this_thread::get_id() != poster) ++*freed_elsewhere;
    }
  };
  constexpr int kJobs = 200;
  std::atomic<int> ran{0}, off_caller{0}, freed_elsewhere{0};
  const std::thread::id me = std::this_thread::get_id();
  for (int i = 0; i < kJobs; ++i) {
    auto owned = std::make_shared<Owned>(Owned{&freed_elsewhere, me});
    qo::parallel::Post([owned = std::move(owned), &ran, &off_caller, me]() mutable {
      if (std::this_thread::get_id() != me) ++off_caller;
      ++ran;
      owned.reset();
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((ran.load() < kJobs || freed_elsewhere.load() < kJobs) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(ran.load(), kJobs);
  EXPECT_EQ(off_caller.load(), kJobs);
  EXPECT_EQ(freed_elsewhere.load(), kJobs);
  // Passes still cover their ranges with posted jobs in between.
  std::vector<std::atomic<int>> seen(5000);
  qo::parallel::ForRanges(seen.size(), std::size_t{1} << 30, [&](std::size_t b, std::size_t e) {
    qo::parallel::Post([] {});
    for (std::size_t i = b; i < e; ++i) ++seen[i];
  });
  for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i].load(), 1) << i;
}

TEST(FreeOnPool, FreesWhatItTakesOnAHelperAndLeavesTheCallersValueEmpty) {
  // The job is the value's only holder: it is freed on a helper whichever of the two ends first.
  struct Value {
    std::atomic<int>* freed_elsewhere;
    std::atomic<int>* freed_here;
    std::thread::id poster;
    std::vector<int> rows;
    Value(std::atomic<int>* elsewhere, std::atomic<int>* here, std::thread::id me)
        : freed_elsewhere(elsewhere), freed_here(here), poster(me), rows(1000, 1) {}
    Value(Value&& o) noexcept
        : freed_elsewhere(o.freed_elsewhere), freed_here(o.freed_here), poster(o.poster), rows(std::move(o.rows)) {}
    ~Value() {
      if (rows.empty()) return;  // moved from
      ++*(std::this_thread::get_id() == poster ? freed_here : freed_elsewhere);
    }
  };
  constexpr int kValues = 200;
  std::atomic<int> elsewhere{0}, here{0};
  const std::thread::id me = std::this_thread::get_id();
  for (int i = 0; i < kValues; ++i) {
    Value v(&elsewhere, &here, me);
    qo::parallel::FreeOnPool(std::move(v));
    EXPECT_TRUE(v.rows.empty());
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (elsewhere.load() < kValues && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(elsewhere.load(), kValues);
  EXPECT_EQ(here.load(), 0);
}

TEST(ForEachIndex, AForkedChildGetsHelpersOfItsOwn) {
  if (qo::parallel::PoolThreads() < 2) GTEST_SKIP() << "one processor: no helpers to share with";
  // The parent keeps its helpers busy (and their queue's lock taken and released) while it forks: a
  // child must neither wait on a lock a parent's thread held at the fork nor post to helpers it does
  // not have.
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    while (!stop.load()) qo::parallel::ForEachIndex(64, 4, [](std::size_t) {});
  });
  for (int i = 0; i < 20; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      signal(SIGALRM, SIG_DFL);  // as the run may have left it: ignored
      alarm(10);  // a lock left held would hang the child: the alarm ends it with a failure
      std::mutex mu;
      std::set<std::thread::id> threads;
      for (int call = 0; call < 20 && threads.size() < 2; ++call) {
        qo::parallel::ForEachIndex(16, 4, [&](std::size_t) {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          std::lock_guard<std::mutex> l(mu);
          threads.insert(std::this_thread::get_id());
        });
      }
      _exit(threads.size() >= 2 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  stop.store(true);
  churn.join();
}

TEST(ForEachIndex, TheFirstPassLeavesThePoolWhole) {
  if (qo::parallel::PoolThreads() < 2) GTEST_SKIP() << "one processor: no helpers to start";
  // In a forked child, whose pool is its own and not yet made: the pool's first user is a posted job
  // (its poster starts one helper, which starts the rest), and the first pass after it returns with
  // every helper up, so the process's threads are the pool's and the caller's.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGALRM, SIG_DFL);  // as the run may have left it: ignored
    alarm(10);
    std::atomic<bool> ran{false};
    qo::parallel::Post([&ran] { ran = true; });
    qo::parallel::ForEachIndex(64, 64, [](std::size_t) {});
    std::size_t tasks = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
      while (dirent* entry = readdir(dir)) tasks += entry->d_name[0] != '.';
      closedir(dir);
    }
    while (!ran.load()) std::this_thread::yield();
    _exit(tasks == qo::parallel::PoolThreads() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
