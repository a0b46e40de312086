#include "halyn/whisper/model_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "halyn/core/forwarding_file_system.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace model_cache_test {

// Counts the descriptors it was asked to open.
class CountingFileSystem : public halyn_core::ForwardingFileSystem {
 public:
  halyn_core::FsResult<halyn_core::UniqueFd> open(int directory, const std::filesystem::path& path, int flags,
                                                  mode_t permissions = 0) override {
    ++opens;
    return ForwardingFileSystem::open(directory, path, flags, permissions);
  }
  std::atomic<int> opens{0};
};

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(WhisperModelCache, AnswersWhetherTheModelFileIsThere) {
  halyn_testing::ScratchDir root;
  const auto cache = root.path() / "models" / "whisper";
  write_file(cache / "ggml-base.en.bin", "weights");
  write_file(cache / "ggml-empty.bin", "");
  write_file(root.path() / "blobs" / "small", "weights");
  std::filesystem::create_symlink(root.path() / "blobs" / "small", cache / "ggml-small.bin");
  std::filesystem::create_symlink(root.path() / "blobs" / "gone", cache / "ggml-dangling.bin");

  struct Case {
    const char* name;
    std::optional<std::string> state_root;
    const char* model;
    bool cached;
    bool touches_disk;
  };
  const std::string here = root.path().string();
  const Case cases[] = {
      {"present", here, "base.en", true, true},
      {"absent", here, "tiny", false, true},
      {"a zero-byte file counts", here, "empty", true, true},
      {"a link is followed to its file", here, "small", true, true},
      {"a dangling link is no model", here, "dangling", false, true},
      {"no state root", std::nullopt, "base.en", false, false},
      {"a name that climbs out", here, "../x", false, false},
      {"a name with a separator", here, "a/b", false, false},
      {"an empty name", here, "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    halyn_testing::ScopedEnv halyn_home("HALYN_HOME", c.state_root);
    halyn_testing::ScopedEnv home("HOME", c.state_root);
    halyn_testing::ScopedEnv user_profile("USERPROFILE", std::nullopt);
    CountingFileSystem fs;
    EXPECT_EQ(halyn_whisper::model_cached(c.model, fs), c.cached);
    EXPECT_EQ(fs.opens > 0, c.touches_disk);
  }
}

TEST(WhisperModelCache, LivesUnderTheStateRoot) {
  halyn_testing::ScopedEnv halyn_home("HALYN_HOME", "/srv/state");
  EXPECT_EQ(halyn_whisper::model_cache_dir(), std::filesystem::path("/srv/state/models/whisper"));
  halyn_testing::ScopedEnv no_halyn_home("HALYN_HOME", std::nullopt);
  halyn_testing::ScopedEnv no_home("HOME", std::nullopt);
  halyn_testing::ScopedEnv no_profile("USERPROFILE", std::nullopt);
  EXPECT_EQ(halyn_whisper::model_cache_dir(), std::nullopt);
}

}  // namespace model_cache_test
