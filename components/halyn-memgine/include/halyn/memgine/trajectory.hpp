// The daily trajectory log: one JSON line per finished proposal run, in
// "trajectories-YYYY-MM-DD.jsonl" of the store's directory, the day being
// the record's UTC date.
//
// Each append writes the record's compact text and its line feed in one
// write, unsynced: a record survives a crash of this process, not of the
// machine. A torn last line left by a crash never swallows the next record
// (it starts on a line of its own), and a failed write leaves no partial
// line (the file is cut back).
//
// The log holds tool outputs and error texts, so it is the owner's alone
// where this store creates it: missing directories are made 0700 and a day
// file 0600; directories already there are left as they are. The day file
// is opened without following a link, and anything but a regular file at
// its name (a link, a FIFO) is refused untouched.
//
// Thread-safety: appends may come from several runs at once; the store
// serialises them, since a failed write's cut-back must not take another
// append's line with it. Other processes must not append to the same files.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

#include "halyn/core/datetime.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/engine/trajectory.hpp"

namespace halyn_memgine {

class TrajectoryStore final : public halyn_engine::executor::TrajectoryStore {
 public:
  // `fs` must outlive the store.
  explicit TrajectoryStore(std::filesystem::path directory,
                           halyn_core::FileSystem& fs = halyn_core::default_file_system());

  const std::filesystem::path& directory() const { return directory_; }
  // "trajectories-YYYY-MM-DD.jsonl" for the UTC date of `timestamp`.
  static std::string file_name(halyn_core::DateTime timestamp);

  halyn_core::FsResult<void> append(const halyn_engine::executor::Trajectory& trajectory) override;

 private:
  std::filesystem::path directory_;
  halyn_core::FileSystem* fs_;
  std::mutex mutex_;
};

}  // namespace halyn_memgine
