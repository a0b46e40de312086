#include "halyn/registry/install.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "halyn/core/text.hpp"
#include "semver.hpp"

namespace halyn_registry::install {
namespace {

using managed_agents::SupervisorErrc;
using managed_agents::SupervisorError;

bool provides(const HostCapabilities& host, const std::string& group, const std::string& name) {
  const auto it = host.capabilities.find(group);
  return it != host.capabilities.end() && std::find(it->second.begin(), it->second.end(), name) != it->second.end();
}

halyn_core::Result<void, SupervisorError> check_version(std::string_view id, const std::string& minimum,
                                                        const HostCapabilities& host) {
  using halyn_core::fail;
  // A plain version is a minimum; anything else is a requirement as written.
  std::string requirement_text = minimum;
  if (const auto plain = semver::parse_version(halyn_core::trim_whitespace(minimum))) requirement_text = ">=" + plain->text();
  const auto requirement = semver::parse_requirement(requirement_text);
  if (!requirement) {
    return fail(SupervisorErrc::invalid,
                fmt::format("agent `{}` has invalid halyn_min_version `{}`: {}", id, minimum, requirement.error()));
  }
  const auto host_version = semver::parse_version(host.halyn_version);
  if (!host_version) {
    return fail(SupervisorErrc::invalid, fmt::format("host halyn_version `{}` is not valid semver: {}",
                                                     host.halyn_version, host_version.error()));
  }
  if (!requirement->matches(*host_version)) {
    return fail(SupervisorErrc::invalid, fmt::format("agent `{}` requires halyn `{}` but host runtime is `{}`", id,
                                                     minimum, host.halyn_version));
  }
  return {};
}

}  // namespace

HostCapabilities HostCapabilities::daemon_default(std::string_view version) {
  return HostCapabilities{
      .halyn_version = std::string(version),
      .capabilities = {
          {"a2a", {"message_send", "task_subscribe"}},
          {"a2ui",
           {"render_report.subscribe", "render_report.emit", "patch_components.emit", "surface_subscribe"}},
          {"inference", {"text-generation", "embedding", "classification", "tool-use"}},
          {"storage", {"persistent-kv", "persistent-journal", "persistent-graph", "temporary"}},
      }};
}

halyn_core::Result<InstallCheckReport, SupervisorError> install_check(const halyn_bundle::AgentManifest& manifest,
                                                                      const HostCapabilities& host) {
  const std::string& id = manifest.agent.id;
  if (manifest.runtime && manifest.runtime->halyn_min_version) {
    HALYN_TRY(check_version(id, *manifest.runtime->halyn_min_version, host));
  }
  InstallCheckReport report;
  if (!manifest.capabilities) return report;
  // std::map keeps the groups in ascending byte order.
  if (const auto& required = manifest.capabilities->required) {
    for (const auto& [group, names] : *required) {
      for (const std::string& name : names) {
        if (!provides(host, group, name)) {
          return halyn_core::fail(SupervisorErrc::invalid,
                                  fmt::format("agent `{}` requires `{}.{}` but host does not provide it", id, group,
                                              name));
        }
      }
    }
  }
  if (const auto& optional = manifest.capabilities->optional) {
    for (const auto& [group, names] : *optional) {
      for (const std::string& name : names) {
        if (!provides(host, group, name)) report.missing_optional.emplace_back(group, name);
      }
    }
  }
  return report;
}

}  // namespace halyn_registry::install
