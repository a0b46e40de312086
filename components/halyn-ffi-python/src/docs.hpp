// Docstrings of every Python-visible function and method, in one place.
//
// Each text starts with the text signature, then "--" and an empty line, then
// prose; Python derives `__text_signature__` from that first line.
#pragma once

#include <string_view>

namespace halyn_ffi_python {

// The docstring registered under `name` ("client_version",
// "HalynRuntime.close", ...). Throws std::logic_error for an unknown name so a
// binding without a docstring fails at import, not silently.
const char* doc(std::string_view name);

}  // namespace halyn_ffi_python
