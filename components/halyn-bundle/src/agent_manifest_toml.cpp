// The manifest's TOML form: read through the document reader with the places
// of its members, written in the manifest's own fixed layout.
#include <limits>

#include <fmt/format.h>

#include "halyn/bundle/agent_manifest.hpp"
#include "halyn/core/toml.hpp"

namespace halyn_bundle {
namespace {

using halyn_core::Result;
using halyn_core::toml::TomlErrc;
using halyn_core::toml::TomlError;
using Status = Result<void, TomlError>;

// Lays out one document: sections as `[a.b]` headers separated by a blank
// line, `key = value` lines inside them.
class ManifestLayout {
 public:
  void header(std::string_view path) {
    if (!out_.empty()) out_.push_back('\n');
    out_ += '[';
    out_ += path;
    out_ += "]\n";
    path_ = path;
  }

  Status string(std::string_view key, std::string_view value) {
    HALYN_TRY(begin(key));
    HALYN_TRY(halyn_core::toml::append_string(out_, value, member(key)));
    out_.push_back('\n');
    return {};
  }
  Status optional_string(std::string_view key, const std::optional<std::string>& value) {
    return value ? string(key, *value) : Status{};
  }
  Status boolean(std::string_view key, bool value) {
    HALYN_TRY(begin(key));
    out_ += value ? "true\n" : "false\n";
    return {};
  }
  Status integer(std::string_view key, std::uint64_t value) {
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected(
          halyn_core::make_error(TomlErrc::no_toml_form, fmt::format("integer {}", value), member(key)));
    }
    HALYN_TRY(begin(key));
    out_ += fmt::format("{}\n", value);
    return {};
  }
  // No element or one on the key's line; more one per line, each with a
  // comma, the closing bracket on a line of its own.
  Status strings(std::string_view key, const std::vector<std::string>& values) {
    HALYN_TRY(begin(key));
    const std::string where = member(key);
    if (values.size() < 2) {
      out_ += '[';
      for (const std::string& value : values) HALYN_TRY(halyn_core::toml::append_string(out_, value, where));
      out_ += "]\n";
      return {};
    }
    out_ += "[\n";
    for (const std::string& value : values) {
      out_ += "    ";
      HALYN_TRY(halyn_core::toml::append_string(out_, value, where));
      out_ += ",\n";
    }
    out_ += "]\n";
    return {};
  }

  std::string take() { return std::move(out_); }

 private:
  Status begin(std::string_view key) {
    HALYN_TRY(halyn_core::toml::append_key(out_, key, member(key)));
    out_ += " = ";
    return {};
  }
  std::string member(std::string_view key) const { return fmt::format("{}.{}", path_, key); }

  std::string out_;
  std::string path_;
};

Status write_transport(ManifestLayout& layout, const TransportSpec& transport) {
  layout.header("transport");
  if (std::holds_alternative<PureData>(transport)) return layout.string("kind", "pure_data");
  const auto& process = std::get<ExternalProcessTransport>(transport);
  HALYN_TRY(layout.string("kind", "external_process"));
  HALYN_TRY(layout.optional_string("command", process.command));
  HALYN_TRY(layout.optional_string("interpreter", process.interpreter));
  HALYN_TRY(layout.optional_string("sha256", process.sha256));
  HALYN_TRY(layout.optional_string("binary_url", process.binary_url));
  HALYN_TRY(layout.optional_string("health_url", process.health_url));
  HALYN_TRY(layout.strings("args", process.args));
  HALYN_TRY(layout.optional_string("cwd", process.cwd));
  HALYN_TRY(layout.string("restart", halyn_core::json::enum_text(process.restart)));
  HALYN_TRY(layout.integer("max_restarts", process.max_restarts));
  HALYN_TRY(layout.integer("backoff_secs", process.backoff_secs));
  HALYN_TRY(layout.boolean("auto_start", process.auto_start));
  HALYN_TRY(layout.string("token", process.token));
  if (process.method_allowlist) HALYN_TRY(layout.strings("method_allowlist", *process.method_allowlist));
  if (!process.capabilities.empty()) HALYN_TRY(layout.strings("capabilities", process.capabilities));
  if (process.work_context) {
    layout.header("transport.work_context");
    HALYN_TRY(layout.string("api_base", process.work_context->api_base));
    HALYN_TRY(layout.string("account_id", process.work_context->account_id));
    HALYN_TRY(layout.optional_string("organization_id", process.work_context->organization_id));
  }
  layout.header("transport.env");
  for (const auto& [name, value] : process.env) HALYN_TRY(layout.string(name, value));
  return {};
}

Status write_capabilities(ManifestLayout& layout, const CapabilityDeclarations& capabilities) {
  const std::pair<std::string_view, const std::optional<CapabilityMap>*> maps[] = {
      {"capabilities.required", &capabilities.required},
      {"capabilities.optional", &capabilities.optional},
      {"capabilities.denied", &capabilities.denied}};
  bool any = false;
  for (const auto& [path, map] : maps) {
    if (!*map) continue;
    any = true;
    layout.header(path);
    for (const auto& [group, names] : **map) HALYN_TRY(layout.strings(group, names));
  }
  // A section with none of its maps is still written, as an empty table.
  if (!any) layout.header("capabilities");
  return {};
}

Result<std::string, TomlError> write_manifest(const AgentManifest& manifest) {
  ManifestLayout layout;
  layout.header("agent");
  const AgentIdentity& agent = manifest.agent;
  HALYN_TRY(layout.string("id", agent.id));
  HALYN_TRY(layout.string("name", agent.name));
  HALYN_TRY(layout.optional_string("namespace", agent.namespace_name));
  HALYN_TRY(layout.optional_string("version", agent.version));
  HALYN_TRY(layout.optional_string("description", agent.description));
  HALYN_TRY(layout.optional_string("license", agent.license));
  HALYN_TRY(layout.optional_string("homepage", agent.homepage));
  if (manifest.publisher) {
    layout.header("publisher");
    HALYN_TRY(layout.optional_string("key_id", manifest.publisher->key_id));
    HALYN_TRY(layout.optional_string("signature", manifest.publisher->signature));
  }
  if (manifest.runtime) {
    layout.header("runtime");
    HALYN_TRY(layout.optional_string("halyn_min_version", manifest.runtime->halyn_min_version));
    HALYN_TRY(layout.integer("bundle_format_version", manifest.runtime->bundle_format_version));
  }
  if (manifest.lifecycle) {
    layout.header("lifecycle");
    HALYN_TRY(layout.boolean("stateful", manifest.lifecycle->stateful));
    HALYN_TRY(layout.optional_string("persistence", manifest.lifecycle->persistence));
    HALYN_TRY(layout.optional_string("default_inference_complexity",
                                     manifest.lifecycle->default_inference_complexity));
  }
  HALYN_TRY(write_transport(layout, manifest.transport));
  if (manifest.capabilities) HALYN_TRY(write_capabilities(layout, *manifest.capabilities));
  return layout.take();
}

}  // namespace

Result<AgentManifest, BundleError> AgentManifest::from_toml_str(std::string_view text) {
  auto manifest = halyn_core::toml::read_record<AgentManifest>(text);
  if (!manifest) return halyn_core::fail(BundleErrc::toml, manifest.error().message);
  return std::move(*manifest);
}

Result<std::string, BundleError> AgentManifest::to_toml_string(const AgentManifest& manifest) {
  auto text = write_manifest(manifest);
  if (!text) return halyn_core::fail(BundleErrc::toml, text.error().message);
  return std::move(*text);
}

}  // namespace halyn_bundle
