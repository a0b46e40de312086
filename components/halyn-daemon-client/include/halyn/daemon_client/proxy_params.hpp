// Request params and reply decoders shared by several daemon proxies; the
// decoders fail with the proxy frame's texts (proxy_frame.hpp).
//
// Pure functions of their arguments; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/json.hpp"
#include "halyn/daemon_client/proxy_frame.hpp"

namespace halyn_daemon_client {

// Params of the "state.*" proxies: `params` with "tenant_id" set to `tenant`
// (replacing any earlier one) when a non-empty tenant is given.
halyn_core::json::Json state_params(halyn_core::json::Json params, const std::optional<std::string>& tenant);

// {"utility_weight": weight} plus "utility_exploration" when given; a value
// that is not finite is written as null.
halyn_core::json::Json utility_set_params(double utility_weight, std::optional<double> utility_exploration);

// The text member "granted_tier" of a "permission.*_tier" reply.
halyn_core::Result<std::string, ProxyError> granted_tier_from(std::string_view method,
                                                              const halyn_core::json::Json& reply);

// The boolean "imported" of a "skill.import" reply; a refused import that is
// still pending the original receiver's approval is an error.
halyn_core::Result<bool, ProxyError> decode_skill_import_receipt(const halyn_core::json::Json& reply);

// An id or a count: a non-negative JSON integer literal up to 2^64 - 1,
// whole; none for anything else (7.0, 1e2, -0, -1, "7").
std::optional<std::uint64_t> unsigned_integer(const halyn_core::json::Json& value);

// The same as a reply: anything else is refused with `kind`, filled with the
// reply as compact JSON.
halyn_core::Result<std::uint64_t, ProxyError> unsigned_integer_from(ProxyErrc kind,
                                                                    const halyn_core::json::Json& reply);

// The content of a JSON-string reply; "" for any other reply.
std::string text_or_empty(const halyn_core::json::Json& reply);

// A "state.keys" reply: an array of strings, in its order.
halyn_core::Result<std::vector<std::string>, ProxyError> state_keys_from(const halyn_core::json::Json& reply);

}  // namespace halyn_daemon_client
