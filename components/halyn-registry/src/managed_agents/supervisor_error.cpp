#include "halyn/registry/managed_agents/supervisor_error.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "halyn/core/clock.hpp"
#include "halyn/core/text.hpp"
#include "halyn/registry/managed_agents/records.hpp"

namespace halyn_registry::managed_agents {

SupervisorError wrap_error(std::type_identity<SupervisorErrc>, const halyn_core::FsError& e) {
  return halyn_core::make_error(SupervisorErrc::io, e.message).keep_cause(e);
}

SupervisorError invalid_id(std::string_view id) {
  return halyn_core::make_error(SupervisorErrc::invalid_id, halyn_core::debug_quoted(id));
}

SupervisorError invalid_command(std::string_view command, std::string_view reason) {
  return halyn_core::make_error(SupervisorErrc::invalid_command, reason, command);
}

SupervisorError invalid_method_allowlist(std::span<const std::string> rejected) {
  return halyn_core::make_error(SupervisorErrc::invalid_method_allowlist, fmt::join(rejected, ", "));
}

SupervisorError timed_out(std::string_view id, std::chrono::nanoseconds timeout, AgentStatus last) {
  return halyn_core::make_error(SupervisorErrc::timeout, halyn_core::duration_text(timeout), id,
                                status_display_name(last));
}

}  // namespace halyn_registry::managed_agents
