// Tests on the member names of credential files, as the sign-in probes make
// them: a name is compared lower-cased in ASCII, other characters unchanged.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace halyn_external_agents::key_names {

// True when any lower-cased name contains any of `parts`.
bool any_contains(const std::vector<std::string>& names, std::initializer_list<std::string_view> parts);
// True when any lower-cased name is `lowered`.
bool any_equals(const std::vector<std::string>& names, std::string_view lowered);

}  // namespace halyn_external_agents::key_names
