// The built-in file tools on paths that are not regular files, and on a
// file too large to hold in memory: each fails with the tool's own text,
// within the action's time-out, while another action of its level runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "agent_basics_fixture.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/core/sanitizers.hpp"
#include "run_path_fixture.hpp"

namespace halyn_engine::executor {
namespace file_tools_non_regular_files_test {

using halyn_core::block_on;
using halyn_ir::ActionStatus;
using Json = halyn_core::json::Json;

// Generous: an attempt that is refused at once ends long before it, and one
// that hung would end with the time-out's text instead of its own.
constexpr std::uint64_t kTimeoutMs = 5000;

struct Case {
  std::string name;
  std::string tool;
  std::string path;
  std::string error;
};

// Runs `c` as one action of a level beside a read of a plain file; answers
// what went otherwise than expected (nothing when all went as expected).
std::string mismatch_beside_a_plain_read(const Case& c, const std::filesystem::path& plain) {
  Json parameters = {{"path", c.path}};
  if (c.tool == "write_file") parameters["content"] = "x";
  const std::string special = Json{{"id", "special"},
                                   {"tool", c.tool},
                                   {"parameters", parameters},
                                   {"timeout_ms", kTimeoutMs},
                                   {"failure_behavior", "retry"},
                                   {"max_retries", 0}}
                                  .dump();
  const std::string beside =
      Json{{"id", "plain"}, {"tool", "read_file"}, {"parameters", {{"path", plain.string()}}}, {"failure_behavior", "retry"}}
          .dump();
  Runtime runtime;
  for (std::string tool : {"read_file", "write_file"}) block_on(runtime.register_tool(tool));
  auto result = block_on(runtime.execute(testing::proposal_of({special, beside})));
  if (result.results.size() != 2) return fmt::format("{}: {} results", c.name, result.results.size());
  const auto& refused = result.results[0];
  const auto& other = result.results[1];
  std::string wrong;
  if (refused.status != ActionStatus::failed || refused.error != c.error) {
    wrong += fmt::format("{}: ended with '{}' instead of '{}'\n", c.name, refused.error.value_or("no error"), c.error);
  }
  if (other.status != ActionStatus::succeeded) {
    wrong += fmt::format("{}: the action beside failed: {}\n", c.name, other.error.value_or(""));
  }
  return wrong;
}

std::string read_failure(const std::string& path, const std::string& reason) {
  return fmt::format("failed to read file '{}': {}", path, reason);
}

std::string write_failure(const std::string& path, const std::string& reason) {
  return fmt::format("cannot modify existing file '{}' because it cannot be read as UTF-8: {}", path,
                     read_failure(path, reason));
}

TEST(FileToolsOnNonRegularFiles, FailWithTheirTextWithinTheTimeOutBesideAnotherAction) {
  halyn_testing::ScratchDir scratch;
  const auto plain = scratch / "plain.txt";
  agent_basics::put_file(plain, "one line\n");
  const std::string fifo = (scratch / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string directory = (scratch / "dir").string();
  std::filesystem::create_directory(directory);
  const std::string socket_path = (scratch / "socket").string();
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  const std::vector<Case> cases = {
      {"read of a FIFO without a writer", "read_file", fifo, read_failure(fifo, "not a regular file")},
      {"write to a FIFO without a reader", "write_file", fifo, write_failure(fifo, "not a regular file")},
      {"read of an endless device", "read_file", "/dev/zero", read_failure("/dev/zero", "not a regular file")},
      {"write to a device", "write_file", "/dev/zero", write_failure("/dev/zero", "not a regular file")},
      {"read of a directory", "read_file", directory, read_failure(directory, "Is a directory (os error 21)")},
      {"write to a directory", "write_file", directory, write_failure(directory, "Is a directory (os error 21)")},
      {"read of a socket", "read_file", socket_path, read_failure(socket_path, "not a regular file")},
      {"write to a socket", "write_file", socket_path, write_failure(socket_path, "not a regular file")},
  };
  for (const auto& c : cases) EXPECT_EQ(mismatch_beside_a_plain_read(c, plain), "");
  ::close(sock);
  // Nothing was put in the place of the special files.
  struct stat st {};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(::lstat(socket_path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
}

// A sparse file larger than the address space a child may use: reading it
// needs more memory than there is, which must be a failure, not an abort.
TEST(FileToolsOnNonRegularFiles, AFileLargerThanTheAddressSpaceFailsToReadInAChild) {
#if HALYN_ADDRESS_SANITIZER || HALYN_THREAD_SANITIZER
  GTEST_SKIP() << "the sanitizers' shadow memory needs more address space than the limit leaves";
#else
  constexpr rlim_t kAddressSpaceLimit = rlim_t{2} << 30;
  constexpr off_t kSparseSize = off_t{8} << 30;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  halyn_testing::ScratchDir scratch;
  const auto plain = scratch / "plain.txt";
  agent_basics::put_file(plain, "one line\n");
  const std::string sparse = (scratch / "sparse").string();
  const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, kSparseSize), 0);
  ::close(fd);
  const std::string too_large = fmt::format("{} bytes are too many to hold in memory", kSparseSize);
  const std::vector<Case> cases = {
      {"read", "read_file", sparse, read_failure(sparse, too_large)},
      {"write", "write_file", sparse, write_failure(sparse, too_large)},
  };
  auto child = [&] {
    const rlimit limit{kAddressSpaceLimit, kAddressSpaceLimit};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
    std::string wrong;
    for (const auto& c : cases) wrong += mismatch_beside_a_plain_read(c, plain);
    std::fputs(wrong.c_str(), stderr);
    std::filesystem::remove_all(scratch.path());
    std::_Exit(wrong.empty() ? 0 : 1);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace file_tools_non_regular_files_test
}  // namespace halyn_engine::executor
