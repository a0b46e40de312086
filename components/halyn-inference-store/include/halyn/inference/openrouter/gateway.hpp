// The gateway observation: a short-lived mark that the maker's managed
// gateway answered that it has no OpenRouter upstream configured.
//
// Kept in memory and in "gateway-state.json" directly in the state root, so
// that it also holds for processes started shortly after. It counts for 900
// seconds (a time in the future never counts) and then simply stops
// counting; nothing is removed. The file is read at most once per process,
// on the first query; after a note or a clear the in-memory value is
// authoritative for the rest of the process.
//
// File form, `GatewayState`: {"openrouter_unconfigured_at": RFC 3339 UTC
// with "Z"}, pretty-printed with two-space indentation, "{}" without a time.
// Reading takes absent or null as no time and ignores other members; a file
// that cannot be read or parsed is no time. Writes replace the file whole
// (never a torn file, even with concurrent writers); their failures are
// ignored.
//
// Thread-safety: any thread. No file operation runs under the observation's
// lock, so concurrent notes may write the file in either order.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <type_traits>

#include "halyn/core/datetime.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/record.hpp"
#include "halyn/inference/state_marks/timed_mark.hpp"

namespace halyn_inference::openrouter {

inline constexpr std::string_view kGatewayStateFileName = "gateway-state.json";
inline constexpr std::chrono::seconds kGatewayObservationLifetime{900};

struct GatewayState {
  std::optional<halyn_core::DateTime> openrouter_unconfigured_at;
  friend bool operator==(const GatewayState&, const GatewayState&) = default;
};

const halyn_core::json::Record<GatewayState>& json_record(std::type_identity<GatewayState>);

// The state in the file, or a state without a time after any failure.
GatewayState load_gateway_state(const std::filesystem::path& path,
                                halyn_core::FileSystem& fs = halyn_core::default_file_system());

// Creates the directory, then replaces the file with the pretty form.
halyn_core::FsResult<void> save_gateway_state(const std::filesystem::path& path, const GatewayState& state,
                                              halyn_core::FileSystem& fs = halyn_core::default_file_system());

// One observation over its own file system, clock and state root; the
// process has one (`process_wide`), which the free functions below use.
class GatewayObservation {
 public:
  explicit GatewayObservation(StateFileOptions options = {});

  static GatewayObservation& process_wide();

  bool unconfigured() { return mark_.active(); }
  void note_unconfigured() { mark_.note(); }
  // Forgets the observation and removes the file (a missing file is fine).
  void clear_unconfigured() { mark_.clear(); }

  std::filesystem::path path() const { return mark_.path(); }

 private:
  state_marks::TimedMark mark_;
};

bool gateway_unconfigured();
void note_gateway_unconfigured();
void clear_gateway_unconfigured();

}  // namespace halyn_inference::openrouter
