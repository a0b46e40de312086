#include "halyn/core/failure_class.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "halyn/core/error.hpp"

namespace failure_class_test {

using halyn_core::FailureClass;

enum class InnerErrc { missing, busy };
constexpr std::string_view error_format(InnerErrc) { return "{}"; }
constexpr FailureClass failure_class(InnerErrc e) {
  return e == InnerErrc::missing ? FailureClass::not_found : FailureClass::unavailable;
}
using InnerError = halyn_core::Error<InnerErrc>;

enum class OuterErrc { inner, other };
constexpr std::string_view error_format(OuterErrc) { return "outer: {}"; }
constexpr FailureClass failure_class(OuterErrc) { return FailureClass::internal; }
using OuterError = halyn_core::Error<OuterErrc>;

// What a wrap keeps costs no space: it sits in the padding after the kind.
static_assert(sizeof(OuterError) == 8 + sizeof(std::string));

OuterError wrap_error(std::type_identity<OuterErrc>, const InnerError& e) {
  return halyn_core::make_error(OuterErrc::inner, e.message).keep_cause(e);
}

halyn_core::Result<int, OuterError> outer_call(InnerErrc kind) {
  auto inner = [&]() -> halyn_core::Result<int, InnerError> { return halyn_core::fail(kind, "x"); };
  HALYN_TRY(inner());
  return 0;
}

TEST(FailureClass, NamesAreSnakeCase) {
  struct Case {
    FailureClass c;
    std::string_view name;
  };
  for (const Case& c : {Case{FailureClass::invalid_input, "invalid_input"}, Case{FailureClass::not_found, "not_found"},
                        Case{FailureClass::unauthenticated, "unauthenticated"},
                        Case{FailureClass::permission_denied, "permission_denied"},
                        Case{FailureClass::unavailable, "unavailable"},
                        Case{FailureClass::deadline_exceeded, "deadline_exceeded"},
                        Case{FailureClass::resource_exhausted, "resource_exhausted"},
                        Case{FailureClass::conflict, "conflict"}, Case{FailureClass::cancelled, "cancelled"},
                        Case{FailureClass::internal, "internal"}}) {
    EXPECT_EQ(halyn_core::failure_class_name(c.c), c.name);
  }
}

TEST(FailureClass, AWrapKeepsTheInnerClassAndErrno) {
  struct Case {
    InnerErrc inner;
    FailureClass expected;
  };
  for (const Case& c : {Case{InnerErrc::missing, FailureClass::not_found}, Case{InnerErrc::busy, FailureClass::unavailable}}) {
    auto result = outer_call(c.inner);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, OuterErrc::inner);
    EXPECT_EQ(result.error().message, "outer: x");
    EXPECT_EQ(result.error().failure_class(), c.expected);
  }
  EXPECT_EQ(halyn_core::make_error(OuterErrc::other, "y").failure_class(), FailureClass::internal);
  InnerError with_errno = halyn_core::make_error(InnerErrc::busy, "z").keep_errno(28);
  EXPECT_EQ(OuterError(with_errno).os_errno(), 28);
}

TEST(FailureClass, KeptFactsAreNotPartOfEquality) {
  OuterError plain = halyn_core::make_error(OuterErrc::inner, "x");
  OuterError kept = halyn_core::make_error(OuterErrc::inner, "x").keep_class(FailureClass::cancelled);
  EXPECT_EQ(plain, kept);
}

}  // namespace failure_class_test
