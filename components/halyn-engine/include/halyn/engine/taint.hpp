// Which state keys hold data derived from an untrusted tool's result.
//
// The ledger is told, after every successful action that wrote state, which
// keys the action wrote. The written keys become tainted when the action ran
// an untrusted tool or read a key that is tainted for the same tenant, and
// clean otherwise: they now hold data derived only from trusted inputs.
// Taint is kept per tenant scope (a tenant id, or none for calls without a
// tenant); one tenant's taint never reaches another tenant's reads.
//
// Thread-safety: any number of tasks may use one ledger at once; records of
// one ledger are applied one at a time, in the order they are made.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/async_rw_lock.hpp"
#include "halyn/ir/action.hpp"

namespace halyn_engine::taint {

using KeySet = std::set<std::string, std::less<>>;

class TaintLedger {
 public:
  explicit TaintLedger(KeySet untrusted_tools = {}) : untrusted_tools_(std::move(untrusted_tools)) {}

  const KeySet& untrusted_tools() const { return untrusted_tools_; }

  // Taints or clears `written_keys` for the tenant scope, as described above.
  boost::asio::awaitable<void> record_result(std::optional<std::string> tenant, halyn_ir::Action action,
                                             std::vector<std::string> written_keys);
  // The keys tainted for the tenant scope now.
  boost::asio::awaitable<KeySet> tainted_keys(std::optional<std::string> tenant);

 private:
  KeySet untrusted_tools_;
  halyn_core::AsyncRwLocked<std::map<std::optional<std::string>, KeySet>> tainted_keys_;
};

}  // namespace halyn_engine::taint
