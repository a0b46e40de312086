#include "halyn/policy/approval_ledger.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "halyn/core/fault_injection_file_system.hpp"
#include "halyn/testing/reporting_child.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace halyn_policy::permission {
namespace {

using halyn_testing::ScratchDir;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

std::string line(std::string_view fingerprint, std::string_view decision, std::string_view reviewer = "alice") {
  return fmt::format(
      R"({{"fingerprint":"{}","required_tier":"full_access","decision":"{}","reviewer":"{}","reason":"r","evidence":null,"decided_at":"2026-03-01T09:30:00+00:00"}})",
      fingerprint, decision, reviewer);
}

TEST(ApprovalLedger, TheLaterLineForAFingerprintWins) {
  ScratchDir scratch;
  write_file(scratch / "ledger.jsonl", line("f", "approved") + "\n" + line("f", "rejected", "bob") + "\r\n");
  auto ledger = ApprovalLedger::with_journal(scratch / "ledger.jsonl");
  ASSERT_TRUE(ledger.has_value()) << ledger.error().message;
  ASSERT_NE(ledger->lookup("f"), nullptr);
  EXPECT_EQ(ledger->lookup("f")->decision, ApprovalDecision::rejected);
  EXPECT_EQ(ledger->lookup("f")->reviewer, "bob");
}

TEST(ApprovalLedger, SkipsLinesThatAreNotRecords) {
  ScratchDir scratch;
  const std::string no_time = R"({"fingerprint":"g","required_tier":"read_only","decision":"approved","reviewer":"a","reason":"r"})";
  write_file(scratch / "ledger.jsonl", "\n  \nplain words\n" + no_time + "\n  " + line("f", "approved") + "  \n");
  auto ledger = ApprovalLedger::with_journal(scratch / "ledger.jsonl");
  ASSERT_TRUE(ledger.has_value());
  EXPECT_EQ(ledger->size(), 1u);
  EXPECT_NE(ledger->lookup("f"), nullptr);
  EXPECT_EQ(ledger->lookup("g"), nullptr);
}

TEST(ApprovalLedger, RecordReadsBackAndRefusesDuplicateKeys) {
  auto record = halyn_core::json::read<ApprovalRecord>(line("f", "approved"));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->evidence, std::nullopt);
  EXPECT_EQ(halyn_core::json::write(*record), line("f", "approved"));
  EXPECT_EQ(halyn_core::json::read<ApprovalRecord>(R"({"fingerprint":"a","fingerprint":"b"})").error().message,
            "duplicate field `fingerprint` at line 1 column 32");
  EXPECT_TRUE(halyn_core::json::read<ApprovalRecord>(
                  R"({"fingerprint":"a","required_tier":"read_only","decision":"approved","reviewer":"a","reason":"r","decided_at":"whenever"})")
                  .has_value());
}

TEST(ApprovalLedger, AMissingJournalIsEmptyAndTheFirstRecordCreatesOneLine) {
  ScratchDir scratch;
  const auto path = scratch / "ledger.jsonl";
  auto ledger = ApprovalLedger::with_journal(path);
  ASSERT_TRUE(ledger.has_value());
  EXPECT_TRUE(ledger->empty());
  EXPECT_FALSE(std::filesystem::exists(path));

  auto stored = ledger->record_decision("f", PermissionTier::sandbox_edit, ApprovalDecision::approved, "alice", "ok",
                                        std::nullopt);
  ASSERT_TRUE(stored.has_value()) << stored.error().message;
  const std::string text = read_file(path);
  EXPECT_EQ(text, halyn_core::json::write(*stored) + "\n");
  EXPECT_TRUE(text.starts_with(
      R"({"fingerprint":"f","required_tier":"sandbox_edit","decision":"approved","reviewer":"alice","reason":"ok","evidence":null,"decided_at":")"))
      << text;
  EXPECT_TRUE(stored->decided_at.ends_with("+00:00")) << stored->decided_at;
  EXPECT_NE(ledger->lookup("f"), nullptr);

  // Reviewers' tools read the journal too: the default bits, not owner-only.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(ApprovalLedger, ARecordInAMissingDirectoryFailsAndIsNotStored) {
  ScratchDir scratch;
  auto ledger = ApprovalLedger::with_journal(scratch / "absent/ledger.jsonl");
  ASSERT_TRUE(ledger.has_value());
  auto stored = ledger->record_decision("f", PermissionTier::read_only, ApprovalDecision::rejected, "a", "r", "e");
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().kind, PolicyErrc::io);
  EXPECT_EQ(ledger->lookup("f"), nullptr);
}

// Only a journal that does not exist reads as empty: a rejection recorded in
// an unreadable journal must not silently stop applying.
TEST(ApprovalLedger, AnUnreadableJournalIsAnError) {
  ScratchDir scratch;
  write_file(scratch / "plain", "x");
  std::filesystem::create_directory(scratch / "dir");
  write_file(scratch / "latin1.jsonl", line("f", "rejected") + "\n\xE9\n");
  // Only a line cut inside its last character reads as torn; this one is
  // Latin-1 text in a whole record.
  write_file(scratch / "latin1-record.jsonl", line("f", "rejected", "Andr\xE9") + "\n");
  struct Row {
    std::string name;
    PolicyErrc kind;
    std::string message;
  };
  const Row rows[] = {
      {"plain/ledger.jsonl", PolicyErrc::io, "Not a directory (os error 20)"},
      {"dir", PolicyErrc::io, "Is a directory (os error 21)"},
      {"latin1.jsonl", PolicyErrc::not_utf8, "stream did not contain valid UTF-8"},
      {"latin1-record.jsonl", PolicyErrc::not_utf8, "stream did not contain valid UTF-8"},
      // Not the missing "ledger.jsonl" that the system calls would see.
      {std::string("ledger.jsonl\0/../latin1.jsonl", 29), PolicyErrc::io, "path contains a NUL byte"},
  };
  for (const auto& row : rows) {
    auto ledger = ApprovalLedger::with_journal(scratch / row.name);
    ASSERT_FALSE(ledger.has_value()) << row.name;
    EXPECT_EQ(ledger.error().kind, row.kind) << row.name;
    EXPECT_EQ(ledger.error().message, row.message) << row.name;
  }
}

TEST(ApprovalLedger, ARecordAfterATornLastLineStartsOnANewLine) {
  ScratchDir scratch;
  const auto path = scratch / "ledger.jsonl";
  write_file(path, line("a", "approved") + "\n" + line("b", "approved").substr(0, 40));
  auto ledger = ApprovalLedger::with_journal(path);
  ASSERT_TRUE(ledger.has_value());
  ASSERT_TRUE(ledger->record_decision("c", PermissionTier::read_only, ApprovalDecision::approved, "a", "r", std::nullopt));

  auto reloaded = ApprovalLedger::with_journal(path);
  ASSERT_TRUE(reloaded.has_value());
  EXPECT_EQ(reloaded->size(), 2u);
  EXPECT_NE(reloaded->lookup("a"), nullptr);
  EXPECT_EQ(reloaded->lookup("b"), nullptr);
  EXPECT_NE(reloaded->lookup("c"), nullptr);
}

TEST(ApprovalLedger, AFailedWriteLeavesFileAndMemoryUnchanged) {
  ScratchDir scratch;
  const auto path = scratch / "ledger.jsonl";
  write_file(path, line("a", "approved") + "\n");
  halyn_core::FaultInjectionFileSystem fs(scratch.path());
  auto ledger = ApprovalLedger::with_journal(path, fs);
  ASSERT_TRUE(ledger.has_value());
  fs.inject({.call = halyn_core::FsCall::write});
  auto stored = ledger->record_decision("b", PermissionTier::read_only, ApprovalDecision::approved, "a", "r", std::nullopt);
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().message, "Input/output error (os error 5)");
  EXPECT_EQ(ledger->lookup("b"), nullptr);
  EXPECT_EQ(read_file(path), line("a", "approved") + "\n");
}

TEST(ApprovalLedger, EveryAcknowledgedRecordSurvivesACrashAtAnyStep) {
  constexpr int kRecords = 3;
  auto record_all = [](halyn_core::FileSystem& fs, const std::filesystem::path& path) {
    auto ledger = ApprovalLedger::with_journal(path, fs);
    if (!ledger) return 0;
    for (int i = 0; i < kRecords; ++i) {
      if (!ledger->record_decision(fmt::format("f{}", i), PermissionTier::read_only, ApprovalDecision::approved, "a",
                                   "r", std::nullopt)) {
        return i;
      }
    }
    return kRecords;
  };
  std::size_t steps = 0;
  {
    ScratchDir scratch;
    halyn_core::FaultInjectionFileSystem fs(scratch.path());
    ASSERT_EQ(record_all(fs, scratch / "ledger.jsonl"), kRecords);
    steps = fs.calls();
  }
  for (std::size_t k = 0; k <= steps; ++k) {
    SCOPED_TRACE(fmt::format("crash after {} calls", k));
    ScratchDir scratch;
    halyn_core::FaultInjectionFileSystem fs(scratch.path());
    fs.inject({.nth = static_cast<int>(k) + 1, .sticky = true});
    const int acknowledged = record_all(fs, scratch / "ledger.jsonl");
    fs.crash(halyn_core::UnsyncedBytes::torn);
    auto reloaded = ApprovalLedger::with_journal(scratch / "ledger.jsonl");
    ASSERT_TRUE(reloaded.has_value()) << reloaded.error().message;
    for (int i = 0; i < acknowledged; ++i) EXPECT_NE(reloaded->lookup(fmt::format("f{}", i)), nullptr) << i;
  }
}

// Two writers append to one journal at once; the exclusive lock around each
// append keeps every row whole and on its own line.
TEST(ApprovalLedger, TwoProcessesAppendingAtOnceLoseNoRecord) {
  constexpr int kPerWriter = 500;
  ScratchDir scratch;
  const auto path = scratch / "ledger.jsonl";
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  pid_t writers[2] = {-1, -1};
  for (int w = 0; w < 2; ++w) {
    writers[w] = ::fork();
    ASSERT_GE(writers[w], 0);
    if (writers[w] == 0) {
      ::close(go[1]);
      char start = 0;
      if (::read(go[0], &start, 1) < 0) ::_exit(2);
      auto ledger = ApprovalLedger::with_journal(path);
      if (!ledger) ::_exit(3);
      for (int i = 0; i < kPerWriter; ++i) {
        if (!ledger->record_decision(fmt::format("w{}-{}", w, i), PermissionTier::full_access,
                                     ApprovalDecision::approved, "writer", "r", std::nullopt)) {
          ::_exit(4);
        }
      }
      ::_exit(0);
    }
  }
  ::close(go[0]);
  ::close(go[1]);  // both writers start on the end of the pipe
  for (pid_t writer : writers) {
    int status = -1;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  auto ledger = ApprovalLedger::with_journal(path);
  ASSERT_TRUE(ledger.has_value());
  EXPECT_EQ(ledger->size(), 2u * kPerWriter);
}

// A kill inside an append can cut the last line inside a multi-byte
// character; that line alone is lost, the ledger still loads, and the next
// record is readable after it.
TEST(ApprovalLedger, TornLastLineInsideACharacterLosesOnlyThatRecord) {
  struct Row {
    std::string name;
    std::string reviewer;  // the cut falls after the first byte of its first character
    std::size_t cut_bytes;
  };
  const Row rows[] = {
      {"two-byte character", "\xC3\xA9lise", 1},
      {"three-byte character", "\xE2\x82\xAC", 2},
      {"four-byte character", "\xF0\x9F\x98\x80", 3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDir scratch;
    const auto path = scratch / "ledger.jsonl";
    const std::string second = line("b", "approved", row.reviewer);
    const std::size_t cut = second.find(row.reviewer) + row.cut_bytes;
    write_file(path, line("a", "approved") + "\n" + second.substr(0, cut));

    auto ledger = ApprovalLedger::with_journal(path);
    ASSERT_TRUE(ledger.has_value()) << ledger.error().message;
    EXPECT_EQ(ledger->size(), 1u);
    EXPECT_NE(ledger->lookup("a"), nullptr);
    ASSERT_TRUE(ledger->record_decision("c", PermissionTier::read_only, ApprovalDecision::approved, "a", "r",
                                        std::nullopt));

    auto reloaded = ApprovalLedger::with_journal(path);
    ASSERT_TRUE(reloaded.has_value()) << reloaded.error().message;
    EXPECT_EQ(reloaded->size(), 2u);
    EXPECT_NE(reloaded->lookup("c"), nullptr);
    EXPECT_EQ(reloaded->lookup("b"), nullptr);
  }
}

// Writers killed at random moments while appending long records of
// multi-byte text: whatever a kill cut short, the journal keeps loading and
// holds every acknowledged record.
[[noreturn]] void record_until_killed(const std::filesystem::path& path, int run, int report) {
  auto ledger = ApprovalLedger::with_journal(path);
  if (!ledger) ::_exit(2);
  // Long enough to span pages, so that a kill can cut one write short.
  std::string reason;
  for (int i = 0; i < 20000; ++i) reason += "\xC3\xA9\xE2\x82\xAC";
  for (std::int32_t n = 0;; ++n) {
    if (!ledger->record_decision(fmt::format("r{}-{}", run, n), PermissionTier::full_access,
                                 ApprovalDecision::approved, "\xC3\xA9lise", reason, std::nullopt)) {
      ::_exit(3);
    }
    if (::write(report, &n, sizeof n) != sizeof n) ::_exit(4);
  }
}

TEST(ApprovalLedger, KilledWritersLeaveALoadableLedgerWithEveryAcknowledgedRecord) {
  constexpr int kRuns = 40;
  ScratchDir scratch;
  const auto path = scratch / "ledger.jsonl";
  std::mt19937 random(44);
  std::vector<std::string> acknowledged;
  for (int run = 0; run < kRuns; ++run) {
    halyn_testing::ReportingChild writer([&](int report) { record_until_killed(path, run, report); });
    ASSERT_TRUE(writer.started());
    auto read_ack = [&](std::int32_t& n) { return ::read(writer.reports(), &n, sizeof n) == sizeof n; };
    std::int32_t n = 0;
    for (int wanted = std::uniform_int_distribution(0, 3)(random); wanted > 0 && read_ack(n); --wanted) {
      acknowledged.push_back(fmt::format("r{}-{}", run, n));
    }
    const int status = writer.kill_and_reap();
    ASSERT_TRUE(status != -1 && WIFSIGNALED(status)) << "the writer failed with status " << status;
    while (read_ack(n)) acknowledged.push_back(fmt::format("r{}-{}", run, n));

    auto reloaded = ApprovalLedger::with_journal(path);
    ASSERT_TRUE(reloaded.has_value()) << "after run " << run << ": " << reloaded.error().message;
  }
  auto ledger = ApprovalLedger::with_journal(path);
  ASSERT_TRUE(ledger.has_value());
  for (const auto& fingerprint : acknowledged) EXPECT_NE(ledger->lookup(fingerprint), nullptr) << fingerprint;
}

// Opening a FIFO for reading waits for a writer, and opening a device acts on
// it: the ledger refuses anything but a regular file before opening it.
TEST(ApprovalLedger, AJournalPathThatIsNotARegularFileIsRefusedBeforeOpening) {
  ScratchDir scratch;
  const auto fifo = scratch / "fifo.jsonl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto socket_path = scratch / "socket.jsonl";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::filesystem::path paths[] = {fifo, socket_path, "/dev/null"};
  for (const auto& path : paths) {
    SCOPED_TRACE(path.string());
    auto loaded = ApprovalLedger::with_journal(path);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().message, "not a regular file");
  }
  // A path that becomes one after the load is refused when appending.
  const auto later = scratch / "later.jsonl";
  auto ledger = ApprovalLedger::with_journal(later);
  ASSERT_TRUE(ledger.has_value());
  ASSERT_EQ(::mkfifo(later.c_str(), 0600), 0);
  auto stored = ledger->record_decision("f", PermissionTier::read_only, ApprovalDecision::approved, "a", "r",
                                        std::nullopt);
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().message, "ledger '" + later.string() + "' is not a regular file");
  EXPECT_EQ(ledger->lookup("f"), nullptr);
  ::close(sock);
}

TEST(ApprovalLedger, ADanglingLinkAtTheJournalPathIsNamedWhenRecording) {
  ScratchDir scratch;
  const auto path = scratch / "ledger.jsonl";
  std::filesystem::create_symlink(scratch / "gone/ledger.jsonl", path);
  auto ledger = ApprovalLedger::with_journal(path);
  ASSERT_TRUE(ledger.has_value()) << ledger.error().message;
  EXPECT_TRUE(ledger->empty());
  auto stored = ledger->record_decision("f", PermissionTier::read_only, ApprovalDecision::approved, "a", "r",
                                        std::nullopt);
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().message,
            "ledger '" + path.string() + "' is a symbolic link whose target does not exist");
}

}  // namespace
}  // namespace halyn_policy::permission
