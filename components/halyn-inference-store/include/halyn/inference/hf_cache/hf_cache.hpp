// Where the local Hugging Face hub cache lies, how one model repository is
// laid out in it, and how the hub download client is configured.
//
// A variable counts as set only when it is present, valid UTF-8 and not
// empty; any other state is unset. Every call reads the environment afresh,
// so a change counts from the next call. Nothing here fails: each problem
// falls back as its function says.
//
//   hub_dir()   HF_HUB_CACHE, else HUGGINGFACE_HUB_CACHE (each expanded),
//               else resolve_home(home_dir()) / "hub"; made absolute
//   resolve_home(home)
//               HF_HOME expanded, else XDG_CACHE_HOME expanded /
//               "huggingface", else <home or "."> / ".cache" / "huggingface"
//               expanded; not made absolute
//
// Repository layout under the cache: "models--" + the id with each "/"
// replaced by "--"; in it "refs/main" holds the revision the main branch
// named at the last download, and "snapshots/<revision>/" the files under
// their repository-relative names.
//
// Thread-safety: any thread; no state, no lock.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "halyn/core/file_system.hpp"
#include "halyn/core/process.hpp"
#include "halyn/core/secret_text.hpp"

namespace halyn_inference::hf_cache {

// The hub cache directory, absolute whenever it can be made so.
std::filesystem::path hub_dir();

// repo_dir_in(hub_dir(), id).
std::filesystem::path repo_dir(std::string_view id);

// `hub` / ("models--" + `id` with every "/" replaced by "--"); nothing else
// of the id changes and it is not checked.
std::filesystem::path repo_dir_in(const std::filesystem::path& hub, std::string_view id);

// `HOME` when set, else the system's home directory of this user; only when
// absolute. A relative `HOME` gives none, with no second try.
std::optional<std::filesystem::path> home_dir();

// The Hugging Face home directory (see above).
std::filesystem::path resolve_home(const std::optional<std::filesystem::path>& home);

// `text` with a leading tilde and then environment variables expanded:
// - "~" alone is `home`; "~/" followed by anything is `home` joined with
//   the rest once every "/" and "\" right after the tilde is skipped; any
//   other tilde ("~user/x", "~\x"), or any tilde without a home, stays;
// - "$NAME" (the longest run of ASCII letters, digits and "_") and
//   "${NAME}" become the value of a set variable; a reference to an unset
//   or empty name, a lone "$" and "$" before a character that cannot start
//   a name stay as written; an unclosed "${" keeps its "$" and scanning
//   resumes at the brace. Values are not expanded again.
std::filesystem::path expand(std::string_view text, const std::optional<std::filesystem::path>& home);

// An empty or absolute path unchanged; else joined to the working directory
// and normalised lexically (no link resolved), or unchanged when the working
// directory cannot be read.
std::filesystem::path absolute(const std::filesystem::path& path);

// Points a child at the same cache: sets `HF_HUB_CACHE` to hub_dir() among
// the child's environment settings, and changes nothing else.
void apply_to(halyn_core::EnvironmentChanges& environment);

// What the hub download client is built from.
struct HubClientConfig {
  std::filesystem::path cache_dir;
  // `HF_TOKEN` as set (not trimmed); else the token file trimmed of
  // surrounding white space: `HF_TOKEN_PATH` expanded and made absolute, or
  // resolve_home(home_dir()) made absolute / "token". A file that cannot be
  // read as UTF-8 text, or holds only white space, gives none. Revealed
  // only in the download's Authorization header.
  std::optional<halyn_core::SecretText> token;
  // `HF_ENDPOINT`; none keeps the client's default endpoint.
  std::optional<std::string> endpoint;
};

// The configuration of the hub download client, read now; the token file
// is read through `fs`.
HubClientConfig api(halyn_core::FileSystem& fs = halyn_core::default_file_system());

}  // namespace halyn_inference::hf_cache
