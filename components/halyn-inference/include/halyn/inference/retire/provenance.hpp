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
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "halyn/core/clock.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/record.hpp"

namespace halyn_inference::retire {

// One file that came over the network during a materialisation.
struct FetchEntry {
  std::string repo;
  std::string file;
  std::optional<std::string> revision;
  friend bool operator==(const FetchEntry&, const FetchEntry&) = default;
};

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

}  // namespace halyn_inference::retire
