#include "halyn/scheduler/task.hpp"

#include <fcntl.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "halyn/core/atomic_file.hpp"
#include "halyn/core/ids.hpp"
#include "halyn/core/private_files.hpp"
#include "halyn/core/text.hpp"
#include "halyn/home/home.hpp"

namespace halyn_scheduler {
namespace {

using halyn_core::FileSystem;

constexpr std::size_t kTaskIdLength = 10;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether `text` is a decimal literal as parse_interval reads one. strtod
// alone would also take hex floats, leading blanks and "infinityx"
// prefixes, so the whole text is checked first.
bool is_decimal_literal(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const std::string_view rest = text.substr(i);
  if (rest == "inf" || rest == "infinity" || rest == "nan") return true;
  std::size_t whole = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++whole;
  std::size_t fraction = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++fraction;
  }
  if (whole == 0 && fraction == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++exponent;
    if (exponent == 0) return false;
  }
  return i == text.size();
}

// strtod under the C locale: a host that set LC_NUMERIC must not change
// what "1.5" means.
std::optional<double> read_decimal(std::string_view text) {
  if (!is_decimal_literal(text)) return std::nullopt;
  static const locale_t c_locale = ::newlocale(LC_NUMERIC_MASK, "C", locale_t{});
  const std::string owned(text);
  return ::strtod_l(owned.c_str(), nullptr, c_locale);
}

// A store directory walked without following links, this user's and 0700.
halyn_core::DirectoryWalk store_walk(bool create) { return {.create_missing = create, .harden_last = true}; }

SchedulerError not_private(const std::filesystem::path& directory) {
  return halyn_core::make_error(SchedulerErrc::store_not_private, directory.string());
}

// The store directory's descriptor, after its private parent when it has
// one. A missing directory is ENOENT when not creating; every other refusal
// of the walk (a link, another user's directory, not a directory) is
// `store_not_private`.
halyn_core::Result<halyn_core::UniqueFd, SchedulerError> open_store(FileSystem& fs,
                                                                    const std::filesystem::path& directory,
                                                                    const std::optional<std::filesystem::path>& parent,
                                                                    bool create, bool& missing) {
  missing = false;
  if (parent) {
    auto walked = halyn_core::walk_directory(fs, *parent, store_walk(create));
    if (!walked) {
      if (!create && walked.error().os_code == ENOENT) {
        missing = true;
        return halyn_core::UniqueFd{};
      }
      return std::unexpected(not_private(directory));
    }
  }
  auto walked = halyn_core::walk_directory(fs, directory, store_walk(create));
  if (!walked) {
    if (!create && walked.error().os_code == ENOENT) {
      missing = true;
      return halyn_core::UniqueFd{};
    }
    return std::unexpected(not_private(directory));
  }
  return std::move(*walked);
}

halyn_core::FsResult<std::string> read_entry(FileSystem& fs, int directory, const std::string& name) {
  HALYN_ASSIGN_OR_RETURN(auto fd, halyn_core::open_regular_file(fs, directory, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  return halyn_core::read_to_end(fs, fd.get());
}

// "json" exactly, the extension as a path shows it: "a.b.json" has one,
// ".json" has none.
bool has_json_extension(const std::string& name) {
  const std::filesystem::path path(name);
  return path.extension() == ".json";
}

}  // namespace

SchedulerError wrap_error(std::type_identity<SchedulerErrc>, const halyn_core::FsError& e) {
  return halyn_core::make_error(SchedulerErrc::io, e.message).keep_cause(e);
}

std::string new_task_id() { return halyn_core::uuid_v4().substr(0, kTaskIdLength); }

Task Task::make(std::string name, std::string prompt, const halyn_core::WallClock& clock) {
  Task task;
  task.id = new_task_id();
  task.name = std::move(name);
  task.prompt = std::move(prompt);
  task.created_at = halyn_core::DateTime::now_on(clock);
  return task;
}

Task Task::command_task(std::string name, CommandSpec spec, const halyn_core::WallClock& clock) {
  Task task = make(std::move(name), "", clock);
  task.command = std::move(spec);
  return task;
}

Task Task::with_trigger(TaskTrigger to, std::string schedule_text) && {
  trigger = to;
  schedule = std::move(schedule_text);
  return std::move(*this);
}

Task Task::with_system_prompt(std::string text) && {
  system_prompt = std::move(text);
  return std::move(*this);
}

double parse_interval(std::string_view text) {
  const std::string lowered = halyn_core::to_lowercase(halyn_core::trim_whitespace(text));
  if (lowered.empty()) return 60;
  const std::string_view body = std::string_view(lowered).substr(0, lowered.size() - 1);
  switch (lowered.back()) {
    case 'h': {
      auto n = read_decimal(body);
      return n ? *n * 3600 : 3600;
    }
    case 'm': {
      auto n = read_decimal(body);
      return n ? *n * 60 : 3600;
    }
    case 's': return read_decimal(body).value_or(60);
    default: return read_decimal(lowered).value_or(60);
  }
}

TaskStore::TaskStore(std::filesystem::path directory, TaskStoreOptions options)
    : directory_(std::move(directory)), options_(std::move(options)) {
  if (!options_.private_parent && directory_ == fallback_path()) options_.private_parent = directory_.parent_path();
}

std::filesystem::path TaskStore::default_path() {
  if (auto root = halyn_home::root()) return *root / "tasks";
  return fallback_path();
}

std::filesystem::path TaskStore::fallback_path(const std::filesystem::path& temp_root) {
  return temp_root / ".halyn" / "tasks";
}

SchedulerResult<std::filesystem::path> TaskStore::task_path(std::string_view id) const {
  if (id.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return halyn_core::fail(SchedulerErrc::invalid_task_id, halyn_core::debug_quoted(id));
  }
  return directory_ / (std::string(id) + ".json");
}

SchedulerResult<std::filesystem::path> TaskStore::save(const Task& task) const {
  HALYN_ASSIGN_OR_RETURN(auto path, task_path(task.id));
  FileSystem& fs = *options_.fs;
  bool missing = false;
  HALYN_TRY(open_store(fs, directory_, options_.private_parent, true, missing));
  const std::string text = halyn_core::json::write_pretty(task);
  // Each task is its own file, most written once: what a killed writer left
  // of one would otherwise wait for a rewrite of that very task.
  halyn_core::remove_stale_temporaries_once(fs, directory_, halyn_core::atomic_write_temporaries());
  HALYN_TRY(halyn_core::write_file_atomically(
      fs, path, text, halyn_core::AtomicWriteOptions{.permissions = 0600, .exact_permissions = true}));
  return path;
}

SchedulerResult<std::vector<Task>> TaskStore::try_list() const {
  FileSystem& fs = *options_.fs;
  bool missing = false;
  HALYN_ASSIGN_OR_RETURN(auto directory, open_store(fs, directory_, options_.private_parent, false, missing));
  std::vector<Task> tasks;
  if (missing) return tasks;
  HALYN_ASSIGN_OR_RETURN(auto entries, fs.list_entries(directory.get()));
  for (const halyn_core::DirectoryEntry& entry : entries) {
    if (!has_json_extension(entry.name)) continue;
    auto text = read_entry(fs, directory.get(), entry.name);
    if (!text || !halyn_core::is_utf8(*text)) continue;
    auto task = halyn_core::json::read<Task>(*text);
    if (task) tasks.push_back(std::move(*task));
  }
  std::ranges::stable_sort(tasks, {}, &Task::created_at);
  return tasks;
}

std::vector<Task> TaskStore::list() const {
  auto tasks = try_list();
  if (!tasks) return {};
  return std::move(*tasks);
}

bool TaskStore::remove(std::string_view id) const {
  auto path = task_path(id);
  if (!path) return false;
  return options_.fs->remove(halyn_core::kWorkingDirectory, *path).has_value();
}

}  // namespace halyn_scheduler
