#include "halyn/inference/tasks/generate_request.hpp"

namespace halyn_inference::tasks::generate {

using halyn_core::json::field;
using halyn_core::json::Json;
using halyn_core::json::JsonError;

const halyn_core::json::Enumeration<ThinkingMode>& json_enum(std::type_identity<ThinkingMode>) {
  static const halyn_core::json::Enumeration<ThinkingMode> e(
      {{ThinkingMode::automatic, "auto"}, {ThinkingMode::on, "on"}, {ThinkingMode::off, "off"}});
  return e;
}

const halyn_core::json::Enumeration<CacheTtl>& json_enum(std::type_identity<CacheTtl>) {
  static const halyn_core::json::Enumeration<CacheTtl> e(
      {{CacheTtl::five_minutes, "five_minutes"}, {CacheTtl::one_hour, "one_hour"}});
  return e;
}

const halyn_core::json::Enumeration<RoutingWorkload>& json_enum(std::type_identity<RoutingWorkload>) {
  static const halyn_core::json::Enumeration<RoutingWorkload> e({{RoutingWorkload::interactive, "interactive"},
                                                                 {RoutingWorkload::batch, "batch"},
                                                                 {RoutingWorkload::background, "background"},
                                                                 {RoutingWorkload::local_preferred, "local_preferred"},
                                                                 {RoutingWorkload::fastest, "fastest"},
                                                                 {RoutingWorkload::quality, "quality"}});
  return e;
}

std::string_view trace_name(RoutingWorkload workload) {
  switch (workload) {
    case RoutingWorkload::interactive: return "Interactive";
    case RoutingWorkload::batch: return "Batch";
    case RoutingWorkload::background: return "Background";
    case RoutingWorkload::local_preferred: return "LocalPreferred";
    case RoutingWorkload::fastest: return "Fastest";
    case RoutingWorkload::quality: return "Quality";
  }
  return "";
}

namespace response_format {

const halyn_core::json::Record<JsonSchema>& json_record(std::type_identity<JsonSchema>) {
  static const halyn_core::json::Record<JsonSchema> record(
      "variant ResponseFormat::JsonSchema", {
                                                field("schema", &JsonSchema::schema),
                                                field("strict", &JsonSchema::strict).or_default(),
                                                field("name", &JsonSchema::name),
                                            });
  return record;
}

const halyn_core::json::Record<JsonObject>& json_record(std::type_identity<JsonObject>) {
  static const halyn_core::json::Record<JsonObject> record("variant ResponseFormat::JsonObject", {});
  return record;
}

}  // namespace response_format

const halyn_core::json::Tagged<ResponseFormat>& json_tagged(std::type_identity<ResponseFormat>) {
  using halyn_core::json::alternative;
  static const halyn_core::json::Tagged<ResponseFormat> tagged(
      "ResponseFormat", "type",
      {alternative<response_format::JsonSchema>("json_schema"), alternative<response_format::JsonObject>("json_object")});
  return tagged;
}

halyn_core::Result<ResponseFormat, JsonError> ResponseFormat::deserialize(const Json& value) {
  return halyn_core::json::read_value<ResponseFormat>(value);
}

const halyn_core::json::Record<GenerateParams>& json_record(std::type_identity<GenerateParams>) {
  using P = GenerateParams;
  static const halyn_core::json::Record<GenerateParams> record(
      "GenerateParams", {
                            field("temperature", &P::temperature).or_default(),
                            field("strict_model", &P::strict_model).or_default(),
                            field("top_p", &P::top_p).or_default(),
                            field("top_k", &P::top_k).or_default(),
                            field("max_tokens", &P::max_tokens).or_default(),
                            field("stop", &P::stop).or_default(),
                            field("budget_tokens", &P::budget_tokens).or_default(),
                            field("workload", &P::workload).or_default(),
                            field("tool_choice", &P::tool_choice),
                            field("parallel_tool_calls", &P::parallel_tool_calls),
                            field("thinking", &P::thinking).or_default(),
                            field("cache_ttl", &P::cache_ttl).or_default(),
                            field("estimated_cache_read_input_tokens", &P::estimated_cache_read_input_tokens)
                                .or_default(),
                            field("estimated_cache_write_input_tokens", &P::estimated_cache_write_input_tokens)
                                .or_default(),
                        });
  return record;
}

halyn_core::Result<GenerateParams, JsonError> GenerateParams::deserialize(const Json& value) {
  return halyn_core::json::read_value<GenerateParams>(value);
}

const halyn_core::json::Record<GenerateRequest>& json_record(std::type_identity<GenerateRequest>) {
  using R = GenerateRequest;
  static const halyn_core::json::Record<GenerateRequest> record(
      "GenerateRequest", {
                             field("prompt", &R::prompt),
                             field("model", &R::model).counted_in_array(),
                             field("params", &R::params).or_default(),
                             field("context", &R::context),
                             field("context_stable_prefix", &R::context_stable_prefix),
                             field("tools", &R::tools),
                             field("images", &R::images),
                             field("messages", &R::messages),
                             field("cache_control", &R::cache_control).or_default(),
                             field("response_format", &R::response_format),
                             field("intent", &R::intent),
                             field("client_ref", &R::client_ref),
                             field("expected_row_digest", &R::expected_row_digest),
                             field("expected_catalog_revision", &R::expected_catalog_revision),
                         });
  return record;
}

halyn_core::Result<GenerateRequest, JsonError> GenerateRequest::deserialize(const Json& value) {
  return halyn_core::json::read_value<GenerateRequest>(value);
}

}  // namespace halyn_inference::tasks::generate
