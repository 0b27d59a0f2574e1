#include "lib/base/per_process.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Making it blocks, in the process named by block_in only, until release is set: a thread of the
// test's process can be held inside the making while the test forks.
std::atomic<pid_t> block_in{0};
std::atomic<bool> inside{false};
std::atomic<bool> release{false};

class Slow {
 public:
  const pid_t made_in;

 private:
  Slow() : made_in(getpid()) {
    if (made_in != block_in.load()) return;
    inside.store(true);
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  friend Slow& qo::PerProcess<Slow>();
};

TEST(PerProcess, AForkWhileAnotherThreadMakesTheObjectLeavesTheChildFreeToMakeItsOwn) {
  block_in.store(getpid());
  Slow* in_thread = nullptr;
  std::thread maker([&] { in_thread = &qo::PerProcess<Slow>(); });
  while (!inside.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGALRM, SIG_DFL);  // as the run may have left it: ignored
    alarm(60);  // a child left waiting on its parent's making hangs: the alarm ends it as a failure
    Slow& first = qo::PerProcess<Slow>();
    Slow& again = qo::PerProcess<Slow>();
    _exit(first.made_in == getpid() && &first == &again ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;

  release.store(true);
  maker.join();
  EXPECT_EQ(&qo::PerProcess<Slow>(), in_thread);
  EXPECT_EQ(in_thread->made_in, getpid());

  // A child forked after the making gets its own object too, made in the child.
  pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGALRM, SIG_DFL);  // as the run may have left it: ignored
    alarm(60);
    Slow& own = qo::PerProcess<Slow>();
    _exit(own.made_in == getpid() && &own != in_thread ? 0 : 1);
  }
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

std::atomic<int> counted_made{0};

class Counted {
 private:
  Counted() {
    counted_made.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // let the other threads arrive
  }
  friend Counted& qo::PerProcess<Counted>();
};

TEST(PerProcess, ThreadsOfOneProcessShareOneObject) {
  std::vector<Counted*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = &qo::PerProcess<Counted>(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counted_made.load(), 1);
  for (Counted* p : seen) EXPECT_EQ(p, seen[0]);
}

}  // namespace
