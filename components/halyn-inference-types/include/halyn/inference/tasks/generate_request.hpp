// The input of the generate task: a prompt or a conversation with tool
// definitions, its generation parameters, an optional structured-output
// request, a routing hint and optional catalog pins.
//
// Read only, never written: from a parsed JSON value (keys matched exactly,
// visited in byte order, unknown ones skipped unread; a wrong value is
// reported before a missing key) or from the positional array of the
// fields in declaration order. A `GenerateRequest` array must reach `model`
// (null allowed); every later element, and every `GenerateParams` element,
// may be missing. Null reads as none where the member is optional and is a
// type error elsewhere (`params`, `cache_control`, the flags). Enumerations
// are snake_case texts or one-key objects {"name": null}. A failed read
// leaves nothing behind and gives the reader's one message.
//
// `work_context` is never read from JSON: only in-process builders set it.
// A copy of a request is deep, the work context included.
//
// Thread-safety: value types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "halyn/context/work_context.hpp"
#include "halyn/core/error.hpp"
#include "halyn/core/json.hpp"
#include "halyn/core/record.hpp"
#include "halyn/inference/intent.hpp"
#include "halyn/inference_types/content_block.hpp"
#include "halyn/inference_types/message.hpp"

namespace halyn_inference::tasks::generate {

// The reasoning switch; `automatic` (JSON "auto") lets the engine decide.
enum class ThinkingMode : std::uint8_t { automatic, on, off };

enum class CacheTtl : std::uint8_t { five_minutes, one_hour };

enum class RoutingWorkload : std::uint8_t { interactive, batch, background, local_preferred, fastest, quality };

const halyn_core::json::Enumeration<ThinkingMode>& json_enum(std::type_identity<ThinkingMode>);
const halyn_core::json::Enumeration<CacheTtl>& json_enum(std::type_identity<CacheTtl>);
const halyn_core::json::Enumeration<RoutingWorkload>& json_enum(std::type_identity<RoutingWorkload>);

// How a workload prints in traces: "Interactive", ..., "LocalPreferred", ...
std::string_view trace_name(RoutingWorkload workload);

namespace response_format {

// The reply must be JSON conforming to `schema` (any JSON value); `name`
// and `strict` go to providers that take them.
struct JsonSchema {
  halyn_core::json::Json schema;
  bool strict = false;
  std::optional<std::string> name;
  friend bool operator==(const JsonSchema& a, const JsonSchema& b) {
    return halyn_core::json::exactly_equal(a.schema, b.schema) && a.strict == b.strict && a.name == b.name;
  }
};

// The reply must be a JSON object.
struct JsonObject {
  friend bool operator==(const JsonObject&, const JsonObject&) = default;
};

const halyn_core::json::Record<JsonSchema>& json_record(std::type_identity<JsonSchema>);
const halyn_core::json::Record<JsonObject>& json_record(std::type_identity<JsonObject>);

}  // namespace response_format

// Tagged by "type": "json_schema" or "json_object".
struct ResponseFormat : std::variant<response_format::JsonSchema, response_format::JsonObject> {
  using variant::variant;
  using JsonSchema = response_format::JsonSchema;
  using JsonObject = response_format::JsonObject;

  static halyn_core::Result<ResponseFormat, halyn_core::json::JsonError> deserialize(
      const halyn_core::json::Json& value);
};

const halyn_core::json::Tagged<ResponseFormat>& json_tagged(std::type_identity<ResponseFormat>);

struct GenerateParams {
  double temperature = 0.7;
  // No degrading to an on-device model: a remote failure surfaces.
  bool strict_model = false;
  double top_p = 0.9;
  std::uint64_t top_k = 0;  // 0: no top-k cut
  std::uint64_t max_tokens = 4096;
  std::vector<std::string> stop;
  std::uint64_t budget_tokens = 0;
  RoutingWorkload workload = RoutingWorkload::interactive;
  std::optional<std::string> tool_choice;
  std::optional<bool> parallel_tool_calls;
  ThinkingMode thinking = ThinkingMode::automatic;
  CacheTtl cache_ttl = CacheTtl::five_minutes;
  std::uint64_t estimated_cache_read_input_tokens = 0;
  std::uint64_t estimated_cache_write_input_tokens = 0;

  static halyn_core::Result<GenerateParams, halyn_core::json::JsonError> deserialize(
      const halyn_core::json::Json& value);

  friend bool operator==(const GenerateParams&, const GenerateParams&) = default;
};

const halyn_core::json::Record<GenerateParams>& json_record(std::type_identity<GenerateParams>);

struct GenerateRequest {
  std::optional<halyn_context::WorkContext> work_context;  // never from JSON
  std::string prompt;
  std::optional<std::string> model;
  GenerateParams params;
  std::optional<std::string> context;
  std::optional<std::string> context_stable_prefix;
  std::optional<std::vector<halyn_core::json::Json>> tools;
  std::optional<std::vector<halyn_inference_types::ContentBlock>> images;
  std::optional<std::vector<halyn_inference_types::Message>> messages;
  bool cache_control = false;
  std::optional<ResponseFormat> response_format;
  std::optional<intent::IntentHint> intent;
  std::optional<std::string> client_ref;
  std::optional<std::string> expected_row_digest;
  std::optional<std::string> expected_catalog_revision;

  static halyn_core::Result<GenerateRequest, halyn_core::json::JsonError> deserialize(
      const halyn_core::json::Json& value);

  // A deep copy of every field, the work context included.
  GenerateRequest clone() const { return *this; }
};

const halyn_core::json::Record<GenerateRequest>& json_record(std::type_identity<GenerateRequest>);

}  // namespace halyn_inference::tasks::generate
