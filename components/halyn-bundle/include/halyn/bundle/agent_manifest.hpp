// The agent manifest: the document that describes one installable agent (its
// identity, publisher key and signature, the runtime it needs, lifecycle
// hints, how it is run and the capabilities it declares).
//
// It travels as TOML (stored, "manifest.toml") and as JSON (handed in by
// callers, read with the json codec over these same records). Both forms
// share the rules of the records below:
// - a required key missing fails the read; keys a record does not list are
//   ignored, and so dropped when the manifest is written again, except
//   inside a work context, which refuses them;
// - an optional value may be absent (or null in JSON) and is then left out
//   when written; a value with a default reads as it when missing and is
//   always written;
// - maps are ordered by the bytes of their keys; lists keep their order.
//
// The transport is a union tagged by its `kind` key ("pure_data" or
// "external_process", compared exactly), which may stand anywhere in its
// section and is written first. This record decides nothing about how its
// values go together (a command and an interpreter both set read fine).
//
// Thread-safety: pure functions and plain values.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "halyn/bundle/bundle_error.hpp"
#include "halyn/context/work_context.hpp"
#include "halyn/core/record.hpp"

namespace halyn_bundle {

struct AgentIdentity {
  // The id the manifest directory and the supervisor key the agent by.
  std::string id;
  std::string name;
  std::optional<std::string> namespace_name;
  std::optional<std::string> version;
  std::optional<std::string> description;
  std::optional<std::string> license;
  std::optional<std::string> homepage;
  friend bool operator==(const AgentIdentity&, const AgentIdentity&) = default;
};

struct PublisherInfo {
  // The publisher's Ed25519 public key itself, 32 bytes in padded standard
  // base64, and the signature over the canonical bytes, 64 bytes likewise
  // (signature.hpp). The key comes with the manifest it signs.
  std::optional<std::string> key_id;
  std::optional<std::string> signature;
  friend bool operator==(const PublisherInfo&, const PublisherInfo&) = default;
};

struct RuntimeRequirements {
  // Interpreted by the install check.
  std::optional<std::string> halyn_min_version;
  std::uint32_t bundle_format_version = 1;
  friend bool operator==(const RuntimeRequirements&, const RuntimeRequirements&) = default;
};

// Carried, signed and written back; nothing acts on them.
struct LifecyclePolicy {
  bool stateful = false;
  std::optional<std::string> persistence;
  std::optional<std::string> default_inference_complexity;
  friend bool operator==(const LifecyclePolicy&, const LifecyclePolicy&) = default;
};

// The manifest's own restart policy; the supervisor's has the same values.
enum class RestartPolicy { never, on_failure, always };

inline const auto& json_enum(std::type_identity<RestartPolicy>) {
  static const halyn_core::json::Enumeration<RestartPolicy> e(
      {{RestartPolicy::never, "never"}, {RestartPolicy::on_failure, "on_failure"}, {RestartPolicy::always, "always"}});
  return e;
}

struct PureData {
  friend bool operator==(const PureData&, const PureData&) = default;
};

struct ExternalProcessTransport {
  std::optional<halyn_context::WorkContext> work_context;
  std::optional<std::string> command;
  std::optional<std::string> interpreter;
  std::optional<std::string> sha256;
  std::optional<std::string> binary_url;
  std::optional<std::string> health_url;
  std::vector<std::string> args;
  std::optional<std::string> cwd;
  std::map<std::string, std::string> env;
  RestartPolicy restart = RestartPolicy::on_failure;
  std::uint32_t max_restarts = 10;
  std::uint64_t backoff_secs = 5;
  bool auto_start = false;
  // Empty: one is minted when the agent is installed.
  std::string token;
  std::optional<std::vector<std::string>> method_allowlist;
  // Written only when not empty.
  std::vector<std::string> capabilities;
  friend bool operator==(const ExternalProcessTransport&, const ExternalProcessTransport&) = default;
};

struct TransportSpec : std::variant<PureData, ExternalProcessTransport> {
  using variant::variant;
};

// Capability group name -> capability names within it.
using CapabilityMap = std::map<std::string, std::vector<std::string>>;

struct CapabilityDeclarations {
  std::optional<CapabilityMap> required;
  std::optional<CapabilityMap> optional;
  // Carried and signed; nothing evaluates it.
  std::optional<CapabilityMap> denied;
  friend bool operator==(const CapabilityDeclarations&, const CapabilityDeclarations&) = default;
};

struct AgentManifest {
  AgentIdentity agent;
  std::optional<PublisherInfo> publisher;
  std::optional<RuntimeRequirements> runtime;
  std::optional<LifecyclePolicy> lifecycle;
  TransportSpec transport;
  std::optional<CapabilityDeclarations> capabilities;

  // The whole text is one TOML document whose top-level table is the
  // manifest; one fault anywhere rejects it (`toml`, with the place).
  static halyn_core::Result<AgentManifest, BundleError> from_toml_str(std::string_view text);
  // The fixed layout: sections in field order, plain keys before sub-tables,
  // empty tables with their header, a table of sub-tables only without one,
  // arrays of two or more elements one per line with a trailing comma, no
  // comments. A value with no TOML form (`backoff_secs` above the signed
  // 64-bit range, text that is not UTF-8) is `toml`.
  static halyn_core::Result<std::string, BundleError> to_toml_string(const AgentManifest& manifest);

  friend bool operator==(const AgentManifest&, const AgentManifest&) = default;
};

inline bool operator==(const TransportSpec& a, const TransportSpec& b) {
  return static_cast<const TransportSpec::variant&>(a) == static_cast<const TransportSpec::variant&>(b);
}

// ---------------------------------------------------------------------------
// Declarations for the json codec.

inline const auto& json_record(std::type_identity<AgentIdentity>) {
  using halyn_core::json::field;
  static const halyn_core::json::Record<AgentIdentity> record(
      "AgentIdentity", {field("id", &AgentIdentity::id), field("name", &AgentIdentity::name),
                        field("namespace", &AgentIdentity::namespace_name), field("version", &AgentIdentity::version),
                        field("description", &AgentIdentity::description),
                        field("license", &AgentIdentity::license), field("homepage", &AgentIdentity::homepage)});
  return record;
}

inline const auto& json_record(std::type_identity<PublisherInfo>) {
  using halyn_core::json::field;
  static const halyn_core::json::Record<PublisherInfo> record(
      "PublisherInfo", {field("key_id", &PublisherInfo::key_id), field("signature", &PublisherInfo::signature)});
  return record;
}

inline const auto& json_record(std::type_identity<RuntimeRequirements>) {
  using halyn_core::json::field;
  static const halyn_core::json::Record<RuntimeRequirements> record(
      "RuntimeRequirements",
      {field("halyn_min_version", &RuntimeRequirements::halyn_min_version),
       field("bundle_format_version", &RuntimeRequirements::bundle_format_version).or_default()});
  return record;
}

inline const auto& json_record(std::type_identity<LifecyclePolicy>) {
  using halyn_core::json::field;
  static const halyn_core::json::Record<LifecyclePolicy> record(
      "LifecyclePolicy",
      {field("stateful", &LifecyclePolicy::stateful).or_default(),
       field("persistence", &LifecyclePolicy::persistence),
       field("default_inference_complexity", &LifecyclePolicy::default_inference_complexity)});
  return record;
}

inline const auto& json_record(std::type_identity<PureData>) {
  static const halyn_core::json::Record<PureData> record("variant TransportSpec::PureData", {});
  return record;
}

inline const auto& json_record(std::type_identity<ExternalProcessTransport>) {
  using halyn_core::json::field;
  using T = ExternalProcessTransport;
  static const halyn_core::json::Record<T> record(
      "variant TransportSpec::ExternalProcess",
      {field("work_context", &T::work_context), field("command", &T::command),
       field("interpreter", &T::interpreter), field("sha256", &T::sha256), field("binary_url", &T::binary_url),
       field("health_url", &T::health_url), field("args", &T::args).or_default(), field("cwd", &T::cwd),
       field("env", &T::env).or_default(), field("restart", &T::restart).or_default(),
       field("max_restarts", &T::max_restarts).or_default(), field("backoff_secs", &T::backoff_secs).or_default(),
       field("auto_start", &T::auto_start).or_default(), field("token", &T::token).or_default(),
       field("method_allowlist", &T::method_allowlist),
       field("capabilities", &T::capabilities).or_default().omit_when_empty()});
  return record;
}

inline const auto& json_tagged(std::type_identity<TransportSpec>) {
  using namespace halyn_core::json;
  static const Tagged<TransportSpec> tagged(
      "TransportSpec", "kind",
      {alternative<PureData>("pure_data"), alternative<ExternalProcessTransport>("external_process")});
  return tagged;
}

inline const auto& json_record(std::type_identity<CapabilityDeclarations>) {
  using halyn_core::json::field;
  static const halyn_core::json::Record<CapabilityDeclarations> record(
      "CapabilityDeclarations", {field("required", &CapabilityDeclarations::required),
                                 field("optional", &CapabilityDeclarations::optional),
                                 field("denied", &CapabilityDeclarations::denied)});
  return record;
}

inline const auto& json_record(std::type_identity<AgentManifest>) {
  using halyn_core::json::field;
  static const halyn_core::json::Record<AgentManifest> record(
      "AgentManifest",
      {field("agent", &AgentManifest::agent), field("publisher", &AgentManifest::publisher),
       field("runtime", &AgentManifest::runtime), field("lifecycle", &AgentManifest::lifecycle),
       field("transport", &AgentManifest::transport), field("capabilities", &AgentManifest::capabilities)});
  return record;
}

}  // namespace halyn_bundle
