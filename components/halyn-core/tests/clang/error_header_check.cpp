// Compiled by clang in a test of the build (check_error_header.sh): the
// converting constructor of halyn/core/error.hpp must stay well-formed for
// clang as for g++. Tables that wrap each other both ways, a wrap of the file
// layer and the conversions std::expected asks about are what clang once
// refused as a constraint depending on itself.
#include <expected>
#include <string_view>
#include <type_traits>

#include "halyn/core/error.hpp"
#include "halyn/core/fs.hpp"

namespace error_header_check {

using halyn_core::FailureClass;

enum class AErrc { wrapped, storage };
constexpr std::string_view error_format(AErrc) { return "a: {}"; }
constexpr FailureClass failure_class(AErrc) { return FailureClass::internal; }
using AError = halyn_core::Error<AErrc>;

enum class BErrc { wrapped };
constexpr std::string_view error_format(BErrc) { return "b: {}"; }
constexpr FailureClass failure_class(BErrc) { return FailureClass::unavailable; }
using BError = halyn_core::Error<BErrc>;

enum class CErrc { alone };
constexpr std::string_view error_format(CErrc) { return "c"; }
constexpr FailureClass failure_class(CErrc) { return FailureClass::not_found; }
using CError = halyn_core::Error<CErrc>;

inline AError wrap_error(std::type_identity<AErrc>, const BError& e) {
  return halyn_core::make_error(AErrc::wrapped, e.message).keep_cause(e);
}
inline AError wrap_error(std::type_identity<AErrc>, const halyn_core::FsError& e) {
  return halyn_core::make_error(AErrc::storage, e.message).keep_cause(e);
}
inline BError wrap_error(std::type_identity<BErrc>, const AError& e) {
  return halyn_core::make_error(BErrc::wrapped, e.message).keep_cause(e);
}

static_assert(std::is_convertible_v<BError, AError>);
static_assert(std::is_convertible_v<AError, BError>);
static_assert(std::is_convertible_v<halyn_core::FsError, AError>);
static_assert(!std::is_convertible_v<halyn_core::FsError, BError>);
static_assert(!std::is_convertible_v<CError, AError>);
static_assert(!std::is_convertible_v<int, AError>);
static_assert(!std::is_convertible_v<std::expected<int, AError>, BError>);
static_assert(std::is_constructible_v<std::expected<int, AError>, std::expected<int, AError>&>);
static_assert(std::is_constructible_v<std::expected<int, BError>, std::unexpected<AError>>);

inline halyn_core::FsResult<int> read_count(bool ok) {
  if (!ok) return std::unexpected(halyn_core::os_error(2));
  return 3;
}

inline halyn_core::Result<int, AError> doubled(bool ok) {
  HALYN_ASSIGN_OR_RETURN(const int count, read_count(ok));
  return count * 2;
}

inline halyn_core::Result<int, BError> wrapped_twice(bool ok) {
  HALYN_ASSIGN_OR_RETURN(const int value, doubled(ok));
  return value;
}

inline FailureClass class_after_two_wraps() { return wrapped_twice(false).error().failure_class(); }

}  // namespace error_header_check
