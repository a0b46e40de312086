#include "halyn/core/path_probe.hpp"

#include <fcntl.h>

namespace halyn_core {

bool metadata_readable(FileSystem& fs, const std::filesystem::path& path) {
  if (path.empty()) return false;
#if defined(O_PATH)
  constexpr int kFlags = O_PATH | O_CLOEXEC;
#else
  constexpr int kFlags = O_RDONLY | O_CLOEXEC;
#endif
  auto fd = fs.open(AT_FDCWD, path, kFlags, 0);
  if (!fd) return false;
  return fs.stat(fd->get()).has_value();
}

}  // namespace halyn_core
