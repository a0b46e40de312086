// Shared set-up of the DaemonClient tests: a private token directory, a clean
// environment, a test daemon, and blocking helpers over the runtime.
#pragma once

#include <utility>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "halyn/core/log.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/daemon_client/auth_token.hpp"
#include "halyn/daemon_client/daemon_client.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"
#include "halyn/testing/test_daemon.hpp"

namespace client_test {

using halyn_daemon_client::DaemonClient;
using halyn_testing::ScopedEnv;
using halyn_testing::ScratchDir;
using halyn_testing::TestDaemon;
using Json = halyn_core::json::Json;
using namespace std::chrono_literals;

// `work` is an awaitable, run on the runtime's workers, or marked to run on
// the calling thread.
template <class Work>
auto run(Work work) {
  return halyn_core::block_on(std::move(work));
}

// A connected client: the handshake went through.
inline std::shared_ptr<DaemonClient> connected(const TestDaemon& daemon) {
  auto client = DaemonClient::build({.url = daemon.url()});
  EXPECT_TRUE(run(client->connect()));
  return client;
}

// A fresh HALYN_HOME (so no token file unless a test writes one) and none of
// the variables that change how the client authenticates or waits.
class ClientTest : public ::testing::Test {
 protected:
  ClientTest()
      : halyn_home_("HALYN_HOME", home_.path().string()),
        auth_token_("HALYN_AUTH_TOKEN", std::nullopt),
        agent_id_("HALYN_AGENT_ID", std::nullopt),
        agent_token_("HALYN_AGENT_TOKEN", std::nullopt),
        daemon_timeout_("HALYN_DAEMON_TIMEOUT", std::nullopt),
        namespace_("HALYN_MEMORY_NAMESPACE", std::nullopt),
        no_warning_("HALYN_NO_VERSION_WARNING", "1") {}

 public:
  std::filesystem::path token_dir() const { return home_.path() / halyn_daemon_client::kHostBundleId; }

  void write_token(std::string_view file, std::string_view content) const {
    std::filesystem::create_directories(token_dir());
    std::ofstream(token_dir() / file, std::ios::binary | std::ios::trunc) << content;
  }

  std::shared_ptr<DaemonClient> client_for(const TestDaemon& daemon) const {
    return DaemonClient::build({.url = daemon.url()});
  }

  // The reply, or the display text of the failure. The calling thread runs
  // the call itself, as a blocking caller from Python does.
  static std::expected<Json, std::string> call(DaemonClient& client, std::string method, Json params = Json()) {
    auto reply = run(halyn_core::on_calling_thread(client.call(std::move(method), std::move(params))));
    if (!reply) return std::unexpected(reply.error().display());
    return std::move(*reply);
  }

  // Waits until the event is captured (the receive loop logged it).
  static bool wait_for_event(const halyn_core::log::CapturingSink& sink, std::string_view message,
                             std::size_t count = 1) {
    for (int i = 0; i < 500; ++i) {
      if (sink.find("halyn_daemon_client::proxy", message).size() >= count) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

 private:
  ScratchDir home_;
  ScopedEnv halyn_home_, auth_token_, agent_id_, agent_token_, daemon_timeout_, namespace_, no_warning_;
};

// The ids of the text frames the daemon received on a connection.
inline std::vector<Json> received_ids(const TestDaemon& daemon, std::optional<int> conn, int min_count) {
  std::vector<Json> ids;
  for (const auto& text : daemon.received_texts(conn, min_count)) ids.push_back(Json::parse(text).value("id", Json()));
  return ids;
}

}  // namespace client_test
