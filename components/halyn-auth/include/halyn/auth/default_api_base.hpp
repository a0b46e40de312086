// The maker API base that applies when nothing names another one.
//
// It is a reserved example domain on purpose: a build that was never pointed
// at a real service (through `OSTREL_API_BASE`, or an API base stored with a
// signed-in account) cannot send a credential anywhere by accident. The
// sign-in state migration fills it in for accounts stored without an API
// base; the API base resolution and the remote clients fall back to it.
#pragma once

#include <string_view>

namespace halyn_auth {

inline constexpr std::string_view kDefaultApiBase = "https://api.ostrel.example";

// The environment variable that overrides the default.
inline constexpr std::string_view kApiBaseEnvVar = "OSTREL_API_BASE";

}  // namespace halyn_auth
