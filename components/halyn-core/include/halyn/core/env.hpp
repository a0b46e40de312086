// Reading the process environment: the one place that calls getenv.
//
// Every read looks at the environment as it is at the call (nothing is
// cached), so a variable changed by a test or by the host program counts from
// the next call on. Safe from any thread that does not change the environment
// at the same time.
#pragma once

#include <optional>
#include <string>

namespace halyn_core {

// The value as set, whatever its bytes; none when unset.
std::optional<std::string> env_value(const char* name);

// The value when it is set and is UTF-8 text; none otherwise.
std::optional<std::string> env_text(const char* name);

// True when the variable is set, to any value, the empty one included.
bool env_is_set(const char* name);

}  // namespace halyn_core
