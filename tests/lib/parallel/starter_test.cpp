#include "lib/parallel/starter.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <thread>

namespace {

using qo::parallel::ThreadStarter;

// The threads of this process.
std::size_t Tasks() {
  std::size_t tasks = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) tasks += entry->d_name[0] != '.';
    closedir(dir);
  }
  return tasks;
}

// Runs `body` in a forked child (alone there, so a count of its threads is its own) under a time
// limit; passes when it returns true.
template <class Body>
void InChild(Body body) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGALRM, SIG_DFL);  // as the run may have left it: ignored
    alarm(10);
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(ThreadStarter, AwaitStartedReturnsWithEveryThreadUp) {
  for (ThreadStarter::Threads kind : {ThreadStarter::Threads::kJoined, ThreadStarter::Threads::kDetached}) {
    InChild([kind] {
      // Left to the process: detached threads outlive the child's frame.
      auto* stop = new std::atomic<bool>(false);
      auto* starter = new ThreadStarter(kind);
      const std::size_t before = Tasks();
      if (!starter->Start(12, [stop] {
            while (!stop->load()) std::this_thread::yield();
          })) {
        return false;
      }
      starter->AwaitStarted();
      const std::size_t up = Tasks();
      stop->store(true);
      if (kind == ThreadStarter::Threads::kJoined) starter->Join();
      return starter->started() && up == before + 12;
    });
  }
}

TEST(ThreadStarter, JoinJoinsEveryThreadStartedAndStartsNoMore) {
  // Join while the first thread may still be starting the others: no thread is left running, and
  // each thread that started ran its work once.
  InChild([] {
    std::atomic<bool> stop{false};
    std::atomic<int> ran{0};
    ThreadStarter starter(ThreadStarter::Threads::kJoined);
    if (!starter.Start(64, [&] {
          ran.fetch_add(1);
          while (!stop.load()) std::this_thread::yield();
        })) {
      return false;
    }
    stop = true;
    starter.Join();
    starter.AwaitStarted();  // over: the first thread gave up or finished before it was joined
    return Tasks() == 1 && ran.load() >= 1 && ran.load() <= 64;
  });
}

TEST(ThreadStarter, TheFirstThreadRunsTheWorkToo) {
  InChild([] {
    std::atomic<int> ran{0};
    ThreadStarter starter(ThreadStarter::Threads::kJoined);
    if (!starter.Start(1, [&ran] { ran.fetch_add(1); })) return false;
    starter.AwaitStarted();
    starter.Join();
    return ran.load() == 1 && Tasks() == 1;
  });
}

TEST(ThreadStarter, AStartAfterJoinStartsNothingAndLeavesNoStartUnderWay) {
  // A pool whose first job comes after it was joined (at exit, say) is told so, and a wait for its
  // start returns instead of waiting for a thread that will never end it.
  InChild([] {
    std::atomic<int> ran{0};
    ThreadStarter starter(ThreadStarter::Threads::kJoined);
    starter.Join();
    const bool started = starter.Start(4, [&ran] { ran.fetch_add(1); });
    starter.AwaitStarted();
    starter.Join();
    return !started && !starter.started() && ran.load() == 0 && Tasks() == 1;
  });
}

}  // namespace
