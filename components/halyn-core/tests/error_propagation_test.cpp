#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "halyn/core/error.hpp"
#include "halyn/core/fs.hpp"

namespace storage_user {
enum class StoreErrc { storage, empty };
constexpr std::string_view error_format(StoreErrc e) {
  switch (e) {
    case StoreErrc::storage: return "store unavailable: {}";
    case StoreErrc::empty: return "store is empty";
  }
  return "";
}
using StoreError = halyn_core::Error<StoreErrc>;

// The one place where this component wraps the file layer's errors.
StoreError wrap_error(std::type_identity<StoreErrc>, const halyn_core::FsError& e) {
  return halyn_core::make_error(StoreErrc::storage, e.message);
}

halyn_core::FsResult<int> read_count(bool ok) {
  if (!ok) return std::unexpected(halyn_core::os_error(ENOENT));
  return 3;
}

halyn_core::Result<int, StoreError> doubled(bool ok, bool empty) {
  HALYN_ASSIGN_OR_RETURN(int count, read_count(ok));
  if (empty) return halyn_core::fail(StoreErrc::empty);
  return count * 2;
}

halyn_core::Result<void, StoreError> checked(bool ok) {
  HALYN_TRY(read_count(ok));
  HALYN_TRY(doubled(true, false));
  return {};
}

boost::asio::awaitable<halyn_core::Result<int, StoreError>> doubled_later(bool ok) {
  HALYN_CO_TRY(checked(ok));
  HALYN_CO_ASSIGN_OR_RETURN(auto value, doubled(ok, false));
  co_return value + 1;
}
}  // namespace storage_user

using namespace storage_user;

TEST(ErrorPropagation, ValuesPassAndKindsSurvive) {
  EXPECT_EQ(doubled(true, false).value(), 6);
  EXPECT_EQ(doubled(true, true).error().kind, StoreErrc::empty);
  EXPECT_TRUE(checked(true).has_value());
}

TEST(ErrorPropagation, ForeignErrorsAreWrappedOnce) {
  auto failed = checked(false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, StoreErrc::storage);
  EXPECT_EQ(failed.error().message, "store unavailable: " + halyn_core::os_error(ENOENT).message);
}

TEST(ErrorPropagation, CoroutineFormsReturnThroughCoReturn) {
  boost::asio::io_context io;
  auto good = boost::asio::co_spawn(io, doubled_later(true), boost::asio::use_future);
  auto bad = boost::asio::co_spawn(io, doubled_later(false), boost::asio::use_future);
  io.run();
  EXPECT_EQ(good.get().value(), 7);
  EXPECT_EQ(bad.get().error().kind, StoreErrc::storage);
}
