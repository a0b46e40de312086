// How long a daemon call waits in silence for its reply.
//
// The limit is an idle limit: the call gives up when the daemon has said
// nothing about it for that long (an "infer.progress" notification naming the
// call restarts it). It is decided per call from the method and its params.
// Pure computation apart from reading HALYN_DAEMON_TIMEOUT and
// HALYN_EXECUTE_TIMEOUT afresh at each call.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "halyn/core/json.hpp"

namespace halyn_proto {

// Limits beyond the range of this type (about 292 years) are held at its maximum.
using ReadTimeout = std::chrono::nanoseconds;

// The default limit: HALYN_DAEMON_TIMEOUT seconds when it holds an optional
// "+" and ASCII digits (blanks around them allowed) fitting 64 bits, else 30 s.
ReadTimeout read_timeout();

// The limit of one call; none means wait without limit. A "proposal.submit"
// whose HALYN_EXECUTE_TIMEOUT ceiling is below its derived budget logs a WARN
// event at each call and still uses the ceiling.
std::optional<ReadTimeout> client_read_timeout_for(std::string_view method, const halyn_core::json::Json& params);

// Seconds a submitted proposal may need: the sum over its actions of
// timeout × attempts, rounded up to seconds, plus 30; 0 without actions.
std::uint64_t derive_proposal_budget_secs(const halyn_core::json::Json& params);

// Total UTF-8 byte length of every text in `value` (member names excluded).
std::uint64_t json_string_bytes(const halyn_core::json::Json& value);

// Parses the number syntax of the two variables: trimmed, optional single
// "+", one or more ASCII digits, fitting 64 bits.
std::optional<std::uint64_t> parse_env_seconds(std::string_view text);

}  // namespace halyn_proto
