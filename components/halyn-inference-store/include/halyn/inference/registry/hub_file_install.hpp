// Installing a file fetched into the hub cache at its place in a model
// directory.
//
// A destination is either absent, or complete and usable: it is never written
// in place. The file is linked into the cache where the file system allows
// (the weights are stored once), or copied to a temporary name in the
// destination's own directory, synced and renamed over the destination. The
// temporary name ".{name}.halyn-install-{pid}-{n}.tmp" takes `n` from one
// process-wide counter, so two installs of one process never share one.
//
// Thread-safety: any thread; callers keep one destination to one writer at a
// time (the materialisation holds the model's lock). Every call blocks.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "halyn/core/error.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/inference/error.hpp"

namespace halyn_inference::registry {

// Makes a symbolic link at `link` that points to `target`; answers 0 or the
// errno of the failure. The seam stands in for a file system without links.
using SymlinkFunction = std::function<int(const std::filesystem::path& target, const std::filesystem::path& link)>;

// symlink(2).
int system_symlink(const std::filesystem::path& target, const std::filesystem::path& link);

struct InstallSeams {
  halyn_core::FileSystem* fs = &halyn_core::default_file_system();
  SymlinkFunction symlink = system_symlink;
};

// The counter behind the fallback copies' temporary names; read and
// incremented once per fallback.
std::atomic<std::uint64_t>& install_sequence();

// Makes `dest` a usable file with the content of `src` (a file in the hub
// cache): nothing when it already is one; otherwise whatever stands there is
// removed and replaced by a link, or by a copy when no link can be made.
// Failures are download errors ("model download failed: ...") naming the
// step: "inspect destination", "remove unusable destination", "copy to
// temporary destination", "publish downloaded file at".
halyn_core::Result<void, InferenceError> install_fetched_file(const std::filesystem::path& src,
                                                              const std::filesystem::path& dest,
                                                              const InstallSeams& seams = {});

}  // namespace halyn_inference::registry
