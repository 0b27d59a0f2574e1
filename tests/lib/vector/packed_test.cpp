#include "lib/vector/packed.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace qo::vector {
namespace {

TEST(Packed, ArraysAreZeroedDistinctAndAligned) {
  std::vector<std::shared_ptr<float[]>> arrays;
  for (int i = 0; i < 3000; ++i) {  // more than one slab's slots of this length
    arrays.push_back(NewPacked(384));
    for (int j = 0; j < 384; ++j) ASSERT_EQ(arrays.back()[j], 0.0f);
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(arrays.back().get()) % 16, 0u);
    for (int j = 0; j < 384; ++j) arrays.back()[j] = static_cast<float>(i);
  }
  for (int i = 0; i < 3000; ++i) {
    for (int j = 0; j < 384; j += 97) ASSERT_EQ(arrays[i][j], static_cast<float>(i)) << i;
  }
}

TEST(Packed, EmptySlabsGoBackButOneAPool) {
  const std::size_t before = internal::SlabCount();
  {
    std::vector<std::shared_ptr<float[]>> arrays;
    for (int i = 0; i < 5000; ++i) arrays.push_back(NewPacked(1000));
    const std::size_t filled = internal::SlabCount();
    EXPECT_GT(filled, before + 10);
    // Freed out of order, a few slots at a time from every slab.
    for (std::size_t i = 0; i < arrays.size(); i += 2) arrays[i].reset();
    std::vector<std::shared_ptr<float[]>> again;
    for (int i = 0; i < 2500; ++i) again.push_back(NewPacked(1000));
    EXPECT_EQ(internal::SlabCount(), filled);  // the freed slots were reused
  }
  EXPECT_LE(internal::SlabCount(), before + 1);
}

TEST(Packed, ReleasedOnAnotherThreadAndLargeArrays) {
  const std::size_t before = internal::SlabCount();
  std::vector<std::shared_ptr<float[]>> arrays;
  for (int i = 0; i < 2000; ++i) arrays.push_back(NewPacked(1 + i % 7));
  arrays.push_back(NewPacked(1 << 20));  // a heap block of its own
  arrays.back()[(1 << 20) - 1] = 1.0f;
  std::thread([moved = std::move(arrays)]() mutable { moved.clear(); }).join();
  EXPECT_LE(internal::SlabCount(), before + 7);  // at most the one kept slab of each length
}


TEST(Packed, ForkedChildrenCanAllocateWhileAnotherThreadChurns) {
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    while (!stop.load()) NewPacked(64).reset();
  });
  for (int i = 0; i < 20; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      signal(SIGALRM, SIG_DFL);  // as the run may have left it: ignored
      alarm(10);  // a lock left held would hang the child: the alarm ends it with a failure
      _exit(NewPacked(64) != nullptr ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  stop.store(true);
  churn.join();
}

// A streamed array keeps its values through growth across the size that maps it on its own, and
// such a mapping starts on a huge page's boundary.
TEST(Streamed, ArraysKeepTheirValuesAndLargeOnesStartOnAHugePage) {
  std::vector<int8_t, StreamedAllocator<int8_t>> codes;
  for (std::size_t n : {std::size_t{1000}, std::size_t{3} << 20, std::size_t{9} << 20}) {
    const std::size_t before = codes.size();
    codes.resize(n);
    for (std::size_t i = before; i < n; ++i) codes[i] = static_cast<int8_t>(i % 251);
    for (std::size_t i = 0; i < n; i += 4093) ASSERT_EQ(codes[i], static_cast<int8_t>(i % 251)) << n;
    if (internal::StreamedOnItsOwn(codes.capacity())) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(codes.data()) % (std::size_t{2} << 20), 0u);
    }
  }
  EXPECT_TRUE(internal::StreamedOnItsOwn(codes.capacity()));
  codes.shrink_to_fit();
  codes.clear();
  codes.shrink_to_fit();
  EXPECT_EQ(codes.capacity(), 0u);
}

// Blocks of codes shorter than a huge page share runs of them: each keeps its own values through
// churn, and once all are gone at most one run of each length stays mapped.
TEST(Streamed, BlocksShareRunsOfHugePagesAndGiveThemBack) {
  using Codes = std::vector<int8_t, StreamedAllocator<int8_t>>;
  const std::size_t before = internal::StreamRuns();
  std::size_t lengths = 0;
  for (std::size_t length : {std::size_t{1024} * 384, std::size_t{1024} * 768, std::size_t{1024} * 1536}) {
    std::vector<Codes> blocks;
    for (int b = 0; b < 23; ++b) {
      blocks.emplace_back(length, static_cast<int8_t>(b));
      blocks.back()[length - 1] = static_cast<int8_t>(-b);
    }
    for (int b = 0; b < 23; b += 2) blocks[b] = Codes();  // holes, then filled again
    for (int b = 0; b < 23; b += 2) blocks[b] = Codes(length, static_cast<int8_t>(b));
    for (int b = 0; b < 23; ++b) {
      ASSERT_EQ(blocks[b][0], static_cast<int8_t>(b)) << length;
      ASSERT_EQ(blocks[b][length / 2], static_cast<int8_t>(b)) << length;
      ASSERT_EQ(blocks[b][length - 1], static_cast<int8_t>(b % 2 ? -b : b)) << length;
    }
    EXPECT_GT(internal::StreamRuns(), before + lengths) << length;
    blocks.clear();
    ++lengths;
    EXPECT_LE(internal::StreamRuns(), before + lengths) << length;
  }
}

}  // namespace
}  // namespace qo::vector
