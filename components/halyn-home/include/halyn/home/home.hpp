// Where the per-user state directory (the state root) lives.
//
// Every component that keeps files of its own places them under the state
// root. This component only computes its path: it creates nothing and never
// touches the file system. The environment is read at each call (nothing is
// cached), so a change of HALYN_HOME, HOME or USERPROFILE applies at once.
// All functions may be called from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace halyn_home {

// Name of the state directory under a home directory.
inline constexpr std::string_view kStateDirectoryName = ".halyn";

// The path named by a raw environment value: none when absent, and none when
// the value is valid UTF-8 made only of white space (or empty). Anything else
// is taken verbatim: never trimmed, and bytes that are not valid UTF-8 are
// used without any test.
std::optional<std::filesystem::path> from_env_value(std::optional<std::string_view> value);

// The state root for the given raw values: `halyn_home` when it names a path,
// else `home` joined with ".halyn" (an empty `home` gives the relative
// ".halyn"), else none.
std::optional<std::filesystem::path> resolve(std::optional<std::string_view> halyn_home,
                                             std::optional<std::string_view> home);

// The explicit state root alone: `from_env_value(HALYN_HOME)`.
std::optional<std::filesystem::path> override_root();

// The state root: `resolve(HALYN_HOME, HOME)`, with USERPROFILE standing in
// for HOME only when HOME is not set at all. Callers that get none report
// their own error.
std::optional<std::filesystem::path> root();

// `root()`, or the relative path ".halyn" when that is none (resolved against
// the working directory by whoever uses it).
std::filesystem::path root_or_relative();

}  // namespace halyn_home
