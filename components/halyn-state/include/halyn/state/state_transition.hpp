// The record of one write to the state store.
//
// JSON form: one compact object with the members key, old_value, new_value,
// action_id, timestamp, ttl_secs, version, in that order. `old_value` and
// `new_value` are always written (null when none); a record read without
// `new_value` describes a deletion. `ttl_secs` and `version` are left out
// when absent. The store's own writes always carry a version and never a
// time-to-live; nothing acts on `ttl_secs`, it is only carried along.
//
// A key that held JSON null and a key that did not exist both write
// `old_value` as null, so reading a record back cannot tell them apart.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "halyn/core/datetime.hpp"
#include "halyn/core/record.hpp"

namespace halyn_state {

struct StateTransition {
  // With its tenant prefix, when written through a scoped view.
  std::string key;
  // None when the key did not exist before the write.
  std::optional<halyn_core::json::Json> old_value;
  // None for a deletion.
  std::optional<halyn_core::json::Json> new_value;
  // Exactly as the writer gave it.
  std::string action_id;
  halyn_core::DateTime timestamp;
  std::optional<std::uint64_t> ttl_secs;
  // The key's version after this write.
  std::optional<std::uint64_t> version;
};

inline const auto& json_record(std::type_identity<StateTransition>) {
  using namespace halyn_core::json;
  static const Record<StateTransition> r("StateTransition", {
      field("key", &StateTransition::key),
      field("old_value", &StateTransition::old_value).null_when_none(),
      field("new_value", &StateTransition::new_value).null_when_none(),
      field("action_id", &StateTransition::action_id),
      field("timestamp", &StateTransition::timestamp),
      field("ttl_secs", &StateTransition::ttl_secs),
      field("version", &StateTransition::version),
  });
  return r;
}

}  // namespace halyn_state
