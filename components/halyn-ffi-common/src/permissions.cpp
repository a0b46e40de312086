#include "halyn/ffi_common/permissions.hpp"

#include <fmt/format.h>

#include "halyn/daemon_client/proxy_tools.hpp"
#include "halyn/ffi_common/method_table.hpp"
#include "halyn/integrations/calendar/backend.hpp"

namespace halyn_ffi_common::permissions {

namespace proxy = halyn_daemon_client::proxy;

BridgeOutcome<std::string> get_tier(Client client) { return bridged(proxy::permission_get_tier(std::move(client))); }

BridgeOutcome<std::string> set_tier(Client client, std::string tier) {
  return bridged(proxy::permission_set_tier(std::move(client), std::move(tier)));
}

BridgeOutcome<Json> list_grants(Client client, JsonArgument params) {
  return daemon_call_host_management(std::move(client), "agent_permissions.list_grants", std::move(params));
}

BridgeOutcome<Json> revoke_grant(Client client, JsonArgument params) {
  return daemon_call_host_management(std::move(client), "agent_permissions.revoke_grant", std::move(params));
}

namespace {

namespace hp = halyn_permissions;

BridgeError failure(std::string text) { return BridgeError(BridgeErrc::runtime_error, std::move(text)); }

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json status_object(std::string_view domain, std::string_view status, const std::optional<std::string>& target) {
  Json object = Json::object();
  object["domain"] = std::string(domain);
  object["status"] = std::string(status);
  object["target_bundle_id"] = optional_text(target);
  return object;
}

hp::Context context_for(const std::optional<std::string>& target) { return hp::Context{.target_bundle_id = target}; }

// `status` and `request`: the checks' answer for every domain but, when
// `ask_calendar`, calendar.
BridgeResult<Json> status_of(std::string_view name, std::optional<std::string> target, bool ask_calendar) {
  auto domain = parse_domain(name);
  if (!domain) return std::unexpected(failure(domain.error().to_json_text()));
  if (ask_calendar && *domain == hp::Domain::calendar) {
    return status_object(name, halyn_integrations::calendar::authorization_status(), target);
  }
  auto status = hp::status_with(*domain, context_for(target));
  if (!status) return std::unexpected(failure(err_json(status.error())));
  return status_object(name, hp::status_name(*status), target);
}

}  // namespace

halyn_core::Result<hp::Domain, halyn_core::ErrorObject> parse_domain(std::string_view name) {
  if (auto domain = hp::domain_from_name(name)) return *domain;
  return std::unexpected(halyn_core::ErrorObject{.code = "invalid_domain",
                                                 .message = fmt::format("unknown permission domain: {}", name)});
}

std::string err_json(const hp::PermissionError& error) {
  return halyn_core::ErrorObject{.code = std::string(hp::error_code(error.kind)), .message = error.message}
      .to_json_text();
}

BridgeResult<Json> status(std::string_view domain, std::optional<std::string> target_bundle_id) {
  return status_of(domain, std::move(target_bundle_id), /*ask_calendar=*/true);
}

BridgeResult<Json> request(std::string_view domain, std::optional<std::string> target_bundle_id) {
  return status_of(domain, std::move(target_bundle_id), /*ask_calendar=*/false);
}

BridgeResult<Json> explain(std::string_view name, std::optional<std::string> target_bundle_id) {
  auto domain = parse_domain(name);
  if (!domain) return std::unexpected(failure(domain.error().to_json_text()));
  auto explanation = hp::explain_with(*domain, context_for(target_bundle_id));
  if (!explanation) return std::unexpected(failure(err_json(explanation.error())));
  Json object = status_object(name, hp::status_name(explanation->status), target_bundle_id);
  object["message"] = explanation->message;
  object["fix"] = optional_text(explanation->remediation);
  return object;
}

BridgeResult<Json> domains() {
  Json names = Json::array();
  for (hp::Domain domain : hp::domains()) names.push_back(std::string(hp::domain_name(domain)));
  Json object = Json::object();
  object["domains"] = std::move(names);
  return object;
}

}  // namespace halyn_ffi_common::permissions
