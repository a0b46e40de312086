// The secret store's get beside the bare process start it is built on: the
// fake keychain tool (through the process-wide store of a checking build)
// beside spawning the same wrapper with the same arguments through the
// process layer, and the real Secret Service in a private session beside
// spawning `secret-tool lookup` directly. Goal: each within 1.1x of its floor.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "bench_timing.hpp"
#include "halyn/core/process.hpp"
#include "halyn/secrets/secret_store.hpp"
#include "halyn/testing/fake_security.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/secret_service_session.hpp"

namespace {

constexpr int kRounds = 10;
constexpr int kLookupsPerRound = 100;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "failed: %s\n", what.c_str());
  std::exit(1);
}

void report(const char* name, const std::vector<halyn_bench::Spread>& spreads) {
  auto us = [](double seconds) { return seconds * 1e6 / kLookupsPerRound; };
  std::printf("%-44s %10s %10s\n", name, "min", "median");
  std::printf("%-44s %10.0f %10.0f\n", "  SecretStore::get (us per call)", us(spreads[0].min), us(spreads[0].median));
  std::printf("%-44s %10.0f %10.0f\n", "  floor: the same spawn (us per call)", us(spreads[1].min), us(spreads[1].median));
  std::printf("%-44s %10.2f %10.2f   (goal: <= 1.10)\n", "  ratio", spreads[0].min / spreads[1].min,
              spreads[0].median / spreads[1].median);
}

std::function<void()> lookups(std::function<void()> one) {
  return [one] {
    for (int i = 0; i < kLookupsPerRound; ++i) one();
  };
}

void spawn(const std::vector<std::string>& argv) {
  auto ran = halyn_core::default_process_runner().run_blocking(halyn_core::ProcessSpec{.argv = argv});
  if (!ran || !ran->status.success()) die("floor spawn " + argv[0]);
}

}  // namespace

int main() {
  const halyn_secrets::SecretRef ref = halyn_secrets::SecretRef::with_default_service("K");
  {
#if !defined(HALYN_CHECKING_BUILD)
    std::printf("fake keychain tool: skipped (configure the bench tree with -DHALYN_CHECKING_BUILD=ON)\n");
#else
    halyn_testing::FakeSecurityTool tool;
    tool.store(R"({"halyn\nK": "bench-value"})");
    halyn_testing::ScopedEnv use("HALYN_TEST_SECURITY_TOOL", tool.wrapper().string());
    halyn_testing::ScopedEnv no_log("FAKE_SECURITY_LOG", nullptr);
    auto& store = halyn_secrets::system_secret_store();
    std::vector<std::function<void()>> runs = {
        lookups([&] {
          if (!store.get(ref)) die("fake tool get");
        }),
        lookups([&] { spawn({tool.wrapper().string(), "find-generic-password", "-s", "halyn", "-a", "K", "-g"}); }),
    };
    report("fake keychain tool, 1,000 lookups", halyn_bench::interleaved_spreads(runs, kRounds));
#endif
  }
  {
    halyn_testing::SecretServiceSession session;
    if (!session.missing().empty()) {
      std::printf("secret service: skipped, %s\n", session.missing().c_str());
      return 0;
    }
    halyn_secrets::SecretServiceStore store;
    if (!store.put(ref, halyn_core::SecretText("bench-value"))) die("secret service put");
    std::vector<std::function<void()>> runs = {
        lookups([&] {
          if (!store.get(ref)) die("secret service get");
        }),
        lookups([&] { spawn({"secret-tool", "lookup", "service", "halyn", "account", "K"}); }),
    };
    report("secret service, 1,000 lookups", halyn_bench::interleaved_spreads(runs, kRounds));
  }
  return 0;
}
