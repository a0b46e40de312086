// The durable record of which files of which repository revision were
// fetched from the hub for which catalog model, into which hub cache:
// "hf-provenance.jsonl" in the "model-management" directory of a base
// directory (the registry's state directory), append-only, never read here.
//
// One line per (repository, revision) group of one download attempt: a
// compact object with the keys at, model_id, repo, revision (null when
// unknown), files (sorted, without duplicates) and hub, in that order. Groups
// are ordered by repository, then revision (unknown first), bytewise. All the
// lines of one attempt go to the file in one write, so lines of two models
// finishing at once never interleave.
//
// Provenance never fails a download: a write that fails is one WARN line.
//
// Thread-safety: any thread; no lock is taken.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/clock.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/record.hpp"
#include "halyn/core/task_local.hpp"

namespace halyn_inference::provenance {

// One file that came over the network during a materialisation.
struct FetchEntry {
  std::string repo;
  std::string file;
  std::optional<std::string> revision;
  friend bool operator==(const FetchEntry&, const FetchEntry&) = default;
};

// The fetch list of one materialisation; appended to by whichever thread
// runs the task at the moment, one entry at a time.
class FetchCollector {
 public:
  void add(FetchEntry entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  std::vector<FetchEntry> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(entries_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<FetchEntry> entries_;
};

// The fetch list of the running task (`FETCHED`): installed by
// `collecting_fetches` for the operation it wraps, none elsewhere; an inner
// scope hides the outer one until it ends.
inline constexpr halyn_core::TaskLocal<std::shared_ptr<FetchCollector>> kFetched;

// Runs `op` with a fresh fetch list and answers its result with the entries
// noted while it ran, in the order they were noted.
template <class R>
boost::asio::awaitable<std::pair<R, std::vector<FetchEntry>>> collecting_fetches(boost::asio::awaitable<R> op) {
  auto collector = std::make_shared<FetchCollector>();
  std::shared_ptr<FetchCollector> installed = collector;
  R result = co_await kFetched.scoped(std::move(installed), std::move(op));
  co_return std::pair<R, std::vector<FetchEntry>>(std::move(result), collector->take());
}

// Notes one file fetched from the network on the running task's list;
// nothing without a revision or outside a collecting scope.
void note_fetched(std::string_view repo, std::string_view file, std::optional<std::string> revision);

// One line of the provenance file.
struct ProvenanceRecord {
  std::uint64_t at = 0;
  std::string model_id;
  std::string repo;
  std::optional<std::string> revision;
  std::vector<std::string> files;
  std::string hub;
};

inline const auto& json_record(std::type_identity<ProvenanceRecord>) {
  using halyn_core::json::field;
  static const halyn_core::json::Record<ProvenanceRecord> record("ProvenanceRecord", {
      field("at", &ProvenanceRecord::at),
      field("model_id", &ProvenanceRecord::model_id),
      field("repo", &ProvenanceRecord::repo),
      field("revision", &ProvenanceRecord::revision).null_when_none(),
      field("files", &ProvenanceRecord::files),
      field("hub", &ProvenanceRecord::hub),
  });
  return record;
}

// The revision in a hub-cache path: the component after "snapshots" right
// after the first component that begins with "models--"; none otherwise.
std::optional<std::string> snapshot_revision(const std::filesystem::path& path);

// Appends the grouped lines of `entries` to `base`/model-management/
// hf-provenance.jsonl (created 0666 before the umask); nothing at all for an
// empty list. `hub` is written with its links resolved where it can be.
void record_download(const std::filesystem::path& base, const std::filesystem::path& hub, std::string_view model_id,
                     const std::vector<FetchEntry>& entries,
                     halyn_core::FileSystem& fs = halyn_core::default_file_system(),
                     const halyn_core::WallClock& clock = halyn_core::system_clock_source());

}  // namespace halyn_inference::provenance
