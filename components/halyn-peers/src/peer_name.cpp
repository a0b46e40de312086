#include "halyn/peers/peer_name.hpp"

#include "halyn/core/text.hpp"

namespace halyn_peers {

bool is_valid_peer_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxPeerNameBytes) return false;
  if (name.front() == '-' || name.front() == '.') return false;
  if (name.find("..") != std::string_view::npos) return false;
  for (const char c : name) {
    if (!halyn_core::is_ascii_alnum(c) && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

}  // namespace halyn_peers
