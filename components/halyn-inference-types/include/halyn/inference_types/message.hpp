// The conversation records every model call carries: `Message` (six kinds),
// the model's `ToolCall`, its reasoning `ThinkingBlock` and the
// `Provenance` of a tool result's text. A conversation is a list of
// messages, oldest first.
//
// Each record has one JSON form, read and written with
// halyn_core::json::read / read_value / write / to_value. A message is an
// object whose "role" member (anywhere among the members) names the kind:
//
//   "system"                 content
//   "user"                   content
//   "user_multimodal"        content (a list of ContentBlock)
//   "assistant"              content, tool_calls, thinking, model_id, local_last_resort
//   "tool_result"            tool_use_id, content, provenance, ok
//   "provider_output_items"  protocol, items (provider JSON items, verbatim)
//
// Writing keeps that member order with exactly these omissions: an
// assistant turn always writes "tool_calls" (empty included) and
// "local_last_resort", leaves out an empty "thinking" and an absent
// "model_id"; a tool result writes "provenance" only when it is "external"
// and "ok" only when known; a tool call leaves out an absent "id"; a thinking
// block leaves out an absent "signature" and "redacted_data".
//
// Reading: the required members are "content" of the system, user and
// multimodal kinds, "tool_use_id" and "content" of a tool result, "protocol"
// and "items" of provider items, "name" and "arguments" of a tool call;
// every assistant member may be absent. Types are strict (null is refused
// by texts, lists and "local_last_resort"); "model_id", "ok", "id",
// "signature" and "redacted_data" read null as absent. Unknown members are
// ignored and dropped; a member given twice fails. A tool call's
// "arguments" must be a JSON object, held as a hash map: its members are
// written in key order, and nothing may depend on any order of them.
//
// `halyn_ir::ToolInvocation` is the executor's call of a host tool, a
// different record; nothing here converts between the two.
//
// Thread-safety: value types.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "halyn/core/record.hpp"
#include "halyn/inference_types/content_block.hpp"

namespace halyn_inference_types {

// Where a tool result's text came from. External text is fenced
// (fence.hpp) before it reaches a model.
enum class Provenance { internal, external };

const halyn_core::json::Enumeration<Provenance>& json_enum(std::type_identity<Provenance>);

// A model's request to run a tool; a tool result answers it through `id`.
struct ToolCall {
  std::optional<std::string> id;
  std::string name;
  halyn_core::json::JsonMap arguments;
  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

const halyn_core::json::Record<ToolCall>& json_record(std::type_identity<ToolCall>);

// One reasoning block of an assistant turn, replayed to providers that take
// them; `signature` and `redacted_data` go back to the provider unchanged.
struct ThinkingBlock {
  std::string text;
  std::optional<std::string> signature;
  std::optional<std::string> redacted_data;
  friend bool operator==(const ThinkingBlock&, const ThinkingBlock&) = default;
};

const halyn_core::json::Record<ThinkingBlock>& json_record(std::type_identity<ThinkingBlock>);

namespace message {

struct System {
  std::string content;
  friend bool operator==(const System&, const System&) = default;
};

struct User {
  std::string content;
  friend bool operator==(const User&, const User&) = default;
};

struct UserMultimodal {
  std::vector<ContentBlock> content;
  friend bool operator==(const UserMultimodal&, const UserMultimodal&) = default;
};

struct Assistant {
  std::string content;
  std::vector<ToolCall> tool_calls;
  std::vector<ThinkingBlock> thinking;
  std::optional<std::string> model_id;
  // Served by the on-device model that routing appends as the last resort
  // after a chain of remote models.
  bool local_last_resort = false;
  friend bool operator==(const Assistant&, const Assistant&) = default;
};

struct ToolResult {
  std::string tool_use_id;  // the `id` of the ToolCall answered
  std::string content;
  Provenance provenance = Provenance::internal;
  std::optional<bool> ok;
  friend bool operator==(const ToolResult&, const ToolResult&) = default;
};

// Output items of one provider protocol, kept verbatim so that the protocol
// named by `protocol` is given them back in a later request; every other
// protocol skips them.
struct ProviderOutputItems {
  std::string protocol;
  std::vector<halyn_core::json::Json> items;
  friend bool operator==(const ProviderOutputItems&, const ProviderOutputItems&) = default;
};

const halyn_core::json::Record<System>& json_record(std::type_identity<System>);
const halyn_core::json::Record<User>& json_record(std::type_identity<User>);
const halyn_core::json::Record<UserMultimodal>& json_record(std::type_identity<UserMultimodal>);
const halyn_core::json::Record<Assistant>& json_record(std::type_identity<Assistant>);
const halyn_core::json::Record<ToolResult>& json_record(std::type_identity<ToolResult>);
const halyn_core::json::Record<ProviderOutputItems>& json_record(std::type_identity<ProviderOutputItems>);

}  // namespace message

struct Message : std::variant<message::System, message::User, message::UserMultimodal, message::Assistant,
                              message::ToolResult, message::ProviderOutputItems> {
  using variant::variant;
  using System = message::System;
  using User = message::User;
  using UserMultimodal = message::UserMultimodal;
  using Assistant = message::Assistant;
  using ToolResult = message::ToolResult;
  using ProviderOutputItems = message::ProviderOutputItems;
};

const halyn_core::json::Tagged<Message>& json_tagged(std::type_identity<Message>);

}  // namespace halyn_inference_types
