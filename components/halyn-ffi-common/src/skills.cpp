#include "halyn/ffi_common/skills.hpp"

#include <cmath>

#include "halyn/core/json_codec.hpp"
#include "halyn/daemon_client/proxy_params.hpp"

namespace halyn_ffi_common::skills {
namespace {

namespace json = halyn_core::json;

Json one_member(std::string_view name, std::string value) {
  Json params = Json::object();
  params[std::string(name)] = std::move(value);
  return params;
}

BridgeResult<std::uint64_t> ingested_member(const Json& reply, SkillReplyErrc shape_error) {
  const auto found = reply.is_object() ? reply.find("ingested") : reply.end();
  if (found != reply.end()) {
    if (auto count = halyn_daemon_client::unsigned_integer(*found)) return *count;
  }
  return halyn_core::fail(shape_error, json::write(reply));
}

BridgeOutcome<std::uint64_t> ingest_skills(Client client, std::string method, JsonArgument skills,
                                           std::optional<std::string> tenant, SkillReplyErrc shape_error) {
  HALYN_CO_TRY(skills);
  Json params = Json::object();
  params["skills"] = std::move(*skills);
  if (tenant) params["tenant"] = std::move(*tenant);
  HALYN_CO_ASSIGN_OR_RETURN(Json reply, co_await send(std::move(client), std::move(method), std::move(params)));
  co_return ingested_member(reply, shape_error);
}

BridgeResult<std::vector<std::string>> domain_names(const Json& reply) {
  auto domains = json::read_value<std::vector<std::string>>(reply);
  if (!domains) return halyn_core::fail(SkillReplyErrc::domains_unreadable, domains.error().message);
  return std::move(*domains);
}

}  // namespace

BridgeError wrap_error(std::type_identity<BridgeErrc>, const SkillReplyError& e) {
  BridgeError error(BridgeErrc::runtime_error, e.message);
  error.keep_cause(e);
  return error;
}

BridgeOutcome<std::string> find_skill(Client client, SkillQuery query) {
  Json params = Json::object();
  params["persona"] = std::move(query.persona);
  params["url"] = std::move(query.url);
  params["task"] = std::move(query.task);
  if (query.max_results) params["max_results"] = *query.max_results;
  auto reply = co_await send(std::move(client), "skill.find", std::move(params));
  co_return reply ? json::write(*reply) : std::string("null");
}

BridgeOutcome<Json> list_skills(Client client, std::optional<std::string> domain) {
  Json params = nullptr;
  if (domain) params = one_member("domain", std::move(*domain));
  return send(std::move(client), "skills.list", std::move(params));
}

BridgeOutcome<std::uint64_t> ingest_skill(Client client, SkillFields fields) {
  Json params = Json::object();
  params["name"] = std::move(fields.name);
  params["code"] = std::move(fields.code);
  params["platform"] = std::move(fields.platform);
  params["persona"] = std::move(fields.persona);
  params["url_pattern"] = std::move(fields.url_pattern);
  params["task_keywords"] = std::move(fields.task_keywords);
  params["description"] = std::move(fields.description);
  if (fields.supersedes) params["supersedes_skill"] = std::move(*fields.supersedes);
  HALYN_CO_ASSIGN_OR_RETURN(Json reply, co_await send(std::move(client), "skill.ingest", std::move(params)));
  if (auto count = halyn_daemon_client::unsigned_integer(reply)) co_return *count;
  co_return halyn_core::fail(SkillReplyErrc::ingest_not_numeric, json::write(reply));
}

BridgeOutcome<std::optional<std::string>> export_skill(Client client, std::string key) {
  HALYN_CO_ASSIGN_OR_RETURN(Json reply,
                            co_await send(std::move(client), "skill.export", one_member("key", std::move(key))));
  if (reply.is_null()) co_return std::optional<std::string>();
  if (reply.is_string()) co_return std::optional<std::string>(reply.get<std::string>());
  co_return halyn_core::fail(SkillReplyErrc::export_unexpected_shape, json::write(reply));
}

BridgeOutcome<bool> import_skill(Client client, std::string markdown) {
  HALYN_CO_ASSIGN_OR_RETURN(Json reply,
                            co_await send(std::move(client), "skill.import", one_member("markdown", std::move(markdown))));
  auto imported = halyn_daemon_client::decode_skill_import_receipt(reply);
  if (!imported) co_return std::unexpected(BridgeError(imported.error()));
  co_return *imported;
}

BridgeOutcome<std::optional<std::string>> repair_skill(Client client, std::string skill_name) {
  HALYN_CO_ASSIGN_OR_RETURN(
      Json reply, co_await send(std::move(client), "skill.repair", one_member("skill_name", std::move(skill_name))));
  const auto code = reply.is_object() ? reply.find("code") : reply.end();
  if (code == reply.end() || !code->is_string()) co_return std::optional<std::string>();
  co_return std::optional<std::string>(code->get<std::string>());
}

BridgeOutcome<std::uint64_t> ingest_distilled_skills(Client client, JsonArgument skills) {
  return ingest_skills(std::move(client), "skills.ingest_distilled", std::move(skills), std::nullopt,
                       SkillReplyErrc::ingest_distilled_unexpected_shape);
}

BridgeOutcome<std::uint64_t> ingest_provisional_skills(Client client, JsonArgument skills,
                                                       std::optional<std::string> tenant) {
  return ingest_skills(std::move(client), "skills.ingest_provisional", std::move(skills), std::move(tenant),
                       SkillReplyErrc::ingest_provisional_unexpected_shape);
}

BridgeOutcome<std::vector<std::string>> domains_needing_evolution(Client client, std::optional<double> threshold) {
  Json params = Json::object();
  if (threshold) params["threshold"] = std::isfinite(*threshold) ? Json(*threshold) : Json(nullptr);
  auto reply = co_await send(std::move(client), "skills.domains_needing_evolution", std::move(params));
  // A failure, of the call or of the reply, is dropped (see the header).
  if (!reply) co_return std::vector<std::string>();
  co_return domain_names(*reply).value_or(std::vector<std::string>());
}

}  // namespace halyn_ffi_common::skills
