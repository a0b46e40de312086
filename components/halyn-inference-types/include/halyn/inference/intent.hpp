// The caller's routing hint of a generate request: the kind of task, the
// capabilities the model must have, models to leave out and qualities to
// favour. The router weighs it; the hint only steers the choice.
//
// Read only, never written. JSON form: an object (every member may be
// absent; unknown members are skipped unread) or the positional array of
// the fields in declaration order, each element optional. `task` reads null
// as none; every other member refuses null. `TaskHint` is a snake_case text
// or a one-key object {"name": null}.
//
// Thread-safety: value types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "halyn/core/error.hpp"
#include "halyn/core/json.hpp"
#include "halyn/core/record.hpp"
#include "halyn/inference/schema/model_schema.hpp"

namespace halyn_inference::intent {

enum class TaskHint : std::uint8_t { chat, classify, reasoning, code };

const halyn_core::json::Enumeration<TaskHint>& json_enum(std::type_identity<TaskHint>);

struct IntentHint {
  std::optional<TaskHint> task;
  std::vector<schema::ModelCapability> require;
  std::vector<std::string> exclude_models;
  // With exclusions that leave no candidate: true fails routing, false
  // keeps the full candidate set.
  bool strict_exclusions = false;
  bool prefer_local = false;
  bool prefer_fast = false;
  bool prefer_quality = false;
  bool high_stakes = false;
  bool require_ready = false;

  static halyn_core::Result<IntentHint, halyn_core::json::JsonError> deserialize(const halyn_core::json::Json& value);

  friend bool operator==(const IntentHint&, const IntentHint&) = default;
};

const halyn_core::json::Record<IntentHint>& json_record(std::type_identity<IntentHint>);

}  // namespace halyn_inference::intent
