#include "halyn/registry/managed_agents/log_tail.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "halyn/core/fault_injection_file_system.hpp"
#include "halyn/core/forwarding_file_system.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/core/text.hpp"
#include "halyn/registry/managed_agents/supervisor.hpp"
#include "halyn/testing/file_fixtures.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace log_tail_test {

namespace fs = std::filesystem;
using namespace halyn_registry::managed_agents;
using halyn_core::log::ScopedCapture;
using halyn_testing::ScratchDir;
using halyn_testing::write_file;

constexpr std::string_view kCeilingWarning =
    "log tail hit the 8388608-byte ceiling; older lines were not scanned — use the on-disk file for full history";

StreamWindow window_of(const std::string& content, std::uint64_t n, std::uint64_t offset) {
  ScratchDir dir;
  write_file(dir.path() / "log", content);
  auto window = read_stream_window_blocking(dir.path() / "log", n, offset);
  EXPECT_TRUE(window) << window.error().message;
  return window ? *window : StreamWindow{};
}

TEST(LogTail, WindowsCountFromTheNewestLine) {
  using Lines = std::vector<std::string>;
  const struct {
    std::string content;
    std::uint64_t n;
    std::uint64_t offset;
    StreamWindow expected;
  } cases[] = {
      {"a\nb\nc\n", 2, 0, {Lines{"b", "c"}, 3, true}},
      {"a\nb\nc\n", 0, 0, {Lines{"a", "b", "c"}, 3, false}},
      {"a\nb\nc\n", 2, 2, {Lines{"a"}, 3, false}},
      {"a\nb\nc\n", 2, 5, {Lines{}, 3, false}},
      {"a\nb\nc\n", 0, 1, {Lines{"a", "b"}, 3, false}},
      {"x\r\ny", 0, 0, {Lines{"x", "y"}, 2, false}},
      {"x\r\r\n\n", 0, 0, {Lines{"x\r", ""}, 2, false}},
      {"bad\xff\n", 0, 0, {Lines{"bad\xEF\xBF\xBD"}, 1, false}},
      {"", 10, 0, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(window_of(c.content, c.n, c.offset), c.expected) << c.content << " " << c.n << " " << c.offset;
  }
}

// A short log answers its own lines and nothing else: the buffer it is read
// into once kept bytes past the file's end, whatever the heap held there.
TEST(LogTail, ALogOfAnyShortLengthAnswersExactlyItsLines) {
  for (std::size_t length = 0; length <= 70; ++length) {
    std::string content;
    std::vector<std::string> expected;
    for (std::size_t at = 0; at < length; ++at) {
      const bool feed = at % 17 == 16;
      content += feed ? '\n' : static_cast<char>('A' + at % 26);
      if (expected.empty() || content[at - 1] == '\n') expected.emplace_back();
      if (!feed) expected.back() += content[at];
    }
    const StreamWindow window = window_of(content, 0, 0);
    EXPECT_EQ(window.lines, expected) << length << " bytes";
    EXPECT_EQ(window.total, expected.size()) << length << " bytes";
  }
}

// What may be planted at a log's path: a link to a file elsewhere, or a
// FIFO, which an open would wait on until a writer came.
enum class Planted { link, fifo };

void plant(Planted what, const fs::path& at, const fs::path& target) {
  if (what == Planted::link) {
    fs::create_symlink(target, at);
  } else {
    ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
  }
}

TEST(LogTail, ALinkOrAFifoAtTheLogIsRefusedAtOnceAndNamed) {
  for (const Planted what : {Planted::link, Planted::fifo}) {
    SCOPED_TRACE(what == Planted::link ? "link" : "fifo");
    ScratchDir dir;
    const fs::path target = dir.path() / "elsewhere";
    write_file(target, "not the agent's\n");
    const fs::path log = dir.path() / "a.stdout.log";
    plant(what, log, target);
    auto tail = std::async(std::launch::async, [&] { return read_stream_window_blocking(log, 0, 0); });
    // Bounded generously for a loaded machine; before the mend it waited for ever.
    if (tail.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the tail waited on the FIFO";
      halyn_core::UniqueFd writer(::open(log.c_str(), O_WRONLY | O_CLOEXEC));
    }
    const auto answered = tail.get();
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error().kind, SupervisorErrc::log_file);
    EXPECT_EQ(answered.error().message, "the agent log " + log.string() +
                                            " is a symbolic link or not a regular file; it is neither followed nor "
                                            "opened");
    EXPECT_EQ(halyn_testing::read_file(target), "not the agent's\n");
  }
}

TEST(LogTail, OnlyTheLastEightMebibytesAreScanned) {
  const struct {
    std::size_t size;
    bool cut;
  } cases[] = {{10'000'000, true}, {kTailCeiling, false}};
  for (const auto& c : cases) {
    // Lines of 9 bytes and their feed, so a cut lands mid-line.
    std::string content;
    content.reserve(c.size);
    while (content.size() < c.size) content += content.size() + 10 <= c.size ? "123456789\n" : "x";
    content.resize(c.size);
    ScopedCapture capture;
    const StreamWindow window = window_of(content, 1, 0);
    const auto warned = capture.sink().find("halyn_registry::supervisor", kCeilingWarning);
    const std::uint64_t lines_in_file = (c.size + 9) / 10;
    if (c.cut) {
      ASSERT_EQ(warned.size(), 1U);
      EXPECT_EQ(warned[0].field("dropped")->get<std::uint64_t>(), 1'611'392U);
      EXPECT_EQ(warned[0].field("bytes_read")->get<std::uint64_t>(), kTailCeiling);
      EXPECT_EQ(warned[0].field("file_len")->get<std::uint64_t>(), c.size);
      // The scanned part starts 2 bytes into a line, which is dropped.
      EXPECT_EQ(window.total, (kTailCeiling - 8) / 10);
      EXPECT_TRUE(window.more);
    } else {
      EXPECT_TRUE(warned.empty());
      EXPECT_EQ(window.total, lines_in_file);
    }
  }
}

// The lines of a log as reading its whole scan at once, decoding it and
// splitting it gives them, and whether the scan was cut.
struct WholeScan {
  std::vector<std::string> lines;
  bool cut = false;
};

WholeScan whole_scan(std::string_view content) {
  WholeScan scan;
  scan.cut = content.size() > kTailCeiling;
  const std::size_t scanned = std::min<std::size_t>(content.size(), kTailCeiling);
  const std::string text = halyn_core::to_utf8_lossy(content.substr(content.size() - scanned));
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t feed = std::min(text.find('\n', at), text.size());
    std::string line = text.substr(at, feed - at);
    if (feed < text.size() && line.ends_with('\r')) line.pop_back();
    scan.lines.push_back(std::move(line));
    at = feed + 1;
  }
  if (scan.cut && !scan.lines.empty()) scan.lines.erase(scan.lines.begin());
  return scan;
}

StreamWindow window_of_scan(const WholeScan& scan, std::uint64_t n, std::uint64_t offset) {
  const std::uint64_t total = scan.lines.size();
  const std::uint64_t end = offset >= total ? 0 : total - offset;
  const std::uint64_t start = (n == 0 || n >= end) ? 0 : end - n;
  const auto line = [&](std::uint64_t at) { return scan.lines.begin() + static_cast<std::ptrdiff_t>(at); };
  return {{line(start), line(end)}, total, start > 0 || scan.cut};
}

// Logs of a few chunks: lines empty, short and longer than a chunk, ending
// in LF or CRLF (one CRLF split by a chunk border), bytes that are not
// UTF-8, with and without a final feed; and one past the ceiling. Every
// window of them is the one the whole scan gives, wherever its lines fall
// against the chunks read.
TEST(LogTail, EveryWindowIsTheOneTheWholeScanGives) {
  std::mt19937 rng(139);
  const std::size_t lengths[] = {0, 1, 7, 99, 1000, 70'000};
  const std::string_view oddities[] = {"", "\xff", "\xe2\x82", "\xc3\xa9", "\r"};
  const auto random_log = [&](std::size_t size) {
    std::string content;
    while (content.size() < size) {
      content.append(lengths[rng() % std::size(lengths)], static_cast<char>('a' + rng() % 26));
      content += oddities[rng() % std::size(oddities)];
      content += rng() % 3 == 0 ? "\r\n" : "\n";
    }
    return content;
  };
  std::vector<std::string> logs;
  logs.push_back(random_log(300'000));
  logs.push_back(logs.back() + "no final feed \xff");
  // A CR ending the second chunk read, its LF beginning the first.
  std::string split = random_log(200'000);
  split.resize(split.size() - split.size() % 1000);
  split += std::string(kReadChunk - 1, 'z') + "\n";
  split[split.size() - kReadChunk - 1] = '\r';
  split[split.size() - kReadChunk] = '\n';
  logs.push_back(split);
  logs.push_back(std::string(2 * kReadChunk + 3, '\n'));
  logs.push_back(random_log(kTailCeiling + 400'000));
  for (const std::string& content : logs) {
    const WholeScan scan = whole_scan(content);
    const std::uint64_t total = scan.lines.size();
    ScratchDir dir;
    write_file(dir.path() / "log", content);
    for (const std::uint64_t n : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{3}, std::uint64_t{100}, total - 1,
                                  total, total + 1}) {
      for (const std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{7}, total / 2, total - 1,
                                         total, total + 5}) {
        const auto window = read_stream_window_blocking(dir.path() / "log", n, offset);
        ASSERT_TRUE(window) << window.error().message;
        EXPECT_EQ(*window, window_of_scan(scan, n, offset))
            << content.size() << " bytes, n " << n << ", offset " << offset;
      }
    }
  }
}

// Shrinks the file to nothing just before the first read reaches it: the
// read comes back short, as when the log is truncated while it is read.
class TruncatingFileSystem final : public halyn_core::ForwardingFileSystem {
 public:
  explicit TruncatingFileSystem(fs::path path) : path_(std::move(path)) {}
  halyn_core::FsResult<std::size_t> read(int fd, off_t offset, std::span<char> buffer) override {
    fs::resize_file(path_, 0);
    return ForwardingFileSystem::read(fd, offset, buffer);
  }

 private:
  fs::path path_;
};

TEST(LogTail, AFileTruncatedDuringTheReadIsAnIoError) {
  ScratchDir dir;
  write_file(dir.path() / "log", "a\nb\n");
  TruncatingFileSystem truncating(dir.path() / "log");
  const auto window = read_stream_window_blocking(dir.path() / "log", 0, 0, truncating);
  ASSERT_FALSE(window);
  EXPECT_EQ(window.error().kind, SupervisorErrc::io);
}

struct LogFixture {
  ScratchDir home;
  halyn_core::FaultInjectionFileSystem counting{home.path()};
  fs::path logs = home.path() / "logs";
  Supervisor supervisor =
      Supervisor::with_paths(home.path() / "agents.json", logs, SupervisorOptions{.fs = &counting}).value();
};

TEST(LogTail, ReadLogSelectsStreamsExactlyAndAlwaysNamesBothFiles) {
  LogFixture fixture;
  write_file(fixture.logs / "a.stdout.log", "o1\no2\n");
  write_file(fixture.logs / "a.stderr.log", "e1\n");
  using Lines = std::vector<std::string>;
  const struct {
    std::optional<std::string> stream;
    Lines lines;
    std::uint64_t stdout_total;
    std::uint64_t stderr_total;
  } cases[] = {
      {"stdout", {"o1", "o2"}, 2, 0},
      {"stderr", {"e1"}, 0, 1},
      {"STDOUT", {"o1", "o2", "e1"}, 2, 1},
      {"both", {"o1", "o2", "e1"}, 2, 1},
      {std::nullopt, {"o1", "o2", "e1"}, 2, 1},
  };
  for (const auto& c : cases) {
    const auto tail = halyn_core::block_on(fixture.supervisor.read_log("a", std::nullopt, c.stream, std::nullopt));
    ASSERT_TRUE(tail) << tail.error().message;
    EXPECT_EQ(tail->lines, c.lines) << c.stream.value_or("none");
    EXPECT_EQ(tail->stdout_total, c.stdout_total);
    EXPECT_EQ(tail->stderr_total, c.stderr_total);
    EXPECT_EQ(tail->stdout_path, (fixture.logs / "a.stdout.log").string());
    EXPECT_EQ(tail->stderr_path, (fixture.logs / "a.stderr.log").string());
    EXPECT_FALSE(tail->more);
  }
  const auto limited = halyn_core::block_on(fixture.supervisor.read_log("a", 1, std::nullopt, std::nullopt));
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->lines, (Lines{"o2", "e1"}));
  EXPECT_TRUE(limited->more);
  const auto unknown = halyn_core::block_on(fixture.supervisor.read_log("nobody", std::nullopt, std::nullopt, 0));
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(unknown->lines.empty());
}

TEST(LogTail, ABadIdIsRefusedBeforeAnyFileIsOpened) {
  LogFixture fixture;
  fs::create_directories(fixture.logs / "a");
  write_file(fixture.logs / "a" / "b.stdout.log", "x\n");
  const std::size_t before = fixture.counting.calls();
  const auto tail = halyn_core::block_on(fixture.supervisor.read_log("a/b", std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(fixture.counting.calls(), before);
  ASSERT_FALSE(tail);
  EXPECT_EQ(tail.error().kind, SupervisorErrc::invalid_id);
}

}  // namespace log_tail_test
