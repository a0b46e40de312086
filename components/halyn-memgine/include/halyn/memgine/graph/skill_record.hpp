// The record a skill node holds, and the fingerprint a refused skill is
// recognised by.
//
// A learned skill lives in the memory graph as one node of kind `skill`
// (later `retired_skill`) whose content is exactly `SkillMeta::encode()`.
// Every change to a stored skill decodes the node, changes the record and
// encodes it back whole.
//
// The JSON form, through the record codec: fields in declaration order,
// compact; members this file does not list are skipped on reading and not
// written back; a listed member given twice, a missing required one, a value
// of the wrong type (null included, outside the optional members), an
// unknown `scope`, `status` or `deployment_tier`, a malformed timestamp, or
// anything but white space after the record make the whole record
// unreadable. The list form of a record (its field values in order) is read
// as the codec reads any record's. Nesting is bounded by the codec's reader
// (`TextReader::kMaxDepth`), which refuses deeper text rather than recursing.
//
// Thread-safety: plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/datetime.hpp"
#include "halyn/core/json.hpp"
#include "halyn/core/record.hpp"
#include "halyn/memgine/graph/mem_node.hpp"
#include "halyn/policy/permission_tier.hpp"

namespace halyn_memgine::graph {

// A machine-readable trigger: a free-form kind and its parameters as any
// JSON value (null included). As a generic value, `signature` comes back
// with object members in ascending byte order, the last of a repeated
// member, integers as integers and other numbers in shortest form.
struct StructuredTrigger {
  std::string kind;
  halyn_core::json::Json signature;
};

inline const auto& json_record(std::type_identity<StructuredTrigger>) {
  using namespace halyn_core::json;
  static const Record<StructuredTrigger> record("StructuredTrigger", {
      field("kind", &StructuredTrigger::kind),
      field("signature", &StructuredTrigger::signature),
  });
  return record;
}

// When a skill applies; every member may be missing.
struct SkillTrigger {
  std::string persona;
  std::string url_pattern;
  std::vector<std::string> task_keywords;
  std::optional<StructuredTrigger> structured;
};

inline const auto& json_record(std::type_identity<SkillTrigger>) {
  using namespace halyn_core::json;
  static const Record<SkillTrigger> record("SkillTrigger", {
      field("persona", &SkillTrigger::persona).or_default(),
      field("url_pattern", &SkillTrigger::url_pattern).or_default(),
      field("task_keywords", &SkillTrigger::task_keywords).or_default(),
      field("structured", &SkillTrigger::structured),
  });
  return record;
}

// Where a skill applies: everywhere ("global", also read from
// {"global": null}) or within one domain ({"domain": name}).
struct SkillScope {
  std::optional<std::string> domain;  // none: global
  friend bool operator==(const SkillScope&, const SkillScope&) = default;
};

struct SkillScopeCodec {
  halyn_core::json::Status read(halyn_core::json::Reader& r, SkillScope& out) const;
  void write(halyn_core::json::Writer& w, const SkillScope& value) const;
};

inline SkillScopeCodec json_codec(std::type_identity<SkillScope>) { return {}; }

// In use, or a candidate on trial.
enum class SkillStatus : std::uint8_t { active, provisional };

inline const auto& json_enum(std::type_identity<SkillStatus>) {
  static const halyn_core::json::Enumeration<SkillStatus> e(
      {{SkillStatus::active, "active"}, {SkillStatus::provisional, "provisional"}});
  return e;
}

// Usage statistics. Inside `stats` the first four members are required; a
// skill without `stats` reads as all zeros.
struct SkillStats {
  std::uint64_t success_count = 0;
  std::uint64_t fail_count = 0;
  bool degraded = false;           // left out of search; refused promotion
  bool broken_for_repair = false;  // left out of search
  std::optional<double> completion_rate;  // not finite: written null, read back as absent
  std::optional<std::uint64_t> complaint_count;
  std::optional<halyn_core::DateTime> last_used_at;
};

inline const auto& json_record(std::type_identity<SkillStats>) {
  using namespace halyn_core::json;
  static const Record<SkillStats> record("SkillStats", {
      field("success_count", &SkillStats::success_count),
      field("fail_count", &SkillStats::fail_count),
      field("degraded", &SkillStats::degraded),
      field("broken_for_repair", &SkillStats::broken_for_repair),
      field("completion_rate", &SkillStats::completion_rate),
      field("complaint_count", &SkillStats::complaint_count),
      field("last_used_at", &SkillStats::last_used_at),
  });
  return record;
}

struct RejectedCandidate {
  std::string reason;
  std::string description;
};

inline const auto& json_record(std::type_identity<RejectedCandidate>) {
  using namespace halyn_core::json;
  static const Record<RejectedCandidate> record("RejectedCandidate", {
      field("reason", &RejectedCandidate::reason),
      field("description", &RejectedCandidate::description),
  });
  return record;
}

// One entry of a skill's history.
struct SkillRevision {
  std::uint64_t version = 0;
  std::optional<std::uint64_t> predecessor_version;  // none for a net-new skill
  std::string diagnosis;
  std::string evidence;
  std::string outcome;
  std::vector<RejectedCandidate> rejected;
  halyn_core::DateTime at;
};

inline const auto& json_record(std::type_identity<SkillRevision>) {
  using namespace halyn_core::json;
  static const Record<SkillRevision> record("SkillRevision", {
      field("version", &SkillRevision::version),
      field("predecessor_version", &SkillRevision::predecessor_version),
      field("diagnosis", &SkillRevision::diagnosis),
      field("evidence", &SkillRevision::evidence),
      field("outcome", &SkillRevision::outcome),
      field("rejected", &SkillRevision::rejected).or_default().omit_when_empty(),
      field("at", &SkillRevision::at),
  });
  return record;
}

// The stored skill. The smallest readable record holds `name`, `code`,
// `platform`, `description` and a `trigger` object (possibly empty).
struct SkillMeta {
  std::string name;  // the node's key; a candidate's ends in "@cand"
  std::string code;
  std::string platform;
  std::string description;
  SkillTrigger trigger;
  SkillScope scope;
  std::string when_to_apply;
  SkillStats stats;
  std::uint64_t version = 1;
  std::optional<std::string> tenant_id;  // none: shared by all tenants; always written
  SkillStatus status = SkillStatus::active;
  std::optional<std::string> incumbent;  // the active skill a candidate competes with
  std::optional<halyn_policy::permission::PermissionTier> deployment_tier;  // carried, never compared
  std::vector<SkillRevision> revision_history;  // oldest first

  // The node content: one compact object.
  std::string encode() const;

  // The record a skill or retired-skill node holds; none for any other node
  // (its content unread) and for content that is not exactly one readable
  // record, blanks around it allowed. Never says why.
  static std::optional<SkillMeta> from_node(const MemNode& node);
};

inline const auto& json_record(std::type_identity<SkillMeta>) {
  using namespace halyn_core::json;
  static const Record<SkillMeta> record("SkillMeta", {
      field("name", &SkillMeta::name),
      field("code", &SkillMeta::code),
      field("platform", &SkillMeta::platform),
      field("description", &SkillMeta::description),
      field("trigger", &SkillMeta::trigger),
      field("scope", &SkillMeta::scope).or_default(),
      field("when_to_apply", &SkillMeta::when_to_apply).or_default(),
      field("stats", &SkillMeta::stats).or_default(),
      field("version", &SkillMeta::version).or_default(),
      field("tenant_id", &SkillMeta::tenant_id).null_when_none(),
      field("status", &SkillMeta::status).or_default(),
      field("incumbent", &SkillMeta::incumbent),
      field("deployment_tier", &SkillMeta::deployment_tier),
      field("revision_history", &SkillMeta::revision_history).or_default().omit_when_empty(),
  });
  return record;
}

// `text` lower-cased (full mapping, final sigma included), its runs of
// Unicode white space made one space, and trimmed.
std::string normalize(std::string_view text);

// The content fingerprint of a skill, stable across processes and runs
// (refused candidates are compared with later proposals by it): SipHash-1-3
// under the all-zero key of
//   normalize(name) 0xFF normalize(description) 0xFF normalize(code) 0xFF
// The 0xFF bytes never occur in UTF-8, so no text runs into the next. This
// framing is a stored format: changing it makes every recorded refusal
// unrecognisable.
std::uint64_t skill_fingerprint(std::string_view name, std::string_view description, std::string_view code);

}  // namespace halyn_memgine::graph
