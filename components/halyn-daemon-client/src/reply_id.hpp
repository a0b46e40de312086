// The id of a reply whose body cannot be read.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace halyn_daemon_client::detail {

// The unsigned integer "id" of a frame that is a JSON object at its top level
// and has no "method" member, read without validating the other members'
// values (a lone surrogate escape or a member of the wrong type leaves the id
// readable). None for anything else, including text that is not even shaped
// like an object.
std::optional<std::uint64_t> reply_id_of_unreadable(std::string_view text);

}  // namespace halyn_daemon_client::detail
