#include "lib/base/fork_hooks.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace {

using qo::fork::Stage;

// What the handlers ran, in order: "p0" is stage 0's prepare, "a0" its parent handler, "c0" its
// child handler.
std::string g_log;

template <int kStage>
qo::fork::Handlers Recording() {
  return {.prepare = [] { g_log += "p" + std::to_string(kStage) + " "; },
          .parent = [] { g_log += "a" + std::to_string(kStage) + " "; },
          .child = [] { g_log += "c" + std::to_string(kStage) + " "; }};
}

TEST(ForkHooks, StagesRunInTheTablesOrderWhateverOrderTheyWereInstalledIn) {
  // Installed last stage first: pthread_atfork alone would run the prepare handlers in the reverse
  // order of registration, the SQLite gate's last.
  qo::fork::Install(Stage::kCompletions, {.child = [] { g_log += "c4 "; }});
  qo::fork::Install(Stage::kRandomIds, Recording<2>());
  qo::fork::Install(Stage::kVectorPools, Recording<1>());
  qo::fork::Install(Stage::kSqliteGate, Recording<0>());
  g_log.clear();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(g_log == "p0 p1 p2 c4 c2 c1 c0 " ? 0 : 1);
  EXPECT_EQ(g_log, "p0 p1 p2 a2 a1 a0 ");
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (Stage s : {Stage::kSqliteGate, Stage::kVectorPools, Stage::kRandomIds, Stage::kCompletions}) {
    qo::fork::Install(s, {});
  }
}

}  // namespace
