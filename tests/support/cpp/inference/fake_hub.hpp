// The loopback model hub of the test binary (tests/support/fake_hub.py on
// the scripted test server) with its fixture tree: started on first use,
// stopped by a GoogleTest environment when the binary's tests end; `fresh()`
// resets the server and empties the tree for each test.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "halyn/core/json.hpp"
#include "halyn/testing/fake_http.hpp"
#include "halyn/testing/file_fixtures.hpp"
#include "halyn/testing/scratch_dir.hpp"
#include "halyn/proto/canonical.hpp"

namespace inference_tests {

// The revision fake_hub.py answers for a repository without a meta file.
inline constexpr std::string_view kHubRevision = "0123456789abcdef0123456789abcdef01234567";

class FakeHub : public ::testing::Environment {
 public:
  static FakeHub& fresh() {
    static FakeHub* hub = [] {
      auto* made = new FakeHub;
      ::testing::AddGlobalTestEnvironment(made);
      return made;
    }();
    hub->start();
    hub->server_->reset();
    std::filesystem::remove_all(hub->root_->path() / "repos");
    std::filesystem::remove_all(hub->root_->path() / "meta");
    return *hub;
  }

  void TearDown() override {
    server_.reset();
    root_.reset();
  }

  halyn_testing::FakeHttp& server() { return *server_; }
  const std::string& url() const { return server_->http_url(); }

  // Puts `content` at `file` of the repository `repo` ("org/name").
  void add_file(std::string_view repo, std::string_view file, std::string_view content) const {
    const auto path = root_->path() / "repos" / std::string(repo) / std::string(file);
    std::filesystem::create_directories(path.parent_path());
    halyn_testing::write_file(path, std::string(content));
  }
  // Overrides what fake_hub.py answers for `repo` ({"revision", "siblings"}).
  void set_meta(std::string_view repo, const halyn_core::json::Json& meta) const {
    std::string name(repo);
    name.replace(name.find('/'), 1, "--");
    const auto path = root_->path() / "meta" / (name + ".json");
    std::filesystem::create_directories(path.parent_path());
    halyn_testing::write_file(path, meta.dump());
  }

  // The paths of the requests received so far ("/org/m/resolve/main/f").
  std::vector<std::string> paths(int min_count = 0) const {
    std::vector<std::string> seen;
    for (const auto& request : server_->requests(min_count)) seen.push_back(request["path"]);
    return seen;
  }

  // The ETag fake_hub.py gives `content`: its SHA-256.
  static std::string blob_name(std::string_view content) { return halyn_proto::canonical::sha256_hex(content); }

 private:
  void start() {
    if (server_) return;
    root_ = std::make_unique<halyn_testing::ScratchDir>();
    halyn_testing::FakeHttpOptions options;
    options.script = (source_dir() / "tests" / "support" / "fake_hub.py").string();
    options.extra_args = {"--root", root_->path().string()};
    server_ = std::make_unique<halyn_testing::FakeHttp>(options);
  }

  static std::filesystem::path source_dir() {
    const char* from_env = std::getenv("HALYN_SOURCE_DIR");
    return from_env && *from_env ? std::filesystem::path(from_env) : std::filesystem::path(HALYN_SOURCE_DIR);
  }

  std::unique_ptr<halyn_testing::ScratchDir> root_;
  std::unique_ptr<halyn_testing::FakeHttp> server_;
};

}  // namespace inference_tests
