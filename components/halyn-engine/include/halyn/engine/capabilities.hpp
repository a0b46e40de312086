// The limits a runtime may place on what its actions touch.
//
// A set names the tools that may be called and the state keys that state
// reads and writes may name. Names compare exactly: case-sensitive, no
// patterns, no prefixes. An empty allow-list allows everything; a denied tool
// stays denied whatever the allow-list says.
//
// Thread-safety: a plain value.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace halyn_engine::capabilities {

struct CapabilitySet {
  // The most actions one proposal may have; checked once per proposal.
  std::optional<std::uint32_t> max_actions;
  std::set<std::string, std::less<>> allowed_tools;
  std::set<std::string, std::less<>> denied_tools;
  std::set<std::string, std::less<>> allowed_state_keys;

  bool tool_allowed(std::string_view tool) const;
  bool state_key_allowed(std::string_view key) const;
};

}  // namespace halyn_engine::capabilities
