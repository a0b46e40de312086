#include "halyn/auth/work_contexts.hpp"

#include <fcntl.h>

#include <cerrno>
#include <string>
#include <utility>

#include "halyn/core/atomic_file.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/core/text.hpp"
#include "halyn/home/home.hpp"

namespace halyn_auth::work_contexts {
namespace {

using halyn_context::WorkContext;
using halyn_core::fail;

std::string shown(const std::filesystem::path& path) { return halyn_core::to_utf8_lossy(path.string()); }

// `error` (of the file layer) as `kind`, keeping what the failure was.
template <class... Args>
WorkContextsError file_error(WorkContextsErrc kind, const halyn_core::FsError& error, Args&&... args) {
  return halyn_core::make_error(kind, std::forward<Args>(args)..., error.message).keep_cause(error);
}

}  // namespace

WorkContextsResult<std::filesystem::path> work_contexts_path() {
  auto root = halyn_home::root();
  if (!root) return fail(WorkContextsErrc::state_root_unavailable);
  return *root / kFileName;
}

WorkContextsResult<WorkContextsFile> read_file(halyn_core::FileSystem& fs) {
  HALYN_ASSIGN_OR_RETURN(std::filesystem::path path, work_contexts_path());
  auto file = halyn_core::open_regular_file(fs, halyn_core::kWorkingDirectory, path, O_RDONLY | O_CLOEXEC);
  if (!file && file.error().os_code == ENOENT) return WorkContextsFile{};
  if (!file) return std::unexpected(file_error(WorkContextsErrc::read, file.error(), shown(path)));
  auto text = halyn_core::read_to_end(fs, file->get());
  if (!text) return std::unexpected(file_error(WorkContextsErrc::read, text.error(), shown(path)));
  if (!halyn_core::is_utf8(*text)) {
    return fail(WorkContextsErrc::read, shown(path), "stream did not contain valid UTF-8");
  }

  auto parsed = halyn_core::json::read<WorkContextsFile>(*text);
  if (!parsed) return fail(WorkContextsErrc::invalid_file, shown(path), parsed.error().message);
  if (parsed->schema != kSupportedSchema) {
    return fail(WorkContextsErrc::unsupported_schema, shown(path), parsed->schema, kSupportedSchema);
  }
  if (parsed->default_context) {
    if (auto valid = parsed->default_context->validate(); !valid) {
      return fail(WorkContextsErrc::invalid_default, shown(path), valid.error().message);
    }
    if (!parsed->default_context->organization_id) {
      return fail(WorkContextsErrc::default_without_organization, shown(path));
    }
  }
  return std::move(*parsed);
}

WorkContextsResult<void> write_file(const WorkContextsFile& file, halyn_core::FileSystem& fs) {
  HALYN_ASSIGN_OR_RETURN(std::filesystem::path path, work_contexts_path());
  std::filesystem::path directory = path.parent_path();
  if (directory.empty()) return fail(WorkContextsErrc::no_parent_directory, shown(path));
  if (auto made = halyn_core::create_directories(fs, directory); !made) {
    return std::unexpected(file_error(WorkContextsErrc::create_directory, made.error(), shown(directory)));
  }
  std::string text = halyn_core::json::write_pretty(file);
  text.push_back('\n');
  auto written = halyn_core::write_file_atomically(
      fs, path, text, halyn_core::AtomicWriteOptions{.permissions = 0600, .exact_permissions = true});
  if (written) return {};
  const halyn_core::FsError& error = written.error();
  if (error.step == halyn_core::FsStep::write_temporary) {
    return std::unexpected(file_error(WorkContextsErrc::write, error, shown(error.temporary)));
  }
  // A failed rename, or a directory sync after it that leaves the
  // replacement undurable: either way the replacement did not hold.
  if (error.step == halyn_core::FsStep::rename || error.step == halyn_core::FsStep::sync_directory) {
    return std::unexpected(file_error(WorkContextsErrc::replace, error, shown(path)));
  }
  return std::unexpected(file_error(WorkContextsErrc::write, error, shown(path)));
}

WorkContextsResult<std::optional<WorkContext>> forget_default_if(const ContextPredicate& predicate,
                                                                 halyn_core::FileSystem& fs) {
  std::lock_guard lock(FILE_MUTEX);
  auto file = read_file(fs);
  if (!file) {
    // Without a state root there is nothing to clear.
    if (file.error().kind == WorkContextsErrc::state_root_unavailable) return std::nullopt;
    return std::unexpected(std::move(file).error());
  }
  if (!file->default_context || !predicate(*file->default_context)) return std::nullopt;
  std::optional<WorkContext> removed = std::exchange(file->default_context, std::nullopt);
  HALYN_TRY(write_file(*file, fs));
  return removed;
}

boost::asio::awaitable<WorkContextsResult<std::optional<WorkContext>>> forget_default_after(
    ContextPredicate predicate, halyn_core::FileSystem& fs) {
  // The frame holds `predicate` until the blocking job has answered.
  co_return co_await halyn_core::run_blocking([&] { return forget_default_if(predicate, fs); });
}

}  // namespace halyn_auth::work_contexts
