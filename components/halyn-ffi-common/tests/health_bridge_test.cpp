// The health bridges as Python receives them: records as values with their
// keys in byte order, and the error object of each HealthError kind.
#include <string>

#include <gtest/gtest.h>

#include "bridge_result_text.hpp"
#include "halyn/ffi_common/health.hpp"
#include "halyn/health/health_error.hpp"

namespace health_bridge_test {

using halyn_health::HealthErrc;

TEST(HealthBridges, WorkoutsAreAlwaysThePendingListing) {
  EXPECT_EQ(halyn_ffi_common::testing::json_text_of(halyn_ffi_common::health::workouts()),
            R"({"available":false,"backend":"healthkit","reason":"HealthKit data is not available in this macOS )"
            R"(user session.","workouts":[]})");
}

TEST(HealthBridges, ErrorObjectsByKind) {
  struct Case {
    HealthErrc kind;
    const char* expected;
  };
  const Case cases[] = {
      {HealthErrc::unavailable, R"({"code":"unavailable","message":"health backend not available: x"})"},
      {HealthErrc::backend, R"({"code":"backend","message":"health backend error: x"})"},
      {HealthErrc::not_implemented, R"({"code":"not_implemented","message":"not yet implemented: x"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(halyn_ffi_common::health::err_json(halyn_core::make_error(c.kind, "x")), c.expected);
  }
  EXPECT_EQ(halyn_ffi_common::health::val_err("w"), R"({"code":"backend","message":"w"})");
}

}  // namespace health_bridge_test
