#include "lib/base/pages.hpp"

#include <cstdlib>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

namespace {

TEST(ReturnPages, ZeroesTheWholePagesInsideTheBlockAndNothingOutside) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // Several steps' worth, with parts of pages at both ends and bytes around it that must stay.
  const std::size_t size = 3 * qo::kReturnPagesStep + 5 * page + 123;
  std::unique_ptr<char[]> room(new char[size + 4 * page]);
  std::memset(room.get(), 'x', size + 4 * page);
  char* block = room.get() + page + 7;
  qo::ReturnPages(block, size);
  const auto at = [&](const char* p) { return reinterpret_cast<std::uintptr_t>(p); };
  const std::uintptr_t from = (at(block) + page - 1) / page * page;
  const std::uintptr_t to = (at(block) + size) / page * page;
  ASSERT_LT(from, to);
  for (char* p = room.get(); p < room.get() + size + 4 * page; ++p) {
    const bool inside = at(p) >= from && at(p) < to;
    ASSERT_EQ(*p, inside ? '\0' : 'x') << (p - room.get());
  }
  // The block is still the allocator's to free, and its memory still usable.
  std::memset(block, 'y', size);
  EXPECT_EQ(block[size - 1], 'y');
}

TEST(ReturnPages, LeavesABlockWithNoWholePageAsItIs) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::unique_ptr<char[]> room(new char[2 * page]);
  std::memset(room.get(), 'x', 2 * page);
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(room.get());
  char* block = room.get() + ((start + page - 1) / page * page - start) + page / 2;  // mid-page
  qo::ReturnPages(block, page / 4);
  qo::ReturnPages(block, 0);
  for (std::size_t i = 0; i < page / 4; ++i) ASSERT_EQ(block[i], 'x') << i;
}

}  // namespace
