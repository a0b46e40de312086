// The syntax of peer names: the ids under which agents are known to the
// supervisor and reach file names and process environments.
//
// A peer name is 1 to 128 bytes of ASCII letters, digits, "-", "_" and ".",
// not starting with "-" or ".", with no ".." anywhere. Names are compared
// byte for byte; nothing here changes letter case. Because a name passing
// the rule can never be "..", hold a separator or start an option, it is
// safe as a single path component and as a command-line word.
//
// Thread-safety: pure function.
#pragma once

#include <cstddef>
#include <string_view>

namespace halyn_peers {

inline constexpr std::size_t kMaxPeerNameBytes = 128;

bool is_valid_peer_name(std::string_view name);

}  // namespace halyn_peers
