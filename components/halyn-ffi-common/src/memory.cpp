#include "halyn/ffi_common/memory.hpp"

namespace halyn_ffi_common::memory {

namespace proxy = halyn_daemon_client::proxy;

BridgeOutcome<std::uint64_t> add_fact(Client client, halyn_daemon_client::FactSubmission fact) {
  return bridged(proxy::memory_add_fact(std::move(client), std::move(fact)));
}

BridgeOutcome<std::uint64_t> fact_count(Client client) { return bridged(proxy::memory_fact_count(std::move(client))); }

BridgeOutcome<std::uint64_t> load(Client client, std::string path) {
  return bridged(proxy::memory_load(std::move(client), std::move(path)));
}

BridgeOutcome<std::uint64_t> persist(Client client, std::string path) {
  return bridged(proxy::memory_persist(std::move(client), std::move(path)));
}

BridgeOutcome<std::string> build_context(Client client, std::string query) {
  return bridged(proxy::memory_build_context(std::move(client), std::move(query)));
}

BridgeOutcome<std::string> build_context_fast(Client client, std::string query,
                                              std::optional<std::uint32_t> model_context_window) {
  return bridged(proxy::memory_build_context_fast(std::move(client), std::move(query), model_context_window));
}

BridgeOutcome<Json> set_utility_retrieval(Client client, double utility_weight,
                                          std::optional<double> utility_exploration) {
  return bridged(proxy::memory_utility_set(std::move(client), utility_weight, utility_exploration));
}

}  // namespace halyn_ffi_common::memory
