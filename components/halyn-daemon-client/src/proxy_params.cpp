#include "halyn/daemon_client/proxy_params.hpp"

#include <cmath>

#include "halyn/core/json_codec.hpp"

namespace halyn_daemon_client {
namespace {

// Replies are shown whole in the error; text that is not UTF-8 must not throw.
std::string compact(const halyn_core::json::Json& value) {
  return value.dump(-1, ' ', false, halyn_core::json::Json::error_handler_t::replace);
}

halyn_core::json::Json finite_or_null(double value) {
  return std::isfinite(value) ? halyn_core::json::Json(value) : halyn_core::json::Json(nullptr);
}

}  // namespace

halyn_core::json::Json state_params(halyn_core::json::Json params, const std::optional<std::string>& tenant) {
  if (tenant && !tenant->empty() && params.is_object()) params["tenant_id"] = *tenant;
  return params;
}

halyn_core::json::Json utility_set_params(double utility_weight, std::optional<double> utility_exploration) {
  halyn_core::json::Json params = halyn_core::json::Json::object();
  params["utility_weight"] = finite_or_null(utility_weight);
  if (utility_exploration) params["utility_exploration"] = finite_or_null(*utility_exploration);
  return params;
}

halyn_core::Result<std::string, ProxyError> granted_tier_from(std::string_view method,
                                                              const halyn_core::json::Json& reply) {
  if (reply.is_object()) {
    auto tier = reply.find("granted_tier");
    if (tier != reply.end() && tier->is_string()) return tier->get<std::string>();
  }
  return halyn_core::fail(ProxyErrc::granted_tier_missing, method, compact(reply));
}

halyn_core::Result<bool, ProxyError> decode_skill_import_receipt(const halyn_core::json::Json& reply) {
  const halyn_core::json::Json* imported = nullptr;
  if (reply.is_object()) {
    auto found = reply.find("imported");
    if (found != reply.end() && found->is_boolean()) imported = &*found;
  }
  if (imported == nullptr) return halyn_core::fail(ProxyErrc::imported_missing, compact(reply));
  if (!imported->get<bool>()) {
    auto pending = reply.find("pending_approval");
    if (pending != reply.end() && !pending->is_null()) {
      return halyn_core::fail(ProxyErrc::import_awaits_approval, compact(reply));
    }
  }
  return imported->get<bool>();
}

std::optional<std::uint64_t> unsigned_integer(const halyn_core::json::Json& value) {
  // The reader keeps integer literals apart from floats and holds -0 and
  // integers beyond 64 bits as floats, so the integer kinds are exactly the
  // literals accepted here.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

halyn_core::Result<std::uint64_t, ProxyError> unsigned_integer_from(ProxyErrc kind,
                                                                    const halyn_core::json::Json& reply) {
  if (auto count = unsigned_integer(reply)) return *count;
  return halyn_core::fail(kind, compact(reply));
}

std::string text_or_empty(const halyn_core::json::Json& reply) {
  return reply.is_string() ? reply.get<std::string>() : std::string();
}

halyn_core::Result<std::vector<std::string>, ProxyError> state_keys_from(const halyn_core::json::Json& reply) {
  auto keys = halyn_core::json::read_value<std::vector<std::string>>(reply);
  if (!keys) return halyn_core::fail(ProxyErrc::state_keys_unreadable, keys.error().message);
  return std::move(*keys);
}

}  // namespace halyn_daemon_client
