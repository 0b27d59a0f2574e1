/*
 * Exercises a queue that gathers searches from many callers into batches answered by a single
 * running drain. Add tells its caller whether to start a drain; Drain then takes what is waiting,
 * passes the searches still wanted to an answer callback and the whole batch to a resolve
 * callback, and repeats until nothing waits. The tests use counters on each search to show that it
 * is answered at most once and woken once, also when searches are abandoned, the answer throws, or
 * an outer lock delays the drain.
 */
#include "lib/vector/search_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace qo::vector {
namespace {

struct Probe : QueuedSearch {
  explicit Probe(int v) : value(v) {}
  int value;
  int answer = 0;
  int answered = 0;  // times an answer reached it
  int woken = 0;     // times resolve reached it
};

using Queue = SearchQueue<Probe>;

// Shared ownership lets a test hand Add a temporary and still have the drain reach it later.
std::shared_ptr<Probe> Make(int v) { return std::make_shared<Probe>(v); }

// Answers every live search with twice its value and records the batches it saw.
struct Recorder {
  std::vector<std::vector<int>> batches;
  void Answer(const Queue::Batch& live) {
    std::vector<int> seen;
    for (const auto& s : live) {
      s->answer = 2 * s->value;
      ++s->answered;
      seen.push_back(s->value);
    }
    batches.push_back(seen);
  }
  // Needs no recorder state, so it can be passed as a plain function. It receives the abandoned
  // searches too, which Answer does not.
  static void Wake(const Queue::Batch& batch) {
    for (const auto& s : batch) ++s->woken;
  }
};

TEST(SearchQueue, OnlyTheFirstAddStartsADrainAndWaitingSearchesShareOneBatch) {
  Queue q;
  auto a = Make(1), b = Make(2), c = Make(3);
  // True obliges the caller to run Drain; the two later adds get false because that drain will
  // take them as well.
  EXPECT_TRUE(q.Add(a));
  EXPECT_FALSE(q.Add(b));
  EXPECT_FALSE(q.Add(c));
  Recorder r;
  q.Drain(nullptr, [&](const Queue::Batch& live) { r.Answer(live); }, &Recorder::Wake);
  ASSERT_EQ(r.batches.size(), 1u);
  EXPECT_EQ(r.batches[0], (std::vector<int>{1, 2, 3}));
  for (const auto& s : {a, b, c}) {
    EXPECT_EQ(s->answer, 2 * s->value);
    EXPECT_EQ(s->answered, 1);
    EXPECT_EQ(s->woken, 1);
    EXPECT_FALSE(s->error);
  }
  // Drained empty: the next search starts a drain again.
  EXPECT_TRUE(q.Add(Make(4)));
}

TEST(SearchQueue, SearchesAddedWhileABatchIsAnsweredFormTheNextBatchOfTheSameDrain) {
  Queue q;
  auto first = Make(1), later = Make(2);
  ASSERT_TRUE(q.Add(first));
  Recorder r;
  bool added = false;
  q.Drain(
      nullptr,
      [&](const Queue::Batch& live) {
        r.Answer(live);
        // Without this flag every batch would add another search and the drain would not end.
        if (!added) {
          added = true;
          EXPECT_FALSE(q.Add(later));  // the running drain takes it: nobody starts another
        }
      },
      &Recorder::Wake);
  ASSERT_EQ(r.batches.size(), 2u);
  EXPECT_EQ(r.batches[0], std::vector<int>{1});
  EXPECT_EQ(r.batches[1], std::vector<int>{2});
  EXPECT_EQ(later->woken, 1);
}

TEST(SearchQueue, AnAbandonedSearchIsWokenButNotAnswered) {
  Queue q;
  auto kept = Make(1), gone = Make(2);
  // The abandoned search goes in first, so leaving it out must not disturb the one queued behind
  // it.
  ASSERT_TRUE(q.Add(gone));
  ASSERT_FALSE(q.Add(kept));
  { AbandonOnExit leave(*gone); }
  Recorder r;
  q.Drain(nullptr, [&](const Queue::Batch& live) { r.Answer(live); }, &Recorder::Wake);
  EXPECT_EQ(r.batches, (std::vector<std::vector<int>>{{1}}));
  EXPECT_EQ(gone->answered, 0);
  EXPECT_EQ(gone->woken, 1);
  EXPECT_EQ(kept->woken, 1);
}

TEST(SearchQueue, ABatchOfAbandonedSearchesIsNeverAnswered) {
  Queue q;
  auto gone = Make(1);
  ASSERT_TRUE(q.Add(gone));
  gone->abandoned = true;
  bool called = false;
  q.Drain(nullptr, [&](const Queue::Batch&) { called = true; }, &Recorder::Wake);
  // With no live search left the answer callback is skipped altogether, yet the batch is still
  // resolved.
  EXPECT_FALSE(called);
  EXPECT_EQ(gone->woken, 1);
}

TEST(SearchQueue, AnAnswerThatThrowsFailsEverySearchItGaveNoOutcomeAndTheQueueGoesOn) {
  Queue q;
  auto done = Make(1), failed = Make(2), own = Make(3);
  ASSERT_TRUE(q.Add(done));
  ASSERT_FALSE(q.Add(failed));
  ASSERT_FALSE(q.Add(own));
  // Kept as a pointer so the test can later check that the very same exception survived, not
  // merely one of the same type.
  auto mine = std::make_exception_ptr(std::logic_error("its own"));
  q.Drain(
      nullptr,
      [&](const Queue::Batch& live) {
        live[0]->answer = 2;
        live[2]->error = mine;
        throw std::runtime_error("the batch failed");
      },
      &Recorder::Wake);
  for (const auto& s : {done, failed, own}) EXPECT_EQ(s->woken, 1);
  ASSERT_TRUE(failed->error);
  EXPECT_THROW(std::rethrow_exception(failed->error), std::runtime_error);
  // Writing an answer does not count as an outcome: this search had answer 2 before the throw and
  // still receives the batch's error.
  EXPECT_THROW(std::rethrow_exception(done->error), std::runtime_error);
  EXPECT_EQ(own->error, mine);  // an error the answer gave is kept
  EXPECT_TRUE(q.Add(Make(4)));  // the failed drain left the queue open for the next one
}

TEST(SearchQueue, ASearchAddedWhileTheDrainWaitsForTheOuterLockJoinsItsBatch) {
  Queue q;
  std::mutex store;
  std::unique_lock<std::mutex> held(store);  // the store is busy when the drain starts
  ASSERT_TRUE(q.Add(Make(1)));
  Recorder r;
  std::thread drain([&] {
    q.Drain(
        &store,
        [&](const Queue::Batch& live) {
          EXPECT_FALSE(store.try_lock());  // answered under the store's lock
          r.Answer(live);
        },
        &Recorder::Wake);
  });
  // Holds whether or not the new thread has reached Drain, since the first Add already claimed the
  // drain. The batch cannot be taken before the unlock below, so the test needs no sleep to get
  // {1, 2}.
  EXPECT_FALSE(q.Add(Make(2)));
  held.unlock();
  drain.join();
  EXPECT_EQ(r.batches, (std::vector<std::vector<int>>{{1, 2}}));
}

TEST(SearchQueue, ResolveRunsOutsideTheOuterLock) {
  Queue q;
  std::mutex store;
  ASSERT_TRUE(q.Add(Make(1)));
  bool free_when_woken = false;
  q.Drain(
      &store, [](const Queue::Batch&) {},
      [&](const Queue::Batch&) {
        free_when_woken = store.try_lock();
        // Given back at once, because destroying a locked mutex is undefined behaviour.
        if (free_when_woken) store.unlock();
      });
  EXPECT_TRUE(free_when_woken);
}

// Many threads add searches while drains run on threads of their own, started as Add says: every
// search is answered and woken exactly once, and no drain runs beside another.
TEST(SearchQueue, UnderContentionEverySearchIsAnsweredAndWokenOnce) {
  Queue q;
  constexpr int kThreads = 8, kEach = 2000;
  std::vector<std::shared_ptr<Probe>> all;
  for (int i = 0; i < kThreads * kEach; ++i) all.push_back(Make(i));
  std::atomic<int> running{0}, overlap{0}, batches{0};
  // Guards the thread list, which several adders may extend at the same moment through
  // start_drain.
  std::mutex drains_mu;
  std::vector<std::thread> drains;
  auto start_drain = [&] {
    std::lock_guard<std::mutex> lock(drains_mu);
    drains.emplace_back([&] {
      q.Drain(
          nullptr,
          [&](const Queue::Batch& live) {
            // fetch_add returns the earlier value, so anything but 0 means another drain was
            // inside its answer at that moment.
            if (running.fetch_add(1) != 0) overlap.fetch_add(1);
            ++batches;
            for (const auto& s : live) ++s->answered;
            running.fetch_sub(1);
          },
          &Recorder::Wake);
    });
  };
  std::vector<std::thread> adders;
  for (int t = 0; t < kThreads; ++t) {
    adders.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // The index ranges do not overlap: thread 3 adds searches 6000 to 7999, so each search
        // enters the queue once.
        if (q.Add(all[t * kEach + i])) start_drain();
      }
    });
  }
  // Adders are joined first because they alone start drains; after this the list can no longer
  // grow.
  for (auto& t : adders) t.join();
  for (;;) {
    std::vector<std::thread> now;
    {
      std::lock_guard<std::mutex> lock(drains_mu);
      // Swapping the list out lets the joins run without the lock. The next pass finds the list
      // empty and ends the loop.
      now.swap(drains);
    }
    if (now.empty()) break;
    for (auto& t : now) t.join();
  }
  EXPECT_EQ(overlap.load(), 0);
  EXPECT_GE(batches.load(), 1);
  // The counters are plain ints, read only now that every thread that touched them has been
  // joined.
  for (const auto& s : all) {
    ASSERT_EQ(s->answered, 1) << s->value;
    ASSERT_EQ(s->woken, 1) << s->value;
  }
}

}  // namespace
}  // namespace qo::vector
