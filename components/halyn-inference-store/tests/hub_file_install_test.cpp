// Installing a fetched file into a model directory: linked, or copied
// through a temporary name when links are refused, never half written under
// its final name (crashed at every step on the fault-injecting file system).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "halyn/core/fault_injection_file_system.hpp"
#include "halyn/core/forwarding_file_system.hpp"
#include "halyn/inference/registry/hub_file_install.hpp"
#include "halyn/testing/file_fixtures.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace hub_file_install_test {

namespace fs = std::filesystem;
using halyn_inference::registry::install_fetched_file;
using halyn_inference::registry::InstallSeams;
using halyn_testing::read_file;
using halyn_testing::write_file;

int refuse_links(const fs::path&, const fs::path&) { return EPERM; }

// Remembers the files created through it.
class CreationLog final : public halyn_core::ForwardingFileSystem {
 public:
  halyn_core::FsResult<halyn_core::UniqueFd> open(int directory, const fs::path& path, int flags,
                                                  mode_t permissions) override {
    if (flags & O_CREAT) {
      std::lock_guard lock(mutex_);
      created_.push_back(path.filename());
    }
    return ForwardingFileSystem::open(directory, path, flags, permissions);
  }
  std::vector<std::string> created() const {
    std::lock_guard lock(mutex_);
    return created_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> created_;
};

struct InstallCase {
  std::string name;
  std::function<void(const fs::path& dest, const fs::path& other)> make;
  bool links;
  // "link", "copy", "kept" (left as it was), or the start of the error text
  // with {dest} for the destination.
  std::string outcome;
};

TEST(InstallFetchedFile, Destinations) {
  const std::vector<InstallCase> cases = {
      {"nothing there", [](const fs::path&, const fs::path&) {}, true, "link"},
      {"a usable file", [](const fs::path& d, const fs::path&) { write_file(d, "old"); }, true, "kept"},
      {"a link to a usable file",
       [](const fs::path& d, const fs::path& o) {
         write_file(o, "other");
         fs::create_symlink(o, d);
       },
       true, "kept"},
      {"an empty file", [](const fs::path& d, const fs::path&) { write_file(d, ""); }, true, "link"},
      {"a dangling link", [](const fs::path& d, const fs::path& o) { fs::create_symlink(o, d); }, true, "link"},
      {"a directory", [](const fs::path& d, const fs::path&) { fs::create_directory(d); }, true,
       "model download failed: remove unusable destination {dest}: Is a directory (os error 21)"},
      {"links refused", [](const fs::path&, const fs::path&) {}, false, "copy"},
      {"links refused, a dangling link there", [](const fs::path& d, const fs::path& o) { fs::create_symlink(o, d); },
       false, "copy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    halyn_testing::ScratchDir scratch;
    const fs::path src = scratch / "blob";
    write_file(src, "cached content");
    const fs::path dest = scratch / "config.json";
    c.make(dest, scratch / "other");
    const std::string before = fs::exists(dest) ? read_file(dest) : "";
    InstallSeams seams;
    if (!c.links) seams.symlink = refuse_links;
    const auto installed = install_fetched_file(src, dest, seams);
    if (c.outcome == "link" || c.outcome == "copy" || c.outcome == "kept") {
      ASSERT_TRUE(installed.has_value()) << installed.error().message;
      EXPECT_EQ(fs::is_symlink(dest), c.outcome == "link" || (c.outcome == "kept" && fs::is_symlink(dest)));
      EXPECT_EQ(read_file(dest), c.outcome == "kept" ? before : "cached content");
      EXPECT_EQ(scratch.entries().size(), fs::exists(scratch / "other") ? 3u : 2u) << "a temporary file stayed";
      continue;
    }
    ASSERT_FALSE(installed.has_value());
    std::string expected = c.outcome;
    expected.replace(expected.find("{dest}"), 6, dest.string());
    EXPECT_EQ(installed.error().message, expected);
  }
}

TEST(InstallFetchedFile, FallbackCopiesTakeTheNextSequenceNumber) {
  halyn_testing::ScratchDir scratch;
  write_file(scratch / "blob", "cached");
  CreationLog disk;
  InstallSeams seams{&disk, refuse_links};
  const std::uint64_t first = halyn_inference::registry::install_sequence().load();
  ASSERT_TRUE(install_fetched_file(scratch / "blob", scratch / "config.json", seams).has_value());
  fs::remove(scratch / "config.json");
  ASSERT_TRUE(install_fetched_file(scratch / "blob", scratch / "config.json", seams).has_value());
  const auto pid = static_cast<std::uint32_t>(::getpid());
  EXPECT_EQ(disk.created(), (std::vector<std::string>{fmt::format(".config.json.halyn-install-{}-{}.tmp", pid, first),
                                                      fmt::format(".config.json.halyn-install-{}-{}.tmp", pid,
                                                                  first + 1)}));
}

TEST(InstallFetchedFile, ACopyFailureNamesTheTemporaryAndLeavesNothing) {
  halyn_testing::ScratchDir scratch;
  InstallSeams seams;
  seams.symlink = refuse_links;
  const auto installed = install_fetched_file(scratch / "missing-blob", scratch / "config.json", seams);
  ASSERT_FALSE(installed.has_value());
  EXPECT_TRUE(installed.error().message.starts_with("model download failed: copy to temporary destination " +
                                                    (scratch / ".config.json.halyn-install-").string()))
      << installed.error().message;
  EXPECT_EQ(scratch.entries(), std::vector<std::string>{});
}

// Crashed after every number of calls, the destination is absent or the
// whole new file, and the next install succeeds over whatever was left.
TEST(InstallFetchedFile, ACrashAtAnyStepLeavesNoTornDestination) {
  const std::string content(300000, 'c');
  std::size_t steps = 0;
  {
    halyn_testing::ScratchDir scratch;
    write_file(scratch / "blob", content);
    halyn_core::FaultInjectionFileSystem disk(scratch.path());
    InstallSeams seams{&disk, refuse_links};
    ASSERT_TRUE(install_fetched_file(scratch / "blob", scratch / "model.gguf", seams).has_value());
    steps = disk.calls();
  }
  for (std::size_t k = 0; k <= steps; ++k) {
    SCOPED_TRACE(k);
    halyn_testing::ScratchDir scratch;
    write_file(scratch / "blob", content);
    halyn_core::FaultInjectionFileSystem disk(scratch.path());
    InstallSeams seams{&disk, refuse_links};
    disk.inject({.nth = static_cast<int>(k) + 1, .sticky = true});
    (void)install_fetched_file(scratch / "blob", scratch / "model.gguf", seams);
    disk.crash(halyn_core::UnsyncedBytes::torn);
    if (fs::exists(scratch / "model.gguf")) EXPECT_EQ(read_file(scratch / "model.gguf"), content);
    ASSERT_TRUE(install_fetched_file(scratch / "blob", scratch / "model.gguf", seams).has_value());
    EXPECT_EQ(read_file(scratch / "model.gguf"), content);
  }
}

}  // namespace hub_file_install_test
