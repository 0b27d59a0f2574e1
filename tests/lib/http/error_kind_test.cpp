#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "lib/base/error.hpp"
#include "lib/http/http.hpp"

namespace qo::http {
namespace {

// An area error is a qo::Error of one kind, and keeps its own fields through the copies a failure
// takes on its way out (into an optional, out of a moved optional, thrown and caught by the base).
TEST(HttpErrorTest, KeepsItsOwnKindThroughCopiesAndCarriesTheSharedKind) {
  std::optional<Error> held;
  Error connect(ErrorKind::kConnect, "could not connect", "http://user:secret@example.test/", 0);
  held = connect;
  std::optional<Error> moved;
  moved = std::move(held);
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->kind(), ErrorKind::kConnect);
  EXPECT_EQ(moved->error_kind(), qo::ErrorKind::kIOError);
  EXPECT_STREQ(moved->what(), "could not connect");
  EXPECT_EQ(moved->url(), "http://user:***@example.test/");
  try {
    throw *moved;
  } catch (const qo::Error& caught) {
    EXPECT_EQ(caught.error_kind(), qo::ErrorKind::kIOError);
    EXPECT_EQ(dynamic_cast<const Error&>(caught).kind(), ErrorKind::kConnect);
  }
  EXPECT_EQ(Error(ErrorKind::kBadUrl, "bad", "").error_kind(), qo::ErrorKind::kInvalidArgument);
}

}  // namespace
}  // namespace qo::http
