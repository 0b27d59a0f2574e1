// The queue of searches that wait for a worker thread, so that searches waiting at the same time
// share one screening pass (Search in screen.hpp takes a batch of queries through one pass over the
// codes). A store keeps one queue. Each search it sends off its caller's thread is added; the first
// one added while no drain runs is told to start one, on a worker thread. The drain takes every search
// queued so far as one batch, answers it, wakes the batch's waiters, and goes on with the searches
// queued meanwhile until it finds none.
//
// Every search added is woken exactly once, answered or failed: a batch whose answer throws gives its
// error to each of its searches that has none, so no waiter waits for ever. A search whose waiter has
// gone (cancelled while queued) is left out of the answer and still woken.
//
// Concurrency: Add on any thread; Drain on the one thread Add told to start it. The queue's lock is held
// only to add or take searches. A drain given an outer lock (the store's) takes it before it takes the
// batch, and answers the batch under it: a search added while the drain waited for the store joins
// the batch it is about to answer. Nothing here touches Python.
#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace qo::vector {

// What every queued search carries besides its own question and answer.
struct QueuedSearch {
  // Set by the waiting side once nobody will read the answer (its waiter was cancelled, or is done).
  std::atomic<bool> abandoned{false};
  // The failure of the search's batch, when answering it threw and the answer gave the search none.
  std::exception_ptr error;
};

// Marks a search abandoned when the scope of its waiter ends, however it ends.
class AbandonOnExit {
 public:
  explicit AbandonOnExit(QueuedSearch& search) : search_(search) {}
  ~AbandonOnExit() { search_.abandoned.store(true, std::memory_order_release); }
  AbandonOnExit(const AbandonOnExit&) = delete;
  AbandonOnExit& operator=(const AbandonOnExit&) = delete;

 private:
  QueuedSearch& search_;
};

// S is the store's search: a QueuedSearch with the fields its answer reads and writes.
template <class S>
class SearchQueue {
 public:
  using Batch = std::vector<std::shared_ptr<S>>;

  // Queues `search`. True when no drain runs: the caller must then start one (Drain, on a worker
  // thread); until that drain has found the queue empty, every other Add answers false.
  [[nodiscard]] bool Add(std::shared_ptr<S> search) {
    std::lock_guard<std::mutex> lock(mu_);
    pending_.push_back(std::move(search));
    const bool start = !running_;
    running_ = true;
    return start;
  }

  // Answers the queued searches a batch at a time until none is left. For each batch, in queue
  // order: answer(live), with the searches whose waiters are still there, under `outer` when one is
  // given; then resolve(batch), with every search of the batch (abandoned ones too), outside `outer`,
  // to wake the waiters. `answer` gives each live search its outcome or its error; an exception it
  // lets out becomes the error of every live search that has none.
  // REQUIRES: called once for each Add that answered true, on one thread.
  template <class Answer, class Resolve>
  void Drain(std::mutex* outer, Answer&& answer, Resolve&& resolve) {
    for (;;) {
      Batch batch;
      {
        std::optional<std::unique_lock<std::mutex>> held;
        if (outer != nullptr) held.emplace(*outer);
        {
          std::lock_guard<std::mutex> lock(mu_);
          if (pending_.empty()) {
            running_ = false;
            return;
          }
          batch.swap(pending_);
        }
        Batch live;
        live.reserve(batch.size());
        for (const auto& s : batch) {
          if (!s->abandoned.load(std::memory_order_acquire)) live.push_back(s);
        }
        if (!live.empty()) {
          try {
            answer(live);
          } catch (...) {
            for (const auto& s : live) {
              if (!s->error) s->error = std::current_exception();
            }
          }
        }
      }
      resolve(batch);
    }
  }

 private:
  std::mutex mu_;
  Batch pending_;
  bool running_ = false;
};

}  // namespace qo::vector
