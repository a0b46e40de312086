// The hash that links one event of a chain to the one before it.
//
// SHA-256 over a byte feed made of the previous hash, the kind, the binding
// ids, the action and proposal ids, the data and the timestamp, separated by
// the bytes 0x1E (between the parts), 0x1D (before the binding ids, fed only
// when at least one of them is present) and 0x1F (between binding ids and
// between data entries). Data entries are sorted by key bytes and rendered as
// `key=value` with the value's compact JSON text (object members sorted), so
// the order in which entries were inserted never matters. The timestamp is
// fed with the offset "+00:00" rather than "Z". The event's own `prev_hash`
// and `hash` fields are not fed: the previous hash enters only as the
// argument.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "halyn/eventlog/event.hpp"

namespace halyn_eventlog {

// The exact bytes `event_digest` hashes.
std::string event_digest_input(std::string_view prev_hash, const Event& event);

// 64 lower-case hexadecimal digits of the SHA-256 of `event_digest_input`.
std::string event_digest(std::string_view prev_hash, const Event& event);

}  // namespace halyn_eventlog
