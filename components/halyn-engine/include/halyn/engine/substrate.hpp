// The execution substrate: where the executor's built-in tools touch files
// and run processes.
//
// `Substrate` is the interface; `LocalSubstrate` works on the local file
// system of this process and runs command lines through `sh`. Paths are
// resolved against the working directory current at each call (it is
// process-wide, so a change by anyone moves every later relative path);
// nothing is normalised and nothing is confined to a directory.
//
// Reads and writes work on regular files only: a FIFO, a device or a socket
// at the path is refused before it is opened (opening a FIFO waits for its
// other end, opening a device may act on it), and a file too large to hold in
// memory fails to read instead of ending the process. Their blocking calls run
// on the runtime's blocking pool, never on a worker, so that an attempt
// abandoned past its deadline leaves the workers free.
//
// Writes replace the whole file atomically: a reader sees the old content or
// the new one, and a failed or interrupted write leaves the old content whole.
// A final symbolic link is followed, so the link stays a link and the file it
// names is replaced; an existing file keeps its permission bits. Because the
// file is replaced rather than rewritten in place, other hard links to the
// old file keep the old content. A change that must reach the very file it
// read (`read_text_for_change`, then `write_text_if_unchanged`) is refused
// when the path names another file by the time of the write, a link swapped
// in included.
//
// A command that outlives its time-out is stopped with its whole process
// group (each command runs in a group of its own), then reaped, before the
// time-out is reported.
//
// Thread-safety: `LocalSubstrate` holds no state; any number of tasks may
// share one and call it at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/error.hpp"
#include "halyn/core/file_system.hpp"

namespace halyn_engine::substrate {

enum class SubstrateErrc {
  working_directory,
  read_file,
  create_parent,
  write_file,
  inspect,
  run_command,
  timed_out,
  pty_unsupported,
  file_too_large,
  changed_since_read,
};

constexpr std::string_view error_format(SubstrateErrc e) {
  switch (e) {
    case SubstrateErrc::working_directory: return "failed to resolve working directory: {}";
    case SubstrateErrc::read_file: return "failed to read file '{}': {}";
    case SubstrateErrc::create_parent: return "failed to create parent dir '{}': {}";
    case SubstrateErrc::write_file: return "failed to write file '{}': {}";
    case SubstrateErrc::inspect: return "failed to inspect '{}': {}";
    case SubstrateErrc::run_command: return "failed to run command: {}";
    case SubstrateErrc::timed_out: return "command timed out after {}s";
    case SubstrateErrc::pty_unsupported: return "pty not supported by this substrate";
    case SubstrateErrc::file_too_large: return "failed to read file '{}': {} bytes are too many to hold in memory";
    case SubstrateErrc::changed_since_read:
      return "failed to write file '{}': the path names another file than the one read \u2014 read it again and "
             "retry";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(SubstrateErrc e) {
  switch (e) {
    case SubstrateErrc::timed_out: return halyn_core::FailureClass::deadline_exceeded;
    case SubstrateErrc::pty_unsupported: return halyn_core::FailureClass::invalid_input;
    case SubstrateErrc::file_too_large: return halyn_core::FailureClass::resource_exhausted;
    case SubstrateErrc::changed_since_read: return halyn_core::FailureClass::conflict;
    case SubstrateErrc::working_directory:
    case SubstrateErrc::read_file:
    case SubstrateErrc::create_parent:
    case SubstrateErrc::write_file:
    case SubstrateErrc::inspect:
    case SubstrateErrc::run_command: return halyn_core::FailureClass::internal;
  }
  return halyn_core::FailureClass::internal;
}

using SubstrateError = halyn_core::Error<SubstrateErrc>;

template <class T>
using SubstrateResult = halyn_core::Result<T, SubstrateError>;

template <class T>
using SubstrateAnswer = boost::asio::awaitable<SubstrateResult<T>>;

// What a finished command left: both outputs in full, as UTF-8 (each byte
// that is not well-formed UTF-8 becomes U+FFFD), and its exit status, or -1
// when a signal ended it. A non-zero status is a result, not a failure.
struct CommandOutput {
  std::string stdout_text;
  std::string stderr_text;
  std::int32_t exit_code = 0;
};

enum class PathState { missing, exists };

// Which file a path named: its device and inode numbers.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// A file's whole text and the file it was read from.
struct TextForChange {
  std::string text;
  FileIdentity identity;
};

// The size of a terminal, in characters.
struct PtySize {
  std::uint16_t columns = 80;
  std::uint16_t rows = 24;
};

class Substrate {
 public:
  virtual ~Substrate() = default;

  virtual std::string name() const = 0;
  // Runs `command` with `sh -c`, standard input empty. A time-out that is
  // absent, zero, negative or not finite means no bound.
  virtual SubstrateAnswer<CommandOutput> run_command(std::string command, std::optional<double> timeout_secs) = 0;
  virtual SubstrateAnswer<std::string> read_text(std::string path) = 0;
  // Creates missing parent directories first.
  virtual SubstrateAnswer<void> write_text(std::string path, std::string text) = 0;
  // Describes the path itself, a final symbolic link included: `missing` only
  // when nothing is there.
  virtual SubstrateAnswer<PathState> path_state(std::string path) = 0;
  // The bytes from `offset` (0 when absent), at most `limit` of them (to the
  // end when absent); empty at or past the end.
  virtual SubstrateAnswer<std::string> read_bytes(std::string path, std::optional<std::uint64_t> offset,
                                                  std::optional<std::uint64_t> limit) = 0;
  virtual SubstrateAnswer<void> write_bytes(std::string path, std::string bytes) = 0;
  // `read_text`, and which file was read: for a change that must reach that
  // very file.
  virtual SubstrateAnswer<TextForChange> read_text_for_change(std::string path) = 0;
  // `write_text`, but only while the path still names the file `read_from`
  // (none: nothing was there). When it names another by now (replaced,
  // swapped for a link, created meanwhile), nothing is written and the call
  // fails with `changed_since_read`.
  virtual SubstrateAnswer<void> write_text_if_unchanged(std::string path, std::string text,
                                                        std::optional<FileIdentity> read_from) = 0;
  virtual bool is_local() const = 0;
  // The path as this substrate names it; never fails (the given text when it
  // cannot be resolved).
  virtual std::string display_path(std::string_view path) const = 0;

  // Interactive terminals, for substrates that offer them.
  virtual SubstrateAnswer<std::string> pty_start(std::string command, PtySize size) = 0;
  virtual SubstrateAnswer<void> pty_input(std::string session, std::string bytes) = 0;
  virtual SubstrateAnswer<std::string> pty_read(std::string session) = 0;
  virtual SubstrateAnswer<void> pty_resize(std::string session, PtySize size) = 0;
  virtual SubstrateAnswer<void> pty_kill(std::string session) = 0;
};

class LocalSubstrate final : public Substrate {
 public:
  // `fs` must outlive the substrate.
  explicit LocalSubstrate(halyn_core::FileSystem& fs = halyn_core::default_file_system()) : fs_(&fs) {}

  // An absolute path as given; a relative one joined onto the working
  // directory read now.
  SubstrateResult<std::string> resolve_path(std::string_view path) const;
  // The file system every file slot goes through.
  halyn_core::FileSystem& file_system() const { return *fs_; }

  std::string name() const override { return "local"; }
  SubstrateAnswer<CommandOutput> run_command(std::string command, std::optional<double> timeout_secs) override;
  SubstrateAnswer<std::string> read_text(std::string path) override;
  SubstrateAnswer<void> write_text(std::string path, std::string text) override;
  SubstrateAnswer<PathState> path_state(std::string path) override;
  SubstrateAnswer<std::string> read_bytes(std::string path, std::optional<std::uint64_t> offset,
                                          std::optional<std::uint64_t> limit) override;
  SubstrateAnswer<void> write_bytes(std::string path, std::string bytes) override;
  SubstrateAnswer<TextForChange> read_text_for_change(std::string path) override;
  SubstrateAnswer<void> write_text_if_unchanged(std::string path, std::string text,
                                                std::optional<FileIdentity> read_from) override;
  bool is_local() const override { return true; }
  std::string display_path(std::string_view path) const override;

  SubstrateAnswer<std::string> pty_start(std::string command, PtySize size) override;
  SubstrateAnswer<void> pty_input(std::string session, std::string bytes) override;
  SubstrateAnswer<std::string> pty_read(std::string session) override;
  SubstrateAnswer<void> pty_resize(std::string session, PtySize size) override;
  SubstrateAnswer<void> pty_kill(std::string session) override;

 private:
  // The blocking bodies of the file slots, run on the blocking pool.
  // `identity` receives the file read; a write with `read_from` set goes only
  // to the file it names.
  SubstrateResult<std::string> read_whole_file(std::string_view path, FileIdentity* identity = nullptr) const;
  SubstrateResult<void> write_whole_file(std::string_view path, std::string_view contents,
                                         const std::optional<FileIdentity>* read_from = nullptr) const;
  SubstrateResult<TextForChange> read_text_now(std::string_view path) const;
  SubstrateResult<PathState> path_state_now(std::string_view path) const;

  halyn_core::FileSystem* fs_;
};

// `seconds` in its shortest decimal form, never in exponent notation and
// without a forced fraction: 30 for 30.0, 2.5 for 2.5.
std::string shortest_decimal(double seconds);

}  // namespace halyn_engine::substrate
