/*
 * Exercises the SQLite wrapper from single statements up to a database shared between threads.
 * Tests that need one connection use an in-memory database, while those that reopen, damage or
 * share a database use a fresh file. Transactions, migrations and the fork gate are checked by
 * what remains afterwards: row counts, recorded versions and the exit status of a child process.
 */
#include "lib/sqlite/sqlite.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

using qo::sqlite::Connection;
using qo::sqlite::Database;
using qo::sqlite::Migration;
using qo::sqlite::Value;

// The process id keeps concurrent runs apart. The -wal and -shm companions are removed too, since
// a stale write-ahead log could otherwise be taken up by the new database.
std::string TempPath(const char* name) {
  std::string p = ::testing::TempDir() + "sqlite_" + std::to_string(getpid()) + "_" + name + ".db";
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((p + suffix).c_str());
  return p;
}

// The table name is joined into the SQL because SQLite binds values, not identifiers, so pass only
// fixed names.
int64_t Count(Connection& c, const char* table) {
  return std::get<int64_t>(c.Scalar(std::string("SELECT COUNT(*) FROM ") + table));
}

TEST(ForkGuard, AForkWaitsUntilNoOtherThreadIsInsideSQLite) {
  // A thread holds the gate for a while; a fork taken meanwhile returns only once it has left, so
  // the child's copy of the process has it out of SQLite.
  std::atomic<bool> entered{false}, left{false};
  std::thread inside([&] {
    // The gate is taken before entered is set and released after left is set, when the lambda's
    // locals are destroyed. A fork that waited for it must therefore see left as true.
    qo::sqlite::ForkGuard gate;
    entered.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    left.store(true);
  });
  while (!entered.load()) std::this_thread::yield();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGALRM, SIG_DFL);  // as the run may have left it: ignored
    // If the child deadlocks on a lock copied at the fork, the alarm kills it. The parent then
    // finds WIFEXITED false instead of hanging in waitpid.
    alarm(10);
    Connection c(":memory:");  // the child opens a database of its own at once
    c.Execute("CREATE TABLE t (a)");
    // The exit code reports the child's own copy of left, frozen at the fork. _exit also skips the
    // destructor of the joinable thread object, which would call std::terminate.
    _exit(left.load() ? 0 : 1);
  }
  EXPECT_TRUE(left.load());
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  inside.join();
}

TEST(ForkGuard, AForkFromInsideAPassDoesNotWaitForItself) {
  qo::sqlite::ForkGuard outer;
  qo::sqlite::ForkGuard nested;  // a thread's nested passes count once
  // This thread holds the gate twice here, so a fork that waited for every holder would never
  // return.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGALRM, SIG_DFL);  // as the run may have left it: ignored
    alarm(10);
    Connection c(":memory:");
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(Connection, BindsParametersAndReadsEveryKind) {
  Connection c(":memory:");
  c.Execute("CREATE TABLE t (a, b, c, d)");
  // The quote and comment marks in the text would break the statement if values were pasted into
  // the SQL. Getting them back unchanged shows that they were bound.
  EXPECT_EQ(c.Execute("INSERT INTO t VALUES (?, ?, ?, ?)", {Value(), int64_t{7}, 1.5, std::string("x'); --")}), 1);
  qo::sqlite::Rows r = c.Query("SELECT a, b, c, d FROM t WHERE d = ?", {std::string("x'); --")});
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.Index("c"), 2);
  EXPECT_EQ(r.Index("missing"), -1);
  EXPECT_TRUE(qo::sqlite::IsNull(r.rows[0][0]));
  EXPECT_EQ(std::get<int64_t>(r.rows[0][1]), 7);
  EXPECT_EQ(std::get<double>(r.rows[0][2]), 1.5);
  EXPECT_EQ(*qo::sqlite::TextOf(r.rows[0][3]), "x'); --");
  // No row matches, and Scalar gives null for that instead of throwing.
  EXPECT_TRUE(qo::sqlite::IsNull(c.Scalar("SELECT a FROM t WHERE b = 99")));
  try {
    // Two placeholders with one value must fail; SQLite itself would treat the unbound one as
    // NULL.
    c.Query("SELECT ? + ?", {int64_t{1}});
    FAIL() << "a missing binding must raise";
  } catch (const qo::sqlite::Error& e) {
    EXPECT_EQ(e.code(), SQLITE_RANGE);
    EXPECT_NE(std::string(e.what()).find("uses 2, and there are 1 supplied"), std::string::npos);
  }
  EXPECT_THROW(c.Query("SELEC nonsense"), qo::sqlite::Error);
}

TEST(Connection, ReusesStatementsAndNestsTheirUse) {
  Connection c(":memory:");
  c.Execute("CREATE TABLE t (n INTEGER)");
  for (int64_t i = 0; i < 5; ++i) c.Execute("INSERT INTO t VALUES (?)", {i});
  // The same text stepped inside its own iteration takes a second statement, not the busy one.
  int64_t pairs = 0;
  c.ForEach("SELECT n FROM t", {}, [&](const std::vector<Value>&) {
    // Five outer rows each run a full inner pass, so 25 calls. Sharing one statement would reset
    // the outer loop's position.
    c.ForEach("SELECT n FROM t", {}, [&](const std::vector<Value>&) { ++pairs; });
  });
  EXPECT_EQ(pairs, 25);
}

TEST(Immediate, CommitsOrRollsBackTheWholeUnit) {
  Connection c(":memory:");
  c.Execute("CREATE TABLE t (n INTEGER PRIMARY KEY)");
  // The callback's result, one changed row, comes back through Immediate after the commit.
  int64_t got = qo::sqlite::Immediate(c, [&] { return c.Execute("INSERT INTO t VALUES (1)"); });
  EXPECT_EQ(got, 1);
  EXPECT_FALSE(c.InTransaction());
  // The insert of 2 succeeds before the duplicate key fails, so a count still at 1 shows that the
  // whole unit was undone.
  EXPECT_THROW(qo::sqlite::Immediate(c, [&] {
                 c.Execute("INSERT INTO t VALUES (2)");
                 c.Execute("INSERT INTO t VALUES (1)");  // constraint
               }),
               qo::sqlite::Error);
  EXPECT_FALSE(c.InTransaction());
  EXPECT_EQ(Count(c, "t"), 1);
  // Nested units join the outer one.
  c.Begin();
  // With a transaction already open, Immediate neither commits nor ends it, so the outer rollback
  // also removes row 3.
  qo::sqlite::Immediate(c, [&] { c.Execute("INSERT INTO t VALUES (3)"); });
  EXPECT_TRUE(c.InTransaction());
  c.Rollback();
  EXPECT_EQ(Count(c, "t"), 1);
}

TEST(Migrate, AppliesEachStepOnceAndAFailedStepLeavesTheFile) {
  std::string path = TempPath("migrate");
  int runs = 0;
  // The steps are listed out of order on purpose: version 2 alters the table that version 1
  // creates, so Migrate has to run them by version number.
  std::vector<Migration> steps = {
      {2, [&](Connection& c) { ++runs; c.Execute("ALTER TABLE t ADD COLUMN extra TEXT DEFAULT 'x'"); }},
      {1, [&](Connection& c) { ++runs; c.Execute("CREATE TABLE t (n INTEGER)"); }},
  };
  {
    Connection c(path);
    EXPECT_EQ(qo::sqlite::SchemaVersion(c, "demo"), 0);
    EXPECT_EQ(qo::sqlite::Migrate(c, "demo", steps), 2);
    EXPECT_EQ(qo::sqlite::SchemaVersion(c, "demo"), 2);
    EXPECT_EQ(qo::sqlite::SchemaVersion(c, "other"), 0);
  }
  Connection c(path);
  // After reopening, the stored version is already 2, so no step runs and the counter stays at 2.
  EXPECT_EQ(qo::sqlite::Migrate(c, "demo", steps), 0);
  EXPECT_EQ(runs, 2);
  // The table u is created before the step fails. Its absence afterwards, with the version still
  // 2, shows that a step and its version change are undone together.
  steps.push_back({3, [](Connection& c) {
                     c.Execute("CREATE TABLE u (n INTEGER)");
                     c.Execute("INSERT INTO missing VALUES (1)");
                   }});
  EXPECT_THROW(qo::sqlite::Migrate(c, "demo", steps), qo::sqlite::Error);
  EXPECT_EQ(qo::sqlite::SchemaVersion(c, "demo"), 2);
  EXPECT_TRUE(qo::sqlite::IsNull(c.Scalar("SELECT 1 FROM sqlite_master WHERE name = 'u'")));
}

TEST(Migrate, AVersionRowOfJunkReadsAsNoneAndStepsThatCheckTheFileMendIt) {
  std::string path = TempPath("migrate-junk");
  std::vector<Migration> steps = {
      {1, [](Connection& c) { c.Execute("CREATE TABLE IF NOT EXISTS t (n INTEGER)"); }},
      {2, [](Connection& c) {
         if (!qo::sqlite::HasColumn(c, "t", "extra")) c.Execute("ALTER TABLE t ADD COLUMN extra TEXT");
       }},
  };
  Connection c(path);
  EXPECT_FALSE(qo::sqlite::HasColumn(c, "t", "n"));  // no such table
  EXPECT_EQ(qo::sqlite::Migrate(c, "demo", steps), 2);
  // Column names are matched without regard to case, as SQLite does.
  EXPECT_TRUE(qo::sqlite::HasColumn(c, "t", "EXTRA") && !qo::sqlite::HasColumn(c, "t", "other"));
  // 4294967297 is 2^32 + 1, which would pass for version 1 if cut to 32 bits. The plain 1 is the
  // one valid value in the list.
  for (const char* junk : {"'two'", "2.5", "-1", "4294967297", "1"}) {
    c.Execute(std::string("UPDATE quarlo_schema_versions SET version = ") + junk + " WHERE name = 'demo'");
    EXPECT_EQ(qo::sqlite::SchemaVersion(c, "demo"), std::string(junk) == "1" ? 1 : 0) << junk;
    // Junk reads as 0, so both steps run again on a file that already has their changes. That
    // works only because each step checks for its table or column first.
    EXPECT_NO_THROW(qo::sqlite::Migrate(c, "demo", steps)) << junk;
    EXPECT_EQ(qo::sqlite::SchemaVersion(c, "demo"), 2) << junk;
  }
}

TEST(Connection, DataVersionMovesOnlyForOtherConnectionsCommits) {
  std::string path = TempPath("version");
  Connection a(path), b(path);
  a.Execute("CREATE TABLE t (n INTEGER)");
  int64_t seen = a.DataVersion();
  a.Execute("INSERT INTO t VALUES (1)");
  // A connection's own commit leaves its data version alone; only the commit through b moves it.
  EXPECT_EQ(a.DataVersion(), seen);
  b.Execute("INSERT INTO t VALUES (2)");
  EXPECT_NE(a.DataVersion(), seen);
  EXPECT_TRUE(a.IntegrityCheck().empty());
  EXPECT_TRUE(a.IntegrityCheck(true).empty());
}

TEST(Connection, IntegrityCheckNamesTheDamage) {
  std::string path = TempPath("damaged");
  {
    Connection c(path);
    // Rollback-journal mode puts the committed pages in the main file, so the bytes overwritten
    // below are the ones read later. The scope closes the connection before the file is edited.
    c.Execute("PRAGMA journal_mode=DELETE");
    c.Execute("CREATE TABLE t (n INTEGER, s TEXT)");
    c.Execute("CREATE INDEX t_s ON t(s)");
    qo::sqlite::Immediate(c, [&] {
      for (int i = 0; i < 400; ++i) {
        c.Execute("INSERT INTO t VALUES (?, ?)", {int64_t{i}, std::string(100, static_cast<char>('a' + i % 26))});
      }
    });
  }
  // Overwrite part of the last page (an index page) with noise.
  FILE* f = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  // The noise starts 2000 bytes before the end and is 1500 long, so the file keeps its size and
  // only its content is damaged.
  std::fseek(f, -2000, SEEK_END);
  std::string noise(1500, '\x5a');
  std::fwrite(noise.data(), 1, noise.size(), f);
  std::fclose(f);
  Connection c(path);
  std::vector<std::string> problems;
  // Damage may come back as a list of problems or stop the check with an error, and either counts
  // as detection.
  try {
    problems = c.IntegrityCheck(true);
  } catch (const qo::sqlite::Error& e) {
    problems.push_back(e.what());
  }
  EXPECT_FALSE(problems.empty());
}

TEST(Database, SerialisesUseAndOpensAgainAfterClose) {
  std::string path = TempPath("database");
  int opened = 0;
  // The callback runs on each opening, so its table creation must tolerate a table that already
  // exists.
  Database db(path, [&](Connection& c) {
    ++opened;
    c.Execute("CREATE TABLE IF NOT EXISTS t (n INTEGER)");
  });
  EXPECT_EQ(db.path(), path);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&db, t] {
      for (int i = 0; i < 50; ++i) {
        db.Run([&](Connection& c) {
          qo::sqlite::Immediate(c, [&] { c.Execute("INSERT INTO t VALUES (?)", {int64_t{t * 100 + i}}); });
          return 0;
        });
      }
    });
  }
  for (auto& th : threads) th.join();
  // Four threads insert 50 rows each through one connection, and none may be lost.
  EXPECT_EQ(db.Run([](Connection& c) { return Count(c, "t"); }), 200);
  {
    std::lock_guard<std::mutex> held(db.mutex());
    // While the mutex is held, TryRun returns an empty optional instead of waiting.
    EXPECT_FALSE(db.TryRun([](Connection&) { return 1; }).has_value());
    db.Close();
    EXPECT_FALSE(db.IsOpen());
  }
  // Using the database after Close opens it again, which runs the callback a second time and finds
  // the same 200 rows.
  EXPECT_EQ(db.TryRun([](Connection& c) { return Count(c, "t"); }).value(), 200);
  EXPECT_EQ(opened, 2);
}

}  // namespace
