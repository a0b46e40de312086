#include "halyn/ir/action.hpp"

#include <algorithm>

#include "halyn/ir/state_key.hpp"

namespace halyn_ir {
namespace {

// The lists are short; a plain scan of what is there so far is the membership test.
void append_new(std::vector<std::string>& keys, std::string_view key) {
  if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.emplace_back(key);
}

void append_key_parameter(std::vector<std::string>& keys, const Action& action, ActionType kind) {
  if (auto key = state_key(action, kind)) append_new(keys, *key);
}

}  // namespace

std::vector<std::string> effective_read_set(const Action& action) {
  std::vector<std::string> keys(action.read_set.begin(), action.read_set.end());
  for (const auto& key : action.state_dependencies) append_new(keys, key);
  for (const auto& assumption : action.assumptions) append_new(keys, assumption.key);
  append_key_parameter(keys, action, ActionType::state_read);
  return keys;
}

std::vector<std::string> effective_write_set(const Action& action) {
  std::vector<std::string> keys(action.write_set.begin(), action.write_set.end());
  for (const auto& [key, value] : action.expected_effects) append_new(keys, key);
  append_key_parameter(keys, action, ActionType::state_write);
  return keys;
}

}  // namespace halyn_ir
