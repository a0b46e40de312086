#include "halyn/daemon_client/proxy_memory.hpp"

#include <cmath>

#include "halyn/daemon_client/proxy_params.hpp"

namespace halyn_daemon_client {
namespace {

auto count_as(ProxyErrc kind) {
  return [kind](const Json& reply) { return unsigned_integer_from(kind, reply); };
}

halyn_core::Result<std::string, ProxyError> context_text(const Json& reply) { return text_or_empty(reply); }

Json path_params(std::string path) { return Json{{"path", std::move(path)}}; }

}  // namespace

Json add_fact_params(FactSubmission fact) {
  Json params = Json::object();
  params["subject"] = std::move(fact.subject);
  params["body"] = std::move(fact.body);
  if (fact.kind) params["kind"] = std::move(*fact.kind);
  if (fact.confidence) params["confidence"] = std::isfinite(*fact.confidence) ? Json(*fact.confidence) : Json();
  if (fact.fact_id) params["fact_id"] = std::move(*fact.fact_id);
  if (fact.tags) params["tags"] = std::move(*fact.tags);
  if (fact.source) params["source"] = std::move(*fact.source);
  return params;
}

namespace proxy {

Outcome<std::uint64_t> memory_add_fact(Client client, FactSubmission fact) {
  return decoded(std::move(client), "memory.add_fact", add_fact_params(std::move(fact)),
                 count_as(ProxyErrc::fact_id_not_u64));
}

Outcome<std::uint64_t> memory_fact_count(Client client) {
  return decoded(std::move(client), "memory.fact_count", Json(), count_as(ProxyErrc::fact_count_not_u64));
}

Outcome<std::uint64_t> memory_load(Client client, std::string path) {
  return decoded(std::move(client), "memory.load", path_params(std::move(path)),
                 count_as(ProxyErrc::load_not_numeric));
}

Outcome<std::uint64_t> memory_persist(Client client, std::string path) {
  return decoded(std::move(client), "memory.persist", path_params(std::move(path)),
                 count_as(ProxyErrc::persist_not_numeric));
}

Outcome<std::string> memory_build_context(Client client, std::string query) {
  return decoded(std::move(client), "memory.build_context", Json{{"query", std::move(query)}}, context_text);
}

Outcome<std::string> memory_build_context_fast(Client client, std::string query,
                                               std::optional<std::uint32_t> model_context_window) {
  Json params{{"query", std::move(query)}};
  if (model_context_window) params["model_context_window"] = *model_context_window;
  return decoded(std::move(client), "memory.build_context_fast", std::move(params), context_text);
}

Outcome<Json> memory_utility_set(Client client, double utility_weight, std::optional<double> utility_exploration) {
  return whole(std::move(client), "memory.utility_set", utility_set_params(utility_weight, utility_exploration));
}

}  // namespace proxy
}  // namespace halyn_daemon_client
