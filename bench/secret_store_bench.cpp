// The secret store's get beside the bare process start it is built on: the
// fake keychain tool (through the process-wide store of a checking build)
// beside spawning the same wrapper with the same arguments through the
// process layer, and the real Secret Service in a private session beside
// spawning `secret-tool lookup` directly. Goal: each within 1.1x of its floor.
//
// Then what the store itself adds to a run (us per call, no goal):
// `SecretServiceStore::get` over a runner that answers at once, the executor
// alone, a named thread started and joined, and that runner called on the
// calling thread. The store's whole share of a lookup is the first row; the
// rest of a lookup is the child's. `--share-only` runs this part alone (for
// a profiler).
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "bench_timing.hpp"
#include "halyn/core/process.hpp"
#include "halyn/core/thread.hpp"
#include "halyn/secrets/secret_store.hpp"
#include "halyn/testing/fake_security.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/secret_service_session.hpp"

namespace {

// Many short rounds, taking turns, so that a load that changes while the
// benchmark runs weighs on the store and its floor alike.
constexpr int kRounds = 40;
constexpr int kLookupsPerRound = 25;
constexpr int kInstantRounds = 20;
constexpr int kInstantPerRound = 1000;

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

std::function<void()> lookups(std::function<void()> one, int count = kLookupsPerRound) {
  return [one, count] {
    for (int i = 0; i < count; ++i) one();
  };
}

// Answers every run at once with a found value, starting nothing.
class InstantRunner final : public halyn_core::ProcessRunner {
 public:
  boost::asio::awaitable<halyn_core::ProcessResult> run(halyn_core::ProcessSpec spec) override {
    co_return run_blocking(std::move(spec));
  }
  halyn_core::ProcessResult run_blocking(halyn_core::ProcessSpec) override {
    halyn_core::ProcessOutput out;
    out.standard_output.bytes = "bench-value";
    return out;
  }
};

void spawn(const std::vector<std::string>& argv) {
  auto ran = halyn_core::default_process_runner().run_blocking(halyn_core::ProcessSpec{.argv = argv});
  if (!ran || !ran->status.success()) die("floor spawn " + argv[0]);
}

}  // namespace

int main(int argc, char** argv) {
  const halyn_secrets::SecretRef ref = halyn_secrets::SecretRef::with_default_service("K");
  const bool share_only = argc > 1 && std::string_view(argv[1]) == "--share-only";
  if (!share_only) {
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
          if (auto got = store.get(ref); !got) die("fake tool get: " + got.error().display());
        }),
        lookups([&] { spawn({tool.wrapper().string(), "find-generic-password", "-s", "halyn", "-a", "K", "-g"}); }),
    };
    report("fake keychain tool, 1,000 lookups", halyn_bench::interleaved_spreads(runs, kRounds));
#endif
  }
  if (!share_only) {
    halyn_testing::SecretServiceSession session;
    if (!session.missing().empty()) {
      std::printf("secret service: skipped, %s\n", session.missing().c_str());
      return 0;
    }
    halyn_secrets::SecretServiceStore store;
    if (!store.put(ref, halyn_core::SecretText("bench-value"))) die("secret service put");
    std::vector<std::function<void()>> runs = {
        lookups([&] {
          if (auto got = store.get(ref); !got) die("secret service get: " + got.error().display());
        }),
        lookups([&] { spawn({"secret-tool", "lookup", "service", "halyn", "account", "K"}); }),
    };
    report("secret service, 1,000 lookups", halyn_bench::interleaved_spreads(runs, kRounds));
  }
  {
    // Where the store's share goes: the same lookup through the executor
    // alone, a named thread started and joined, and the runner called on
    // the calling thread.
    InstantRunner instant;
    halyn_secrets::SecurityCliExecutor executor;
    halyn_secrets::SecretServiceStore store(
        halyn_secrets::SecretServiceOptions{.runner = &instant, .executor = &executor});
    const std::vector<std::string> argv = {"secret-tool", "lookup", "service", "halyn", "account", "K"};
    std::vector<std::function<void()>> runs = {
        lookups(
            [&] {
              if (!store.get(ref)) die("instant get");
            },
            kInstantPerRound),
        lookups(
            [&] {
              auto ran = executor.run(instant, halyn_core::ProcessSpec{.argv = argv}, "lookup");
              if (!ran || !*ran) die("instant executor run");
            },
            kInstantPerRound),
        lookups(
            [&] {
              auto thread = halyn_core::spawn_named_thread("halyn-keychain-helper", [] {});
              if (!thread) die("thread");
              thread->join();
            },
            kInstantPerRound),
        lookups(
            [&] {
              if (!instant.run_blocking(halyn_core::ProcessSpec{.argv = argv})) die("instant run");
            },
            kInstantPerRound),
    };
    auto spreads = halyn_bench::interleaved_spreads(runs, kInstantRounds);
    auto us = [](double seconds) { return seconds * 1e6 / kInstantPerRound; };
    const char* rows[] = {"  SecretServiceStore::get", "  SecurityCliExecutor::run", "  a named thread started and joined",
                          "  the runner on the calling thread"};
    std::printf("%-44s %10s %10s\n", "store's share, a runner answering at once", "min", "median");
    for (std::size_t i = 0; i < spreads.size(); ++i) {
      std::printf("%-44s %10.1f %10.1f\n", rows[i], us(spreads[i].min), us(spreads[i].median));
    }
  }
  return 0;
}
