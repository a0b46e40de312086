// A process-wide time mark mirrored in a small state file of the state root:
// the machinery shared by the gateway observation (openrouter/gateway.hpp)
// and the maker credential rejection mark (ostrel_credential/rejection.hpp).
//
// The file is read at most once, on the first query; after that, or after a
// note or a clear, the in-memory value alone counts for the rest of the
// mark's life, so a process does not see later changes by other processes.
// A mark counts while the whole seconds from it to now are fewer than its
// lifetime; a mark in the future never counts. The file is written outside
// the lock, best effort: a write failure is ignored and the in-memory value
// keeps the change.
//
// Thread-safety: any thread; one plain lock guards the value (and the one
// first read).
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "halyn/core/clock.hpp"
#include "halyn/core/datetime.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/json_codec.hpp"

namespace halyn_inference {

// Where a state file lives and what reads the time: a test's own file
// system, clock and state root, or the process's.
struct StateFileOptions {
  halyn_core::FileSystem* fs = nullptr;      // default_file_system() when null
  const halyn_core::WallClock* clock = nullptr;  // system_clock_source() when null
  // halyn_home::root_or_relative() at each use when none.
  std::optional<std::filesystem::path> root;
};

namespace state_marks {

class TimedMark {
 public:
  using Load = std::optional<halyn_core::DateTime> (*)(halyn_core::FileSystem& fs, const std::filesystem::path& path);
  // Writes the file for the mark, or for no mark; failures are the caller's
  // to ignore.
  using Save = void (*)(halyn_core::FileSystem& fs, const std::filesystem::path& path,
                        const std::optional<halyn_core::DateTime>& mark);
  enum class OnClear { remove_file, save_empty };

  struct Settings {
    std::string_view file_name;
    std::chrono::seconds lifetime;
    Load load;
    Save save;
    OnClear on_clear;
  };

  TimedMark(Settings settings, StateFileOptions options);

  bool active();
  void note();
  void clear();

  std::filesystem::path path() const;

 private:
  halyn_core::DateTime now() const;

  Settings settings_;
  halyn_core::FileSystem* fs_;
  const halyn_core::WallClock* clock_;
  std::optional<std::filesystem::path> root_;
  std::mutex mutex_;
  bool loaded_ = false;
  std::optional<halyn_core::DateTime> mark_;
};

// The whole content of the state file at `path`, or none when it cannot be
// read (missing, not a regular file, an I/O failure).
std::optional<std::string> read_state_text(halyn_core::FileSystem& fs, const std::filesystem::path& path);

// Creates the file's directory and its missing ancestors, then replaces the
// file with `text` so that a crash or a concurrent writer never leaves it
// torn. The first failing step's error.
halyn_core::FsResult<void> write_state_text(halyn_core::FileSystem& fs, const std::filesystem::path& path,
                                            std::string_view text);

// The record `State` in the file at `path`; a default `State` when the file
// cannot be read or decoded.
template <class State>
State load_state_record(halyn_core::FileSystem& fs, const std::filesystem::path& path) {
  auto text = read_state_text(fs, path);
  if (!text) return State{};
  auto state = halyn_core::json::read<State>(*text);
  return state ? std::move(*state) : State{};
}

// `state` pretty-printed with two-space indentation, through write_state_text.
template <class State>
halyn_core::FsResult<void> save_state_record(halyn_core::FileSystem& fs, const std::filesystem::path& path,
                                             const State& state) {
  return write_state_text(fs, path, halyn_core::json::write_pretty(state));
}

}  // namespace state_marks
}  // namespace halyn_inference
