// Small values the protocol tests write their cases with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "halyn/core/json_codec.hpp"
#include "halyn/inference/protocol/api_records.hpp"
#include "halyn/inference_types/fence.hpp"

namespace inference_tests {

inline halyn_core::json::Json parse(std::string_view text) { return *halyn_core::json::parse(text); }

inline halyn_core::json::JsonMap args(std::string_view json) {
  return *halyn_core::json::read<halyn_core::json::JsonMap>(json);
}

// The JSON string of `text` fenced as external content.
inline std::string fenced(std::string_view text) {
  return halyn_core::json::write(halyn_inference_types::fence_external(text));
}

inline halyn_inference::protocol::ApiUsage usage(std::uint64_t in, std::uint64_t out, std::uint64_t total,
                                                 std::uint64_t read = 0, std::uint64_t write = 0) {
  return {in, out, total, 0, read, write};
}

}  // namespace inference_tests
