// Actions written as JSON in the test tables.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "halyn/core/json_codec.hpp"
#include "halyn/ir/action.hpp"

namespace halyn_policy::testing {

inline halyn_ir::Action action_of(std::string_view json) {
  auto action = halyn_core::json::read<halyn_ir::Action>(json);
  EXPECT_TRUE(action.has_value()) << json << ": " << (action ? "" : action.error().message);
  return action ? *action : halyn_ir::Action{};
}

}  // namespace halyn_policy::testing
