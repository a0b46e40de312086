// An event's data read where it lies, through halyn-core's lenient reads on
// the parse tape (halyn/core/json_tape_access.hpp): no Json value is built
// unless the reader keeps a value whole (a reasoning item, a call's
// arguments object).
//
// `with_event_data(text, read)` calls `read` with the data's root, a
// `TapeValue` when the tape reads the text, else a `const Json*` of the
// parsed value; nothing is called when the text is no JSON. Readers are
// written once, as templates over the two.
//
// Thread-safety: a TapeValue is valid inside the call that gave it.
#pragma once

#include <string_view>
#include <utility>

#include "halyn/core/json_tape_access.hpp"

namespace halyn_inference::stream::detail {

using halyn_core::json::Json;
using halyn_core::json::Tape;
using halyn_core::json::TapeValue;

using halyn_core::json::count;
using halyn_core::json::count_if_any;
using halyn_core::json::first_element;
using halyn_core::json::for_each_element;
using halyn_core::json::is_non_empty_array;
using halyn_core::json::member;
using halyn_core::json::member_path;
using halyn_core::json::non_empty_string;
using halyn_core::json::string_of;
using halyn_core::json::value_of;

template <class Read>
void with_event_data(std::string_view text, Read&& read) {
  halyn_core::json::with_root(text, std::forward<Read>(read));
}

}  // namespace halyn_inference::stream::detail
