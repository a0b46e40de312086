// The texts of an action that the classifiers search.
//
// Every text here is ASCII-lower-cased (only A to Z are mapped; other bytes
// are left as they are), so the classifiers' keyword tables match it
// directly. Which parameter keys count as the command, its arguments and
// paths is fixed by keyword_tables.hpp.
//
// The action haystack is the costly one (all parameter values, a sort of the
// keys, a copy): a caller that needs both the tier and the reversibility of
// an action builds it once and hands it to both. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/json.hpp"
#include "halyn/ir/action.hpp"

namespace halyn_policy::permission {

// Appends every scalar of `value`, depth first, each followed by one blank:
// strings as their raw characters, null, booleans and numbers as their JSON
// text; object values in key order, keys left out.
void collect_strings(const halyn_core::json::Json& value, std::string& buffer);

// The values of the command keys, then of the argument keys, collected as
// above and lower-cased; nothing when no such key holds anything.
std::optional<std::string> command_line(const halyn_ir::Action& action);

// The tool name and a line feed, the command line and a line feed, then the
// values of every other parameter in key order, each followed by a line
// feed; lower-cased.
std::string action_haystack(const halyn_ir::Action& action);
inline std::string action_text(const halyn_ir::Action& action) { return action_haystack(action); }

// The string values stored under path-like keys at any depth, each followed
// by one blank; lower-cased.
std::string path_parameter_haystack(const halyn_ir::Action& action);

// One step of the walk above: strings are appended (with a blank) only when
// `under_path`; below an object key the flag stays set once set, else it is
// taken from that key.
void path_parameter_walk(const halyn_core::json::Json& value, bool under_path, std::string& buffer);

// An identifier split into lower-case words at every character that is
// neither alphabetic nor numeric and where a capital follows a lower-case
// letter or a digit: deleteFile -> delete, file; XMLParser -> xmlparser;
// item2Name -> item2, name. Letters take their full lower-case mapping.
std::vector<std::string> name_segments(std::string_view name);

}  // namespace halyn_policy::permission
