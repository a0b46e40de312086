// write_file and edit_file change only the very file whose text the session
// checked: a name swapped for a symbolic link between the check and the
// write never sends the write to the link's target.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "agent_basics_fixture.hpp"

namespace halyn_engine::agent_basics {
namespace file_tools_swap_race_test {

constexpr std::string_view kChecked = "checked text\n";
constexpr std::string_view kUnread = "never read\n";

// In a child, forever: put a fresh regular file holding the checked text at
// `target`, then a link to `unread` in its place. Only system calls on
// names prepared before the fork, so the child needs nothing of the
// parent's threads.
[[noreturn]] void swap_forever(const char* target, const char* spare, const char* link_spare, const char* unread) {
  for (;;) {
    const int fd = ::open(spare, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, kChecked.data(), kChecked.size()) != static_cast<ssize_t>(kChecked.size())) ::_exit(2);
    ::close(fd);
    if (::rename(spare, target) != 0) ::_exit(3);
    ::unlink(link_spare);
    if (::symlink(unread, link_spare) != 0 || ::rename(link_spare, target) != 0) ::_exit(4);
  }
}

TEST_F(AgentBasicsTest, ANameSwappedForALinkAfterTheCheckNeverRedirectsTheWrite) {
  constexpr int kWrites = 300;
  const std::string target = at("target.txt");
  const std::string unread = at("unread.txt");
  const std::string spare = at("spare.txt");
  const std::string link_spare = at("spare.lnk");
  put_file(target, std::string(kChecked));
  put_file(unread, std::string(kUnread));
  struct stat unread_before {};
  ASSERT_EQ(::stat(unread.c_str(), &unread_before), 0);

  const pid_t swapper = ::fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) swap_forever(target.c_str(), spare.c_str(), link_spare.c_str(), unread.c_str());

  int written = 0;
  int refused = 0;
  for (int i = 0; i < kWrites; ++i) {
    // The session knows the checked text in full, so every write that reads
    // the regular file passes its ledger check and races the swap.
    session->record(target, std::string(kChecked), true);
    const std::string tool = i % 2 == 0 ? "write_file" : "edit_file";
    Json parameters = tool == "write_file"
                          ? Json{{"path", target}, {"content", "written\n"}}
                          : Json{{"path", target}, {"old_text", "checked"}, {"new_text", "edited"}};
    auto result = call(tool, parameters);
    if (result) {
      ++written;
    } else {
      ++refused;
    }
  }
  ::kill(swapper, SIGKILL);
  ASSERT_EQ(::waitpid(swapper, nullptr, 0), swapper);

  EXPECT_EQ(file_text(unread), kUnread);
  struct stat unread_after {};
  ASSERT_EQ(::stat(unread.c_str(), &unread_after), 0);
  EXPECT_EQ(unread_after.st_ino, unread_before.st_ino) << "the unread file was replaced";
  EXPECT_EQ(written + refused, kWrites);
}

// The refusal itself, without a race: the name is swapped between the
// session's read and its write.
TEST_F(AgentBasicsTest, AWriteToAFileReplacedSinceItWasReadIsRefused) {
  const std::string target = at("target.txt");
  const std::string unread = at("unread.txt");
  put_file(target, std::string(kChecked));
  put_file(unread, std::string(kUnread));
  auto read = halyn_core::block_on(local->read_text_for_change(target));
  ASSERT_TRUE(read) << read.error().message;
  std::filesystem::remove(target);
  std::filesystem::create_symlink(unread, target);

  auto written = halyn_core::block_on(local->write_text_if_unchanged(target, "written\n", read->identity));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "failed to write file '" + target +
                                         "': the path names another file than the one read \u2014 read it again "
                                         "and retry");
  EXPECT_EQ(file_text(unread), kUnread);

  // Where nothing was, a link that appeared since is refused the same way.
  auto created = halyn_core::block_on(local->write_text_if_unchanged(target, "written\n", std::nullopt));
  ASSERT_FALSE(created);
  EXPECT_EQ(file_text(unread), kUnread);
}

}  // namespace file_tools_swap_race_test
}  // namespace halyn_engine::agent_basics
