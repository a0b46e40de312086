#include "halyn/ffi_common/secrets.hpp"

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <tuple>
#include <utility>

#include "halyn/core/atomic_file.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/home/home.hpp"
#include "halyn/secrets/lookup.hpp"

namespace halyn_ffi_common::secrets {
namespace {

using halyn_core::SecretText;
using halyn_core::json::Json;
using halyn_secrets::SecretRef;

halyn_core::FileSystem& fs_of(const Backends& b) {
  return b.file_system ? *b.file_system : halyn_core::default_file_system();
}

Json address(const SecretRef& ref) { return Json{{"key", ref.key}, {"service", ref.service}}; }

// ---- The name index ----

std::mutex& index_mutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

// Runs `action` on the index path while holding the process-wide mutex and
// the index lock; false when the lock could not be had (the index is then
// left alone).
template <class Action>
bool with_locked_index(halyn_core::FileSystem& fs, const std::filesystem::path& root, Action&& action) {
  std::lock_guard process(index_mutex());
  auto file = halyn_core::open_lock_file(fs, root / kIndexLockFileName, halyn_core::LockFileOptions{.owner_private = true});
  if (!file) return false;
  auto lock = halyn_core::FileLock::acquire_within(fs, std::move(*file), halyn_core::LockMode::exclusive, kIndexLockWait);
  if (!lock) return false;
  action(root / kIndexFileName);
  return true;
}

// A missing, unreadable or invalid index (a link at the path included) is
// an empty one.
std::vector<IndexEntry> load_index_at(halyn_core::FileSystem& fs, const std::filesystem::path& path) {
  auto file = halyn_core::open_regular_file(fs, halyn_core::kWorkingDirectory, path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (!file) return {};
  auto text = halyn_core::read_to_end(fs, file->get());
  if (!text) return {};
  auto index = halyn_core::json::read<SecretIndex>(*text);
  if (!index) return {};
  return std::move(index->entries);
}

void save_index_at(halyn_core::FileSystem& fs, const std::filesystem::path& path, std::vector<IndexEntry> entries) {
  std::string text = halyn_core::json::write_pretty(SecretIndex{std::move(entries)});
  (void)halyn_core::write_file_atomically(
      fs, path, text, halyn_core::AtomicWriteOptions{.permissions = 0600, .exact_permissions = true});
}

bool same_address(const IndexEntry& entry, const SecretRef& ref) {
  return entry.service == ref.service && entry.key == ref.key;
}

void index_remember(halyn_core::FileSystem& fs, const SecretRef& ref) {
  auto root = halyn_home::root();
  if (!root) return;
  // A missing state root is made with ordinary permissions; one already
  // there is left as it is.
  (void)halyn_core::create_directories(fs, *root);
  with_locked_index(fs, *root, [&](const std::filesystem::path& path) {
    std::vector<IndexEntry> entries = load_index_at(fs, path);
    if (std::ranges::any_of(entries, [&](const IndexEntry& e) { return same_address(e, ref); })) return;
    entries.push_back(IndexEntry{ref.service, ref.key});
    save_index_at(fs, path, std::move(entries));
  });
}

void index_forget_at(halyn_core::FileSystem& fs, const SecretRef& ref) {
  auto root = halyn_home::root();
  if (!root || !fs.stat_at(halyn_core::kWorkingDirectory, *root)) return;
  with_locked_index(fs, *root, [&](const std::filesystem::path& path) {
    std::vector<IndexEntry> entries = load_index_at(fs, path);
    auto removed = std::erase_if(entries, [&](const IndexEntry& e) { return same_address(e, ref); });
    if (removed > 0) save_index_at(fs, path, std::move(entries));
  });
}

std::vector<IndexEntry> index_entries(halyn_core::FileSystem& fs) {
  auto root = halyn_home::root();
  if (!root || !fs.stat_at(halyn_core::kWorkingDirectory, *root)) return {};
  std::vector<IndexEntry> entries;
  with_locked_index(fs, *root, [&](const std::filesystem::path& path) { entries = load_index_at(fs, path); });
  return entries;
}

}  // namespace

Json is_available(const Backends& backends) {
  halyn_secrets::Availability availability = store_of(backends).availability();
  Json result{{"available", availability.available}};
  if (availability.reason) result["reason"] = *availability.reason;
  return result;
}

SecretsResult<SecretText> get(const std::optional<std::string>& service, std::string_view key,
                              const Backends& backends) {
  HALYN_ASSIGN_OR_RETURN(SecretText value, read_raw(service, key, backends));
  // Written here rather than through a Json value, so the value's bytes
  // only ever sit in wiped buffers.
  std::string text;
  halyn_core::json::TextWriter writer(text);
  writer.begin_object();
  writer.key("key");
  writer.string(key);
  writer.key("service");
  writer.string(effective_service(service));
  writer.key("value");
  writer.string(value.reveal());
  writer.end_object();
  return SecretText(std::move(text));
}

SecretsResult<Json> put(const std::optional<std::string>& service, std::string_view key, const SecretText& value,
                        const Backends& backends) {
  HALYN_ASSIGN_OR_RETURN(SecretRef ref, make_ref(service, key));
  if (auto stored = store_of(backends).put(ref, value); !stored) return std::unexpected(store_failure(stored.error()));
  index_remember(fs_of(backends), ref);
  Json result = address(ref);
  result["stored"] = true;
  return result;
}

SecretsResult<Json> remove(const std::optional<std::string>& service, std::string_view key,
                           const Backends& backends) {
  HALYN_ASSIGN_OR_RETURN(SecretRef ref, make_ref(service, key));
  if (auto removed = store_of(backends).remove(ref); !removed) {
    return std::unexpected(store_failure(removed.error()));
  }
  index_forget_at(fs_of(backends), ref);
  Json result = address(ref);
  result["deleted"] = true;
  return result;
}

SecretsResult<Json> status(const std::optional<std::string>& service, std::string_view key,
                           const Backends& backends) {
  HALYN_ASSIGN_OR_RETURN(SecretRef ref, make_ref(service, key));
  auto answer = halyn_secrets::status_via_operator_broker_or_keychain(ref, store_of(backends));
  if (!answer) return std::unexpected(store_failure(answer.error()));
  Json result = address(ref);
  result["exists"] = answer->exists;
  return result;
}

Json list(const Backends& backends) {
  std::vector<IndexEntry> entries = index_entries(fs_of(backends));
  std::ranges::stable_sort(entries, [](const IndexEntry& a, const IndexEntry& b) {
    return std::tie(a.service, a.key) < std::tie(b.service, b.key);
  });
  Json secrets = Json::array();
  for (const IndexEntry& entry : entries) {
    SecretRef ref(entry.service, entry.key);
    auto answer = halyn_secrets::status_via_operator_broker_or_keychain(ref, store_of(backends));
    Json item = address(ref);
    item["exists"] = answer ? Json(answer->exists) : Json(nullptr);
    secrets.push_back(std::move(item));
  }
  return Json{{"secrets", std::move(secrets)}};
}

}  // namespace halyn_ffi_common::secrets
