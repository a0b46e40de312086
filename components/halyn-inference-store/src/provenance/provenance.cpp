#include "halyn/inference/provenance/provenance.hpp"

#include <map>
#include <set>
#include <system_error>
#include <utility>

#include "halyn/core/clock.hpp"
#include "halyn/core/jsonl.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/text.hpp"

namespace halyn_inference::provenance {

namespace {

constexpr std::string_view kRetireLogTarget = "halyn_inference::retire";

}  // namespace

void note_fetched(std::string_view repo, std::string_view file, std::optional<std::string> revision) {
  if (!revision) return;
  const auto collector = kFetched.current();
  if (!collector || !*collector) return;
  (*collector)->add(FetchEntry{std::string(repo), std::string(file), std::move(revision)});
}

std::optional<std::string> snapshot_revision(const std::filesystem::path& path) {
  for (auto it = path.begin(); it != path.end(); ++it) {
    if (!halyn_core::to_utf8_lossy(it->string()).starts_with("models--")) continue;
    if (++it == path.end() || it->string() != "snapshots") return std::nullopt;
    if (++it == path.end()) return std::nullopt;
    return halyn_core::to_utf8_lossy(it->string());
  }
  return std::nullopt;
}

void record_download(const std::filesystem::path& base, const std::filesystem::path& hub, std::string_view model_id,
                     const std::vector<FetchEntry>& entries, halyn_core::FileSystem& fs,
                     const halyn_core::WallClock& clock) {
  if (entries.empty()) return;
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::canonical(hub, ec);
  if (ec) resolved = hub;
  const std::uint64_t at = halyn_core::unix_seconds(clock);

  // std::optional orders an absent revision first; strings compare bytewise.
  std::map<std::pair<std::string, std::optional<std::string>>, std::set<std::string>> groups;
  for (const FetchEntry& entry : entries) groups[{entry.repo, entry.revision}].insert(entry.file);

  const std::string hub_text = resolved.string();
  std::string buffer;
  for (const auto& [key, files] : groups) {
    // A record with a hub that is not text cannot be written.
    if (!halyn_core::is_utf8(hub_text)) continue;
    ProvenanceRecord record{at, std::string(model_id), key.first, key.second,
                            std::vector<std::string>(files.begin(), files.end()), hub_text};
    buffer += halyn_core::json::write(record);
    buffer += '\n';
  }
  if (buffer.empty()) return;

  const std::filesystem::path path = base / "model-management" / "hf-provenance.jsonl";
  auto written = [&]() -> halyn_core::FsResult<void> {
    HALYN_TRY(halyn_core::create_directories(fs, path.parent_path()));
    HALYN_ASSIGN_OR_RETURN(halyn_core::UniqueFd file, halyn_core::open_jsonl_for_append(fs, path, 0666));
    return fs.write(file.get(), buffer);
  }();
  if (!written) {
    halyn_core::log::warn(kRetireLogTarget, "could not record download provenance",
                          {{"error", written.error().message}, {"path", path.string()}});
  }
}

}  // namespace halyn_inference::provenance
