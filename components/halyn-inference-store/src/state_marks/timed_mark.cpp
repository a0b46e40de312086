#include "halyn/inference/state_marks/timed_mark.hpp"

#include <fcntl.h>

#include "halyn/core/atomic_file.hpp"
#include "halyn/home/home.hpp"

namespace halyn_inference::state_marks {

TimedMark::TimedMark(Settings settings, StateFileOptions options)
    : settings_(settings),
      fs_(options.fs ? options.fs : &halyn_core::default_file_system()),
      clock_(options.clock ? options.clock : &halyn_core::system_clock_source()),
      root_(std::move(options.root)) {}

std::filesystem::path TimedMark::path() const {
  return (root_ ? *root_ : halyn_home::root_or_relative()) / settings_.file_name;
}

halyn_core::DateTime TimedMark::now() const {
  return halyn_core::DateTime::now_on(*clock_);
}

bool TimedMark::active() {
  const halyn_core::DateTime now_time = now();
  const std::lock_guard lock(mutex_);
  if (!loaded_) {
    mark_ = settings_.load(*fs_, path());
    loaded_ = true;
  }
  if (!mark_ || now_time < *mark_) return false;
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(now_time.time_point() - mark_->time_point());
  return age < settings_.lifetime;
}

void TimedMark::note() {
  const halyn_core::DateTime at = now();
  {
    const std::lock_guard lock(mutex_);
    mark_ = at;
    loaded_ = true;
  }
  settings_.save(*fs_, path(), at);
}

void TimedMark::clear() {
  {
    const std::lock_guard lock(mutex_);
    mark_.reset();
    loaded_ = true;
  }
  if (settings_.on_clear == OnClear::save_empty) {
    settings_.save(*fs_, path(), std::nullopt);
  } else {
    (void)fs_->remove(halyn_core::kWorkingDirectory, path());
  }
}

std::optional<std::string> read_state_text(halyn_core::FileSystem& fs, const std::filesystem::path& path) {
  auto file = halyn_core::open_regular_file(fs, halyn_core::kWorkingDirectory, path, O_RDONLY | O_CLOEXEC);
  if (!file) return std::nullopt;
  auto text = halyn_core::read_to_end(fs, file->get());
  if (!text) return std::nullopt;
  return std::move(*text);
}

halyn_core::FsResult<void> write_state_text(halyn_core::FileSystem& fs, const std::filesystem::path& path,
                                            std::string_view text) {
  HALYN_TRY(halyn_core::create_directories(fs, halyn_core::parent_or_current(path)));
  return halyn_core::write_file_atomically(fs, path, text);
}

}  // namespace halyn_inference::state_marks
