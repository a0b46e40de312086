// The in-memory catalog of every model the inference engine can route to
// (`UnifiedRegistry`), and the criteria a query filters its rows by
// (`ModelFilter`).
//
// Every row is a `ModelSchema` stored under its own `id`: ids are unique and
// case-sensitive, names are not unique (two rows may share a `name`, also one
// differing only in ASCII case). Whether a row can be used now is not
// decided here: the availability refresh writes the rows' `available` and
// `weights_ready` flags, and `query` reads them.
//
// The registry is a plain value. Copying it (`clone`) copies every member
// deeply except `progress`, a shared handle, so a copy adjusted for one
// request or one work context leaves the shared registry untouched.
//
// Thread-safety: no lock of its own. Any number of threads may call the
// reading operations (`get`, `find_by_name`, `all`, `list`, `query`,
// `query_by_capability`, `clone`) on a registry nobody changes; `unregister`
// and the refresh operations need exclusive access, which callers get by
// working on their own copy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "halyn/core/file_system.hpp"
#include "halyn/inference/schema/model_schema.hpp"

namespace halyn_inference::download {
struct DownloadEvent;
}  // namespace halyn_inference::download

namespace halyn_inference::registry {

// What a local materialisation reports, event by event, in order.
using ProgressCallback = std::function<void(const download::DownloadEvent&)>;

// A row passes when every criterion holds; they are tested in this order and
// the first that fails decides. The default filter passes every row.
struct ModelFilter {
  // Every one listed is among the row's capabilities.
  std::vector<schema::ModelCapability> capabilities;
  // A row of a local source kind whose `cost.size_mb` is set and greater
  // fails; rows of other kinds and rows without a size pass.
  std::optional<std::uint64_t> max_size_mb;
  // A row whose `performance.latency_p50_ms` is set and greater fails.
  std::optional<std::uint64_t> max_latency_p50_ms;
  // A row whose `cost.output_per_mtok` is set and greater fails.
  std::optional<double> max_output_per_mtok;
  // Every one listed equals (bytewise) one of the row's tags.
  std::vector<std::string> tags;
  // The row's `provider`, bytewise.
  std::optional<std::string> provider;
  // The row's source is of a local kind (is_local_source).
  bool local_only = false;
  // When set, the row is one it accepts: the engine's availability rules
  // (registry::available_now) live above the model store.
  std::function<bool(const schema::ModelSchema&)> available_now;
};

// The source kinds whose model lives on this machine: "local", "mlx",
// "whisper_cpp", "windows_speech", "managed_vllm_mlx" and
// "apple_foundation_models" ("ollama" and "vllm_mlx" are servers elsewhere).
bool is_local_source(const schema::ModelSource& source);

class UnifiedRegistry {
 public:
  // An empty registry; the owner fills its members (see build_registry for
  // the usual way).
  UnifiedRegistry() = default;
  // A registry of exactly `rows`, each stored under its own id (a later row
  // replaces an earlier one with the same id), with nothing discovered.
  UnifiedRegistry(std::filesystem::path models_dir, std::filesystem::path state_dir,
                  std::vector<schema::ModelSchema> rows);

  // Directory of local models: a row's weights live in `models_dir`/<name>.
  std::filesystem::path models_dir;
  // The state directory; download provenance goes to its "model-management".
  std::filesystem::path state_dir;
  // The rows, each under its own `id`.
  std::unordered_map<std::string, schema::ModelSchema> schemas;
  // Credentials whose presence lookup failed at the last availability
  // refresh; replaced as a whole by each refresh.
  std::set<std::string> unknown_credentials;
  // Ids of rows found on disk rather than declared.
  std::set<std::string> auto_discovered;
  // Receives the download events of a local materialisation; shared by
  // every copy.
  std::shared_ptr<const ProgressCallback> progress;
  // When true, a refresh made for a signed-out caller leaves the
  // gateway-unconfigured and credential-rejected marks in place.
  bool keep_credential_markers = false;

  // The row stored under exactly `id`.
  const schema::ModelSchema* get(std::string_view id) const;
  // A row whose `name` has the same bytes as `name` once ASCII A to Z are
  // folded to lower case on both sides (other bytes compare exactly); which
  // one when several match is not defined. Callers that take an id or a
  // name ask `get` first.
  const schema::ModelSchema* find_by_name(std::string_view name) const;
  // Every row, in no defined order.
  std::vector<const schema::ModelSchema*> all() const;
  // Every row, sorted by `id` bytewise (a proper prefix first).
  std::vector<const schema::ModelSchema*> list() const;
  // Every row that passes `filter`, in no defined order.
  std::vector<const schema::ModelSchema*> query(const ModelFilter& filter) const;
  std::vector<const schema::ModelSchema*> query_by_capability(schema::ModelCapability capability) const;
  // Forgets `id` as discovered, removes its row and returns it; logs
  // "unregistered model" (INFO, field `id`) only when a row was removed.
  std::optional<schema::ModelSchema> unregister(std::string_view id);
  // An independent copy; `progress` is shared with this one.
  UnifiedRegistry clone() const { return *this; }

  // What is on disk. Neither reports an error; pruning needs exclusive
  // access to this registry. (Availability is the engine's: availability.hpp.)

  // Whether the model (by exact id, else by name as find_by_name) runs with
  // nothing to download; none when no row matches.
  std::optional<bool> ready_without_download(std::string_view name_or_id,
                                             halyn_core::FileSystem& fs = halyn_core::default_file_system()) const;
  // Drops every discovered id whose row is gone or whose model directory is
  // no directory (an unsafe name has none), with its row; DEBUG "dropping
  // vanished auto-discovered model; coordination records do not register
  // models" (field `model_id`) for each.
  void prune_missing_on_disk_models(halyn_core::FileSystem& fs = halyn_core::default_file_system());
};

// Whether `row` passes every criterion of `filter`.
bool passes(const schema::ModelSchema& row, const ModelFilter& filter);

}  // namespace halyn_inference::registry
