#include "halyn/memgine/trajectory.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <chrono>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/jsonl.hpp"

namespace halyn_memgine {

namespace {

constexpr mode_t kDirectoryMode = 0700;
constexpr mode_t kFileMode = 0600;
constexpr int kDayFileFlags = O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

}  // namespace

TrajectoryStore::TrajectoryStore(std::filesystem::path directory, halyn_core::FileSystem& fs)
    : directory_(std::move(directory)), fs_(&fs) {}

std::string TrajectoryStore::file_name(halyn_core::DateTime timestamp) {
  const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(timestamp.time_point())};
  return fmt::format("trajectories-{:04}-{:02}-{:02}.jsonl", static_cast<int>(day.year()),
                     static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
}

halyn_core::FsResult<void> TrajectoryStore::append(const halyn_engine::executor::Trajectory& trajectory) {
  const std::string row = halyn_core::json::write(trajectory);
  std::lock_guard lock(mutex_);
  HALYN_TRY(halyn_core::create_directories(*fs_, directory_, kDirectoryMode));
  HALYN_ASSIGN_OR_RETURN(halyn_core::UniqueFd fd,
                         fs_->open(halyn_core::kWorkingDirectory, directory_ / file_name(trajectory.timestamp),
                                   kDayFileFlags, kFileMode));
  HALYN_ASSIGN_OR_RETURN(const struct stat st, fs_->stat(fd.get()));
  if (!S_ISREG(st.st_mode)) return halyn_core::fail(halyn_core::FsErrc::not_regular_file);
  return halyn_core::append_jsonl_row(*fs_, fd.get(), row, halyn_core::RowDurability::written);
}

}  // namespace halyn_memgine
