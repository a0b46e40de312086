#include "halyn/inference_types/message.hpp"

namespace halyn_inference_types {

using halyn_core::json::Enumeration;
using halyn_core::json::field;
using halyn_core::json::Record;

const Enumeration<Provenance>& json_enum(std::type_identity<Provenance>) {
  static const Enumeration<Provenance> values({{Provenance::internal, "internal"}, {Provenance::external, "external"}});
  return values;
}

const Record<ToolCall>& json_record(std::type_identity<ToolCall>) {
  static const Record<ToolCall> record("ToolCall", {
      field("id", &ToolCall::id),
      field("name", &ToolCall::name),
      field("arguments", &ToolCall::arguments),
  });
  return record;
}

const Record<ThinkingBlock>& json_record(std::type_identity<ThinkingBlock>) {
  static const Record<ThinkingBlock> record("ThinkingBlock", {
      field("text", &ThinkingBlock::text).or_default(),
      field("signature", &ThinkingBlock::signature),
      field("redacted_data", &ThinkingBlock::redacted_data),
  });
  return record;
}

namespace message {

const Record<System>& json_record(std::type_identity<System>) {
  static const Record<System> record("variant Message::System", {field("content", &System::content)});
  return record;
}

const Record<User>& json_record(std::type_identity<User>) {
  static const Record<User> record("variant Message::User", {field("content", &User::content)});
  return record;
}

const Record<UserMultimodal>& json_record(std::type_identity<UserMultimodal>) {
  static const Record<UserMultimodal> record("variant Message::UserMultimodal",
                                             {field("content", &UserMultimodal::content)});
  return record;
}

const Record<Assistant>& json_record(std::type_identity<Assistant>) {
  static const Record<Assistant> record("variant Message::Assistant", {
      field("content", &Assistant::content).or_default(),
      field("tool_calls", &Assistant::tool_calls).or_default(),
      field("thinking", &Assistant::thinking).or_default().omit_when_empty(),
      field("model_id", &Assistant::model_id),
      field("local_last_resort", &Assistant::local_last_resort).or_default(),
  });
  return record;
}

const Record<ToolResult>& json_record(std::type_identity<ToolResult>) {
  static const Record<ToolResult> record("variant Message::ToolResult", {
      field("tool_use_id", &ToolResult::tool_use_id),
      field("content", &ToolResult::content),
      field("provenance", &ToolResult::provenance).or_default().omit_if([](Provenance p) {
        return p == Provenance::internal;
      }),
      field("ok", &ToolResult::ok),
  });
  return record;
}

const Record<ProviderOutputItems>& json_record(std::type_identity<ProviderOutputItems>) {
  static const Record<ProviderOutputItems> record("variant Message::ProviderOutputItems", {
      field("protocol", &ProviderOutputItems::protocol),
      field("items", &ProviderOutputItems::items),
  });
  return record;
}

}  // namespace message

const halyn_core::json::Tagged<Message>& json_tagged(std::type_identity<Message>) {
  using namespace message;
  using halyn_core::json::alternative;
  static const halyn_core::json::Tagged<Message> tagged("Message", "role", {
      alternative<System>("system"),
      alternative<User>("user"),
      alternative<UserMultimodal>("user_multimodal"),
      alternative<Assistant>("assistant"),
      alternative<ToolResult>("tool_result"),
      alternative<ProviderOutputItems>("provider_output_items"),
  });
  return tagged;
}

}  // namespace halyn_inference_types
