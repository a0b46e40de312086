// The check of an agent manifest against what a host offers, before the
// manifest is installed: the runtime version it asks for, then the
// capabilities it requires, then those it can use.
//
// `runtime.halyn_min_version` is a version requirement (Cargo-style: "*",
// comparators with =, >, >=, <, <=, ~, ^ or none for ^, partial versions and
// wildcards, joined by commas); a plain semantic version V stands for ">=V".
// A host on a pre-release satisfies a requirement only when some comparator
// names its major.minor.patch with a pre-release of its own, so a nightly
// host passes no plain minimum. Capabilities are group.name pairs compared
// byte for byte; groups are taken in ascending byte order.
//
// Thread-safety: pure functions.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "halyn/bundle/agent_manifest.hpp"
#include "halyn/core/error.hpp"
#include "halyn/registry/managed_agents/supervisor_error.hpp"

namespace halyn_registry::install {

struct HostCapabilities {
  // A semantic version whenever a manifest states a minimum version.
  std::string halyn_version;
  // Group -> the capability names the host provides in it.
  std::map<std::string, std::vector<std::string>> capabilities;

  // The standard host's capabilities with `version` as its version text
  // (not looked at here).
  static HostCapabilities daemon_default(std::string_view version);
};

struct InstallCheckReport {
  // (group, name) of each optional capability the host lacks, in check
  // order; repeats in the manifest repeat here.
  std::vector<std::pair<std::string, std::string>> missing_optional;
};

// Fails with `invalid` and the first rule broken: the minimum version is no
// valid requirement, the host version is no semantic version (only asked
// when a minimum is stated), the host does not satisfy the requirement, or
// a required capability is missing. Missing optional ones are reported.
halyn_core::Result<InstallCheckReport, managed_agents::SupervisorError> install_check(
    const halyn_bundle::AgentManifest& manifest, const HostCapabilities& host);

}  // namespace halyn_registry::install
