// The records that cross a protocol handler: `ApiRequest` in (one remote
// call's body, before it is written for the provider), `ApiResponse` out (a
// complete reply, read back), with its token accounting `ApiUsage`.
//
// Thread-safety: value types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "halyn/core/json.hpp"
#include "halyn/inference/tasks/generate_request.hpp"
#include "halyn/inference_types/message.hpp"

namespace halyn_inference::protocol {

struct ApiRequest {
  // The model name sent on the wire (for Azure also the deployment).
  std::string model;
  // The provider's message list, as build_messages gave it.
  std::vector<halyn_core::json::Json> messages;
  // System instructions that build_messages returned apart from the list.
  std::optional<std::string> system;
  // A stable leading part of `system` that a caching protocol may mark.
  std::optional<std::string> system_cache_prefix;
  // The provider's tool list, as build_tools gave it; absent without tools.
  std::optional<std::vector<halyn_core::json::Json>> tools;
  std::optional<std::string> tool_choice;
  // Structured output: a JSON object, or JSON fitting a schema.
  std::optional<tasks::generate::ResponseFormat> response_format;
  // Each protocol says when it is sent; a negative or NaN value never is.
  double temperature = 0.0;
  std::uint64_t max_tokens = 0;
  // Reasoning tokens; 0 asks for no extended reasoning.
  std::uint64_t thinking_budget = 0;
  bool stream = false;
  bool prompt_caching = false;
  bool long_cache_ttl = false;
  std::optional<bool> parallel_tool_calls;
};

struct ApiUsage {
  std::uint64_t input_tokens = 0;  // not served from a cache
  std::uint64_t output_tokens = 0;
  std::uint64_t total_tokens = 0;  // as the provider reported it
  // Left at 0 by every handler; the remote client fills it in.
  std::uint64_t context_window = 0;
  std::uint64_t cache_read_tokens = 0;
  std::uint64_t cache_write_tokens = 0;
  friend bool operator==(const ApiUsage&, const ApiUsage&) = default;
};

struct ApiResponse {
  std::string text;
  std::vector<halyn_inference_types::ToolCall> tool_calls;  // in reply order
  std::optional<ApiUsage> usage;
  std::optional<std::string> stop_reason;  // as the provider spelled it
  std::vector<halyn_inference_types::ThinkingBlock> thinking;
  // Items a later turn must replay verbatim (Responses reasoning items).
  std::vector<halyn_core::json::Json> provider_output_items;

  // Items compare as the value model does (1 and 1.0 differ).
  friend bool operator==(const ApiResponse& a, const ApiResponse& b);
};

}  // namespace halyn_inference::protocol
