// Whether an action's effect can be undone, as the classifier judges it from
// the action's type, the words of its tool name and its text.
//
// Independent of the permission tier and of what the action declares about
// itself: irreversible is the answer whenever nothing proves otherwise. A
// file operation is reversible only when its path parameters name an
// absolute path and every absolute path in the action lies in a scratch area
// (/tmp/, C:\Temp\, ...). Pure; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "halyn/ir/action.hpp"
#include "halyn/ir/reversibility.hpp"

namespace halyn_policy::permission {

// `haystack`, when given, must be action_haystack(action).
halyn_ir::Reversibility classify_reversibility_with_haystack(const halyn_ir::Action& action,
                                                             std::optional<std::string_view> haystack = std::nullopt);

// A path token starts with "/" or two backslashes, or has a colon as its
// second character followed by a slash or a backslash ("c:\x").
bool is_absolute_path_token(std::string_view token);

}  // namespace halyn_policy::permission
