#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <optional>
#include <string>

#include "halyn/testing/file_fixtures.hpp"
#include "halyn/core/fault_injection_file_system.hpp"
#include "halyn/core/jsonl.hpp"
#include "halyn/core/private_files.hpp"

namespace halyn_core {
namespace {

using halyn_testing::open_journal;
using halyn_testing::Opener;
using halyn_testing::read_file;
using halyn_testing::ScratchDir;
using halyn_testing::write_file;

class JsonlAppend : public ::testing::Test {
 protected:
  ScratchDir scratch;
  std::filesystem::path path = scratch / "journal.jsonl";
};

TEST_F(JsonlAppend, EachRowStartsOnItsOwnLineAndNothingIsTruncated) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // none: the file does not exist yet
    std::string after;
  };
  const Case cases[] = {
      {"missing file", std::nullopt, "{\"c\":3}\n"},
      {"empty file", "", "{\"c\":3}\n"},
      {"complete last line", "{\"a\":1}\n", "{\"a\":1}\n{\"c\":3}\n"},
      {"torn last line", "{\"a\":1}\n{\"b\":", "{\"a\":1}\n{\"b\":\n{\"c\":3}\n"},
      {"torn only line", "{\"b", "{\"b\n{\"c\":3}\n"},
  };
  for (auto opener : {Opener::plain, Opener::owner_private}) {
    for (auto durability : {RowDurability::written, RowDurability::synced}) {
      for (const auto& c : cases) {
        std::filesystem::remove(path);
        if (c.before) write_file(path, *c.before);
        auto fd = open_journal(default_file_system(), opener, path);
        ASSERT_TRUE(fd) << fd.error().display();
        auto appended = append_jsonl_row(default_file_system(), fd->get(), "{\"c\":3}", durability);
        ASSERT_TRUE(appended) << c.name << ": " << appended.error().display();
        EXPECT_EQ(read_file(path), c.after) << c.name;
      }
    }
  }
}

TEST_F(JsonlAppend, ConsecutiveRowsNeedNoRepair) {
  auto fd = open_jsonl_for_append(default_file_system(), path);
  ASSERT_TRUE(fd);
  for (const char* row : {"1", "2", "3"}) ASSERT_TRUE(append_jsonl_row(default_file_system(), fd->get(), row, RowDurability::written));
  EXPECT_EQ(read_file(path), "1\n2\n3\n");
}

TEST_F(JsonlAppend, ARowHoldingALineFeedIsRefused) {
  write_file(path, "1\n");
  auto fd = open_jsonl_for_append(default_file_system(), path);
  ASSERT_TRUE(fd);
  auto appended = append_jsonl_row(default_file_system(), fd->get(), "{\"a\":\n1}", RowDurability::synced);
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().kind, FsErrc::row_contains_line_feed);
  EXPECT_EQ(read_file(path), "1\n");
}

// Lowers the file-size limit so that the next write stops part-way.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previous_handler_);
  }

 private:
  rlimit saved_{};
  sighandler_t previous_handler_;
};

TEST_F(JsonlAppend, AFailedWriteLeavesNoPartialRow) {
  write_file(path, "{\"a\":1}\n{\"b\"");
  auto fd = open_private_append(default_file_system(), path);
  ASSERT_TRUE(fd);
  {
    FileSizeLimit limit(20);
    auto appended = append_jsonl_row(default_file_system(), fd->get(), std::string(100, 'x'), RowDurability::written);
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().os_code, EFBIG);
  }
  EXPECT_EQ(read_file(path), "{\"a\":1}\n{\"b\"");
  ASSERT_TRUE(append_jsonl_row(default_file_system(), fd->get(), "{\"c\":3}", RowDurability::written));
  EXPECT_EQ(read_file(path), "{\"a\":1}\n{\"b\"\n{\"c\":3}\n");
}

TEST_F(JsonlAppend, AnInjectedFailureIsReported) {
  struct Case {
    FsCall call;
    std::string after;  // a failed write is cut back; a failed sync leaves the row written
  };
  for (const auto& c : {Case{FsCall::write, "{\"a\":1}\n"}, Case{FsCall::sync, "{\"a\":1}\n{\"b\":2}\n"}}) {
    write_file(path, "{\"a\":1}\n");
    FaultInjectionFileSystem fs(scratch.path());
    auto fd = open_jsonl_for_append(fs, path);
    ASSERT_TRUE(fd);
    fs.inject({.call = c.call, .error = EIO});
    auto appended = append_jsonl_row(fs, fd->get(), "{\"b\":2}", RowDurability::synced);
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().kind, FsErrc::os);
    EXPECT_EQ(appended.error().os_code, EIO);
    EXPECT_EQ(read_file(path), c.after);
  }
}

}  // namespace
}  // namespace halyn_core
