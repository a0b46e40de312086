#include "halyn/inference/download/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <openssl/evp.h>

#include <array>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "halyn/core/text.hpp"
#include "halyn/inference/hf_cache/hf_cache.hpp"
#include "download/paths.hpp"
#include "halyn/inference/registry/file_probe.hpp"

namespace halyn_inference::download {

namespace {

constexpr std::size_t kDigestChunk = 64 * 1024;
constexpr std::uint64_t kFreeMarginMb = 1024;

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// The lines of `text` as a line reader sees them: a final line feed ends the
// last line rather than starting an empty one, and a carriage return before
// a line feed is not part of the line.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<std::string_view> whitespace_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && is_ascii_space(line[at])) ++at;
    const std::size_t start = at;
    while (at < line.size() && !is_ascii_space(line[at])) ++at;
    if (at > start) fields.push_back(line.substr(start, at - start));
  }
  return fields;
}

bool is_hex_name(std::string_view name) {
  if (name.size() != 64) return false;
  for (char c : name) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// The SHA-256 of the file open on `fd`, as lower-case hex; none when a read fails.
std::optional<std::string> streamed_sha256(halyn_core::FileSystem& fs, int fd) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::vector<char> buffer(kDigestChunk);
  off_t offset = 0;
  for (;;) {
    auto got = fs.read(fd, offset, buffer);
    if (!got) return std::nullopt;
    if (*got == 0) break;
    if (EVP_DigestUpdate(context.get(), buffer.data(), *got) != 1) return std::nullopt;
    offset += static_cast<off_t>(*got);
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) return std::nullopt;
  return halyn_core::hex_text(std::span(digest.data(), length));
}

// Whether the target a corrupt link resolves to may be deleted with it: a
// regular file of the purged tree or a blob of the hub cache, nothing of the
// user's elsewhere.
bool link_target_removable(halyn_core::FileSystem& fs, const std::filesystem::path& target,
                           const std::filesystem::path& purged, const std::filesystem::path& hub_dir) {
  auto own = fs.stat_at(halyn_core::kWorkingDirectory, target);
  if (!own || !S_ISREG(own->st_mode)) return false;
  if (const auto root = canonical_path(purged); root && lexically_inside(target, *root)) return true;
  if (target.parent_path().filename() != "blobs") return false;
  const auto hub = canonical_path(hub_dir);
  return hub && lexically_inside(target, *hub);
}

void purge_level(halyn_core::FileSystem& fs, const std::filesystem::path& dir, const std::filesystem::path& purged,
                 const std::filesystem::path& hub_dir, std::uint64_t& removed) {
  auto handle = fs.open(halyn_core::kWorkingDirectory, dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!handle) return;
  auto entries = fs.list_entries(handle->get());
  if (!entries) return;
  for (const halyn_core::DirectoryEntry& entry : *entries) {
    const std::filesystem::path path = dir / entry.name;
    halyn_core::EntryType type = entry.type;
    if (type == halyn_core::EntryType::unknown) {
      if (auto own = fs.stat_at(handle->get(), entry.name)) {
        type = S_ISDIR(own->st_mode)   ? halyn_core::EntryType::directory
               : S_ISLNK(own->st_mode) ? halyn_core::EntryType::link
                                       : halyn_core::EntryType::other;
      }
    }
    if (type == halyn_core::EntryType::directory) {
      purge_level(fs, path, purged, hub_dir, removed);
      continue;
    }
    if (verify_cache_file(path, fs) != CacheFileVerdict::corrupt) continue;
    if (type == halyn_core::EntryType::link) {
      if (auto target = canonical_path(path); target && link_target_removable(fs, *target, purged, hub_dir)) {
        (void)fs.remove(halyn_core::kWorkingDirectory, *target);
      }
    }
    if (fs.remove(handle->get(), entry.name)) ++removed;
  }
}

}  // namespace

std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  return resolved;
}

bool lexically_inside(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of `root`
    if (p == path.end() || *p != *r) return false;
  }
  return p != path.end();
}

std::string random_hex128() {
  thread_local std::mt19937_64 generator(std::random_device{}());
  return fmt::format("{:016x}{:016x}", generator(), generator());
}

std::string describe(const DownloadEvent& event) {
  struct Writer {
    std::string operator()(const Started& e) const { return fmt::format("Started size={} {}", e.size_mb, e.model); }
    std::string operator()(const FileStarted& e) const {
      return fmt::format("FileStarted {}/{} size={} {}", e.index, e.total, e.size_mb, e.label);
    }
    std::string operator()(const FileFinished& e) const { return fmt::format("FileFinished {}", e.label); }
    std::string operator()(const Ready& e) const { return fmt::format("Ready {}", e.model); }
    std::string operator()(const Failed& e) const { return fmt::format("Failed {}", e.message); }
  };
  return std::visit(Writer{}, static_cast<const DownloadEvent::variant&>(event));
}

void ProgressSink::emit(DownloadEvent event) const {
  if (callback_ && *callback_) (*callback_)(event);
}

std::shared_ptr<halyn_core::AsyncMutex> ModelLockMap::mutex_for(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto found = mutexes_.find(std::string(key));
  if (found == mutexes_.end()) {
    found = mutexes_.emplace(std::string(key), std::make_shared<halyn_core::AsyncMutex>()).first;
  }
  return found->second;
}

std::size_t ModelLockMap::size() const {
  std::lock_guard lock(mutex_);
  return mutexes_.size();
}

ModelLockMap& model_locks() {
  // Never destroyed: a guard may still be dropped by a task that outlives
  // static destruction.
  static auto* map = new ModelLockMap;
  return *map;
}

boost::asio::awaitable<ModelLockGuard> acquire_model_lock(std::string key) {
  std::shared_ptr<halyn_core::AsyncMutex> mutex = model_locks().mutex_for(key);
  halyn_core::AsyncMutex::Guard guard = co_await mutex->lock();
  co_return ModelLockGuard{std::move(mutex), std::move(guard)};
}

halyn_core::Result<void, DiskSpaceError> check_disk_space(const std::filesystem::path& target,
                                                          std::uint64_t expected_mb,
                                                          halyn_core::ProcessRunner& runner,
                                                          halyn_core::FileSystem& fs) {
  if (expected_mb == 0) return {};
  std::filesystem::path existing = target;
  while (!registry::detail::exists(fs, existing)) {
    std::filesystem::path parent = existing.parent_path();
    if (parent.empty() || parent == existing) return {};
    existing = std::move(parent);
  }
  halyn_core::ProcessSpec spec;
  spec.argv = {"df", "-Pk", existing.string()};
  auto ran = runner.run_blocking(std::move(spec));
  if (!ran) return {};
  const std::string& output = ran->standard_output.bytes;
  if (!halyn_core::is_utf8(output)) return {};
  const auto lines = text_lines(output);
  if (lines.size() < 2) return {};
  const auto fields = whitespace_fields(lines[1]);
  if (fields.size() < 4) return {};
  const auto available_kb = halyn_core::parse_integer<std::uint64_t>(fields[3]);
  if (!available_kb) return {};
  const std::uint64_t available_mb = *available_kb / 1024;
  const std::uint64_t required_mb = expected_mb > std::numeric_limits<std::uint64_t>::max() - kFreeMarginMb
                                        ? std::numeric_limits<std::uint64_t>::max()
                                        : expected_mb + kFreeMarginMb;
  if (available_mb < required_mb) {
    return halyn_core::fail(DiskSpaceErrc::not_enough_space, expected_mb, available_mb, target.string());
  }
  return {};
}

bool cache_file_usable(const std::filesystem::path& path, halyn_core::FileSystem& fs) {
  return registry::detail::is_usable_file(fs, path);
}

CacheFileVerdict verify_cache_file(const std::filesystem::path& path, halyn_core::FileSystem& fs) {
  if (!cache_file_usable(path, fs)) return CacheFileVerdict::corrupt;
  const auto resolved = canonical_path(path);
  if (!resolved) return CacheFileVerdict::unverifiable;
  const std::string name = resolved->filename().string();
  if (resolved->parent_path().filename() != "blobs" || !halyn_core::is_utf8(name) || !is_hex_name(name)) {
    return CacheFileVerdict::unverifiable;
  }
  auto fd = fs.open(halyn_core::kWorkingDirectory, *resolved, O_RDONLY | O_CLOEXEC);
  if (!fd) return CacheFileVerdict::corrupt;
  const auto digest = streamed_sha256(fs, fd->get());
  if (!digest) return CacheFileVerdict::corrupt;
  return halyn_core::ascii_iequals(*digest, name) ? CacheFileVerdict::verified : CacheFileVerdict::corrupt;
}

std::uint64_t purge_corrupt_cache_files(const std::filesystem::path& dir, const std::filesystem::path& hub_dir,
                                        halyn_core::FileSystem& fs) {
  std::uint64_t removed = 0;
  purge_level(fs, dir, dir, hub_dir, removed);
  return removed;
}

std::uint64_t purge_corrupt_cache_files(const std::filesystem::path& dir) {
  return purge_corrupt_cache_files(dir, hf_cache::hub_dir());
}

}  // namespace halyn_inference::download
