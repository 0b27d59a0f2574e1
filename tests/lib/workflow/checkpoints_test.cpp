/*
 * Scripts the ids a checkpoint store draws, so that collisions happen on demand, and checks that
 * saving draws again on a taken id and throws once no fresh id comes.
 */
#include "lib/workflow/checkpoints.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qo::workflow {
namespace {

// Ids handed out in order, the last one repeated once the list runs out.
std::function<std::string()> Ids(std::vector<std::string> ids) {
  // The counter sits behind a shared pointer so copies of the returned function continue one
  // sequence, and the non-mutable lambda can still advance it.
  auto next = std::make_shared<std::size_t>(0);
  return [ids = std::move(ids), next] { return ids[std::min(ids.size() - 1, (*next)++)]; };
}

TEST(CheckpointStore, DrawsATakenIdAgain) {
  std::string path = ::testing::TempDir() + "checkpoints_redraw.db";
  // Rows left by an aborted run would already hold these ids and shift the draws.
  std::remove(path.c_str());
  CheckpointStore store(path);
  store.SetIdSourceForTesting(Ids({"cp_0000000a", "cp_0000000a", "cp_0000000a", "cp_0000000b"}));
  EXPECT_EQ(store.Save("wf", "{}", std::nullopt), "cp_0000000a");
  // Another tenant's row holds the id too: the key is the whole table's.
  EXPECT_EQ(store.Save("wf", "{\"n\": 2}", std::string("t1")), "cp_0000000b");
  // Both taken ids are drawn first, one per tenant, so SaveIf must reach the third.
  store.SetIdSourceForTesting(Ids({"cp_0000000b", "cp_0000000a", "cp_0000000c"}));
  SaveIfOutcome saved = store.SaveIf("wf", "{\"n\": 3}", std::nullopt, UnlessCompleted{});
  EXPECT_EQ(saved.id, "cp_0000000c");
  // Listing without a tenant also returns t1's row.
  EXPECT_EQ(store.List("wf", std::nullopt), (std::vector<std::string>{"cp_0000000a", "cp_0000000b", "cp_0000000c"}));
  EXPECT_EQ(store.Load("cp_0000000b", std::string("t1")), "{\"n\": 2}");
  std::remove(path.c_str());
}

TEST(CheckpointStore, ASourceThatOnlyRepeatsFailsOnTheKeyAndWritesNothing) {
  CheckpointStore store(":memory:");
  store.SetIdSourceForTesting(Ids({"cp_00000001"}));
  store.Save("wf", "{}", std::nullopt);
  EXPECT_THROW(store.Save("wf", "{\"n\": 2}", std::nullopt), qo::sqlite::Error);
  EXPECT_EQ(store.List("wf", std::nullopt).size(), 1u);
}

}  // namespace
}  // namespace qo::workflow
