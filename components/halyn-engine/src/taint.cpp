#include "halyn/engine/taint.hpp"

#include <algorithm>

namespace halyn_engine::taint {

boost::asio::awaitable<void> TaintLedger::record_result(std::optional<std::string> tenant, halyn_ir::Action action,
                                                        std::vector<std::string> written_keys) {
  bool tainted = action.tool && untrusted_tools_.contains(*action.tool);
  auto reads = halyn_ir::effective_read_set(action);
  auto scopes = co_await tainted_keys_.write();
  auto& keys = (*scopes)[std::move(tenant)];
  tainted = tainted || std::ranges::any_of(reads, [&](const std::string& key) { return keys.contains(key); });
  for (auto& key : written_keys) {
    if (tainted) {
      keys.insert(std::move(key));
    } else {
      keys.erase(key);
    }
  }
}

boost::asio::awaitable<KeySet> TaintLedger::tainted_keys(std::optional<std::string> tenant) {
  auto scopes = co_await tainted_keys_.read();
  auto it = scopes->find(tenant);
  co_return it == scopes->end() ? KeySet{} : it->second;
}

}  // namespace halyn_engine::taint
