// Policy throughput: the tier and reversibility of one action carrying a
// 10 MB string parameter (one haystack shared by both), and
// permgate::evaluate of a 20-action proposal against a ledger of 100,000
// lines, which every call reads again.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <unistd.h>

#include "bench_timing.hpp"
#include "halyn/ffi_common/permgate.hpp"
#include "halyn/policy/haystack.hpp"
#include "halyn/policy/reversibility.hpp"
#include "halyn/policy/risk_classifier.hpp"

namespace {

namespace permission = halyn_policy::permission;

void bench_classification() {
  halyn_ir::Action action;
  action.type = halyn_ir::ActionType::tool_call;
  action.tool = "write_file";
  action.parameters["path"] = "/tmp/bench.txt";
  action.parameters["content"] = std::string(10 * 1024 * 1024, 'x');
  const permission::RiskClassifier classifier;
  int sink = 0;
  const auto timing = halyn_bench::time_rounds([&] {
    const std::string haystack = permission::action_haystack(action);
    sink += static_cast<int>(classifier.classify_with_haystack(action, haystack));
    sink += static_cast<int>(permission::classify_reversibility_with_haystack(action, haystack));
  });
  std::printf("tier + reversibility, 10 MB parameter: %.1f ms each, %.0f MB/s (%d)\n", timing.ms_each(),
              10.0 / (timing.ms_each() / 1e3), sink & 1);
}

void bench_evaluate() {
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("halyn-policy-bench-{}", ::getpid());
  std::filesystem::create_directories(dir);
  const auto ledger = (dir / "ledger.jsonl").string();
  {
    std::ofstream out(ledger, std::ios::binary);
    for (int i = 0; i < 100000; ++i) {
      out << fmt::format(
          R"({{"fingerprint":"tool_call|tool{}|{{}}","required_tier":"full_access","decision":"approved","reviewer":"r","reason":"bench","evidence":null,"decided_at":"2026-03-01T09:30:00+00:00"}})",
          i)
          << '\n';
    }
  }
  std::string actions;
  for (int i = 0; i < 20; ++i) {
    actions += fmt::format(R"({}{{"id":"a{}","type":"tool_call","tool":"tool{}","parameters":{{"path":"/tmp/{}"}}}})",
                           i ? "," : "", i, i * 7, i);
  }
  const std::string proposal = fmt::format(R"({{"id":"p","actions":[{}]}})", actions);
  std::size_t sink = 0;
  const auto timing = halyn_bench::time_rounds([&] {
    auto rows = halyn_ffi_common::permgate::evaluate(proposal, "sandbox_edit", ledger);
    sink += rows ? rows->size() : 0;
  });
  std::printf("permgate::evaluate, 20 actions, 100000-line ledger: %.1f ms per call (%zu)\n", timing.ms_each(),
              sink & 1);
  std::filesystem::remove_all(dir);
}

}  // namespace

int main() {
  bench_classification();
  bench_evaluate();
  return 0;
}
