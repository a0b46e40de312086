// Ids that become file or directory names.
//
// Stores name their files after ids that come from outside (task ids, agent
// ids, labels, store names). Such an id must stay one name inside the
// directory it is joined to: it may not climb out of it, reach into a
// subdirectory, hide as a dot-file or be cut short at a NUL by the system.
#pragma once

#include <string_view>

namespace halyn_core {

// True when `id` can be joined to a directory as exactly one new entry: not
// empty, no "/", no "..", no NUL byte, and not starting with ".".
bool is_safe_path_component(std::string_view id);

}  // namespace halyn_core
