#include "halyn/workflow/dedup.hpp"

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <limits>
#include <set>
#include <utility>

#include "halyn/core/atomic_file.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/log.hpp"
#include "halyn/home/home.hpp"
#include "halyn/proto/canonical.hpp"

namespace halyn_workflow {

namespace {

namespace json = halyn_core::json;

constexpr std::string_view kNoRootWarning =
    "no HALYN_HOME/HOME/USERPROFILE set; dedup seen-set falls back to cwd-relative ./.halyn/workflow-dedup";

bool kept_in_name(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Whether `c` begins a character (is not a UTF-8 continuation byte).
bool starts_character(unsigned char c) { return (c & 0xC0) != 0x80; }

}  // namespace

DedupError wrap_error(std::type_identity<DedupErrc>, const halyn_core::FsError& e) {
  return halyn_core::make_error(DedupErrc::storage, e.message).keep_cause(e);
}

std::filesystem::path default_dedup_dir() {
  if (auto root = halyn_home::root()) return *root / "workflow-dedup";
  halyn_core::log::warn("halyn_workflow::engine", kNoRootWarning);
  return std::filesystem::path(".halyn") / "workflow-dedup";
}

std::string sanitize(std::string_view store_name) {
  std::string stem;
  for (const char byte : store_name) {
    const auto c = static_cast<unsigned char>(byte);
    if (kept_in_name(c)) {
      stem += byte;
    } else if (starts_character(c)) {
      stem += '_';
    }
  }
  return stem.empty() ? "default" : stem;
}

std::string content_hash(const json::Json& item, const std::vector<std::string>& hash_fields) {
  if (hash_fields.empty()) return halyn_proto::canonical::sha256_hex(json::write(item));
  json::Json picked = json::Json::object();
  for (const std::string& name : hash_fields) {
    const bool present = item.is_object() && item.contains(name);
    picked[name] = present ? item[name] : json::Json(nullptr);
  }
  return halyn_proto::canonical::sha256_hex(json::write(picked));
}

bool prune_in_place(std::map<std::string, std::string>& hashes, halyn_core::DateTime now, std::uint64_t ttl_secs) {
  using Nanos = std::chrono::nanoseconds;
  const std::int64_t now_ns = now.time_point().time_since_epoch().count();
  // Nanoseconds from the earliest representable time to now, which fit in
  // 64 unsigned bits.
  const std::uint64_t room = static_cast<std::uint64_t>(now_ns) - static_cast<std::uint64_t>(
                                                                      std::numeric_limits<std::int64_t>::min());
  constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;
  if (ttl_secs > room / kNanosPerSecond) return false;
  const auto cutoff = halyn_core::DateTime(halyn_core::DateTime::TimePoint(
      Nanos(static_cast<std::int64_t>(static_cast<std::uint64_t>(now_ns) - ttl_secs * kNanosPerSecond))));
  return std::erase_if(hashes, [&](const auto& entry) {
           auto seen = halyn_core::DateTime::parse(entry.second);
           return seen && *seen < cutoff;
         }) > 0;
}

DedupStore::DedupStore(halyn_core::FileSystem& fs, std::filesystem::path path)
    : fs_(&fs), path_(std::move(path)), lock_path_(path_.string() + ".lock") {}

halyn_core::FsResult<DedupStore> DedupStore::open(halyn_core::FileSystem& fs, const std::filesystem::path& directory,
                                                  std::string_view store_name) {
  HALYN_TRY(halyn_core::create_directories(fs, directory));
  return DedupStore(fs, directory / (sanitize(store_name) + ".json"));
}

halyn_core::FsResult<halyn_core::FileLock> DedupStore::try_lock() const {
  HALYN_ASSIGN_OR_RETURN(halyn_core::UniqueFd file, halyn_core::open_lock_file(*fs_, lock_path_, 0666));
  return halyn_core::FileLock::try_acquire(*fs_, std::move(file), halyn_core::LockMode::exclusive);
}

halyn_core::Result<SeenSet, DedupError> DedupStore::read() const {
  auto file = halyn_core::open_regular_file(*fs_, halyn_core::kWorkingDirectory, path_, O_RDONLY | O_CLOEXEC);
  if (!file && file.error().os_code == ENOENT) return SeenSet{};
  if (!file) return std::unexpected(DedupError(file.error()));
  HALYN_ASSIGN_OR_RETURN(std::string text, halyn_core::read_to_end(*fs_, file->get()));
  auto seen = json::read<SeenSet>(text);
  if (!seen) return halyn_core::fail(DedupErrc::invalid_data, seen.error().message);
  return std::move(*seen);
}

halyn_core::Result<void, DedupError> DedupStore::write(const SeenSet& seen) const {
  HALYN_TRY(halyn_core::write_file_atomically(*fs_, path_, json::write_pretty(seen)));
  return {};
}

halyn_core::Result<std::vector<json::Json>, DedupError> DedupStore::filter_unseen(
    const halyn_core::FileLock&, const std::vector<json::Json>& items, const std::vector<std::string>& hash_fields,
    halyn_core::DateTime now, std::optional<std::uint64_t> ttl_secs) const {
  HALYN_ASSIGN_OR_RETURN(SeenSet seen, read());
  const SeenSet before = seen;
  const bool pruned = ttl_secs && prune_in_place(seen.hashes, now, *ttl_secs);
  const std::string stamp = now.to_string_with_offset();
  std::vector<json::Json> unseen;
  for (const json::Json& item : items) {
    if (seen.hashes.try_emplace(content_hash(item, hash_fields), stamp).second) unseen.push_back(item);
  }
  if (unseen.empty() && !pruned) return unseen;
  auto written = halyn_core::write_file_atomically(*fs_, path_, json::write_pretty(seen));
  if (!written && written.error().step == halyn_core::FsStep::sync_directory) {
    // The new set is in place but the call fails, so its items must not
    // count as seen: the set read is put back (best effort).
    (void)halyn_core::write_file_atomically(*fs_, path_, json::write_pretty(before));
  }
  if (!written) return std::unexpected(DedupError(written.error()));
  return unseen;
}

}  // namespace halyn_workflow
