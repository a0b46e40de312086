// The provider emulator of the test binary (tests/support/provider_emulator.py
// on the scripted test server): started on first use, stopped by a
// GoogleTest environment when the binary's tests end, reset for each test.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "halyn/testing/fake_http.hpp"
#include "halyn/testing/file_fixtures.hpp"

namespace inference_tests {

// The key every emulated provider accepts.
inline constexpr std::string_view kEmulatorKey = "emulator-key";
// The AWS key pair whose signatures the emulated Bedrock accepts.
inline constexpr std::string_view kEmulatorAwsAccessKey = "AKIDEMULATOR";
inline constexpr std::string_view kEmulatorAwsSecret = "emulator-aws-secret";

class ProviderEmulator : public ::testing::Environment {
 public:
  // The emulator, reset.
  static halyn_testing::FakeHttp& fresh() {
    auto& server = slot();
    if (!server) {
      halyn_testing::FakeHttpOptions options;
      options.script = (source_dir() / "tests" / "support" / "provider_emulator.py").string();
      options.extra_args = {"--api-key",        std::string(kEmulatorKey),          "--aws-access-key",
                            std::string(kEmulatorAwsAccessKey), "--aws-secret-key", std::string(kEmulatorAwsSecret)};
      server = std::make_unique<halyn_testing::FakeHttp>(options);
    }
    server->reset();
    return *server;
  }

  void TearDown() override { slot().reset(); }

  static std::filesystem::path source_dir() {
    const char* from_env = std::getenv("HALYN_SOURCE_DIR");
    return from_env && *from_env ? std::filesystem::path(from_env) : std::filesystem::path(HALYN_SOURCE_DIR);
  }

  // A fixture file of the emulated providers, as bytes.
  static std::string fixture(std::string_view protocol, std::string_view name) {
    auto path = source_dir() / "components" / "halyn-inference" / "tests" / "fixtures" / "providers" /
                std::string(protocol) / std::string(name);
    return halyn_testing::read_file(path);
  }

 private:
  static std::unique_ptr<halyn_testing::FakeHttp>& slot() {
    static std::unique_ptr<halyn_testing::FakeHttp> server;
    return server;
  }
};

}  // namespace inference_tests
