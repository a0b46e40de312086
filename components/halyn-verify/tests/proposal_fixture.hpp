// Builds proposals for the tests from compact JSON, read through halyn-ir.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "halyn/core/json_codec.hpp"
#include "halyn/testing/record_reading.hpp"
#include "halyn/ir/proposal.hpp"

namespace halyn_verify::testing {

namespace json = halyn_core::json;
using halyn_testing::read_error;
using halyn_testing::read_ok;

// A proposal with id "p" holding the actions of the JSON array `actions`.
inline halyn_ir::ActionProposal proposal(std::string_view actions) {
  return read_ok<halyn_ir::ActionProposal>(
      std::string(R"({"id":"p","timestamp":"2026-01-01T00:00:00Z","actions":)") + std::string(actions) + "}");
}

inline json::JsonMap state(std::string_view object) { return read_ok<json::JsonMap>(object); }

}  // namespace halyn_verify::testing
