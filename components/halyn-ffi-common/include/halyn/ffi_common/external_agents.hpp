// The bridges of the external coding-agent functions: list the detected
// tools from a process-wide cache, detect them afresh, probe their health
// and run one headless task through one of them
// (halyn/external_agents/runner.hpp). Each answers compact JSON or fails
// with a RuntimeError carrying the display text.
//
// The detection cache is filled by the first listing that finds it empty
// (detecting while it holds the cache's lock, so concurrent first listings
// detect once) and replaced whole by every detection; it is never cleared.
// Health a listing attaches is not kept; health a detection attaches is.
//
// Thread-safety: any number of calls at once on the runtime.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/async_rw_lock.hpp"
#include "halyn/external_agents/runner.hpp"
#include "halyn/external_agents/types.hpp"
#include "halyn/ffi_common/bridge_error.hpp"

namespace halyn_ffi_common {

enum class ExternalAgentsErrc { invalid_options, not_detected };

constexpr std::string_view error_format(ExternalAgentsErrc e) {
  switch (e) {
    case ExternalAgentsErrc::invalid_options: return "invalid options: {}";
    case ExternalAgentsErrc::not_detected: return "no detected external agent with id `{}`";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(ExternalAgentsErrc) {
  return halyn_core::FailureClass::invalid_input;
}

using ExternalAgentsError = halyn_core::Error<ExternalAgentsErrc>;

// Each is a RuntimeError with its display text.
BridgeError wrap_error(std::type_identity<BridgeErrc>, const ExternalAgentsError& e);
BridgeError wrap_error(std::type_identity<BridgeErrc>, const halyn_external_agents::InvokeError& e);
BridgeError wrap_error(std::type_identity<BridgeErrc>, const halyn_external_agents::AgentsError& e);

}  // namespace halyn_ffi_common

namespace halyn_ffi_common::external_agents {

using DetectedAgents = halyn_core::AsyncLocked<std::optional<std::vector<halyn_external_agents::ExternalAgentSpec>>>;

// The process-wide detection cache, created on first use.
DetectedAgents& cache();

// Copies of the specs, in order.
std::vector<halyn_external_agents::ExternalAgentSpec> detection_copy(
    const std::vector<halyn_external_agents::ExternalAgentSpec>& specs);

// The cached specs (detected into an empty cache first); with health, each
// spec gets its record of an unforced check, not kept in the cache.
BridgeOutcome<std::string> list_external(bool include_health);
// Detects afresh, with health forced on the executable specs when asked,
// and replaces the cache with the result.
BridgeOutcome<std::string> detect_external(bool include_health);
// Detects afresh: every record of `check_all`, or the one of `id` (a
// not-executable spec's own record as it is, else a check that may reuse a
// record under 30 seconds old unless forced).
BridgeOutcome<std::string> health_external(std::optional<std::string> id, bool force);
// One task under the public time-out policy; a result the agent marked as
// failed is returned, not raised.
BridgeOutcome<std::string> invoke_external(std::string id, std::string task, std::optional<std::string> options_json);

}  // namespace halyn_ffi_common::external_agents
