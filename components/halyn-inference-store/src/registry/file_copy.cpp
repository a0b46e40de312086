#include "registry/file_copy.hpp"

#include <fcntl.h>

#include <string_view>
#include <vector>

namespace halyn_inference::registry::detail {

namespace {

constexpr std::size_t kCopyChunk = 1 << 20;

}  // namespace

halyn_core::FsResult<void> copy_file_synced(halyn_core::FileSystem& fs, const std::filesystem::path& from,
                                     const std::filesystem::path& to) {
  HALYN_ASSIGN_OR_RETURN(halyn_core::UniqueFd source,
                         halyn_core::open_regular_file(fs, halyn_core::kWorkingDirectory, from, O_RDONLY | O_CLOEXEC));
  HALYN_ASSIGN_OR_RETURN(halyn_core::UniqueFd target,
                         fs.open(halyn_core::kWorkingDirectory, to,
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  std::vector<char> buffer(kCopyChunk);
  for (off_t offset = 0;;) {
    HALYN_ASSIGN_OR_RETURN(std::size_t got, fs.read(source.get(), offset, buffer));
    if (got == 0) break;
    HALYN_TRY(fs.write(target.get(), std::string_view(buffer.data(), got)));
    offset += static_cast<off_t>(got);
  }
  // Synced before the rename publishes it, so a crash never leaves a torn
  // file under the destination's name.
  return fs.sync(target.get());
}

}  // namespace halyn_inference::registry::detail
