// The journal attached to a state store: its writer, its durability mark and
// the crash-safe rewrite that replaces it with a snapshot.
//
// A rewrite that has renamed its replacement over the journal but could not
// sync the directory leaves the journal durability-unknown; `reconcile`
// retries that sync (after forcing the journal itself to disk) and clears the
// mark on success.
//
// Thread-safety: none; the store's journal lock guards every call.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/file_system.hpp"
#include "halyn/state/state_store.hpp"
#include "journal_writer.hpp"

namespace halyn_state::detail {

inline constexpr int kReplacementNameAttempts = 32;

struct ReplacementTemp {
  std::filesystem::path path;
  halyn_core::UniqueFd fd;
};

// Creates ".<journal name>.restore.<pid>.<nanoseconds>.<n>.tmp" beside the
// journal, exclusively and with mode 0600, `n` taken from `counter`; a name
// that exists already moves on to the next number, at most
// `kReplacementNameAttempts` times. First removes the journal's replacements
// left by processes that no longer exist.
halyn_core::Result<ReplacementTemp, RestoreError> create_replacement_temp(halyn_core::FileSystem& fs,
                                                                          const std::filesystem::path& journal,
                                                                          std::uint64_t nanoseconds,
                                                                          std::atomic<std::uint64_t>& counter);
// The same with the clock's time and the counter shared by every store of
// the process, so that stores whose journals share a directory never collide.
halyn_core::Result<ReplacementTemp, RestoreError> create_replacement_temp(halyn_core::FileSystem& fs,
                                                                          const std::filesystem::path& journal);

class StateJournal {
 public:
  explicit StateJournal(JournalOptions options);

  // Appends `line` and a line feed, then flushes. Failures are logged, never
  // reported: the write the line describes stands regardless.
  void append_line(std::string_view line);

  // Succeeds at once while the journal is durable. Otherwise flushes and
  // syncs the journal, then syncs its directory; success clears the mark,
  // failure refuses the mutation with the first failing step's text.
  halyn_core::Result<void, StateError> reconcile();

  // Replaces the journal by one snapshot line per key of `entries`. Before
  // the rename nothing changes on failure; after it the outcome carries
  // whether the directory sync succeeded.
  halyn_core::Result<RestoreOutcome, RestoreError> replace_with_snapshot(
      const StateMap& entries, const std::vector<StateTransition>& transitions, const VersionMap& versions);

 private:
  halyn_core::FsResult<JournalWriter*> writer();
  // The injector's verdict at `point` (none without an injector).
  halyn_core::Result<void, RestoreError> consult(RestoreFailurePoint point);
  halyn_core::Result<void, RestoreError> sync_directory();

  halyn_core::FileSystem& fs_;
  const std::filesystem::path path_;
  const std::shared_ptr<RestoreFailureInjector> injector_;
  std::optional<JournalWriter> writer_;
  std::optional<std::string> durability_unknown_;
};

}  // namespace halyn_state::detail
