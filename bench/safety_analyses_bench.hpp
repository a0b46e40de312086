// Safety analyses throughput, run by verify_bench:
//   - check_intent on 25 layers of 3 actions, each depending on the whole
//     previous layer, one untrusted root;
//   - check_intent on a 10,000-action chain with one untrusted root;
//   - analyze of 2,000 operations listed in reverse dependency order;
//   - check_information_flow of a 2,000-action chain with forbidden
//     sequences and a few declassifiers.
// Prints milliseconds per call.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "bench_timing.hpp"
#include "halyn/verify/concurrency.hpp"
#include "halyn/verify/infoflow.hpp"
#include "halyn/verify/intent.hpp"

namespace halyn_bench {

inline std::vector<halyn_verify::intent::IntentAction> layered_plan(int layers, int width) {
  std::vector<halyn_verify::intent::IntentAction> actions;
  for (int layer = 0; layer < layers; ++layer) {
    for (int k = 0; k < width; ++k) {
      halyn_verify::intent::IntentAction a;
      a.id = fmt::format("l{}_{}", layer, k);
      a.tool = "t";
      a.untrusted = layer == 0 && k == 0;
      for (int p = 0; layer > 0 && p < width; ++p) a.depends_on.push_back(fmt::format("l{}_{}", layer - 1, p));
      actions.push_back(std::move(a));
    }
  }
  return actions;
}

inline std::vector<halyn_verify::concurrency::AgentOp> reverse_ordered_ops(int n) {
  std::vector<halyn_verify::concurrency::AgentOp> ops(n);
  for (int i = 0; i < n; ++i) {
    auto& op = ops[i];
    op.id = fmt::format("op{}", i);
    op.read_set = {fmt::format("k{}", i % 10)};
    op.write_set = {fmt::format("k{}", (i + 1) % 10)};
    if (i + 1 < n) op.depends_on = {fmt::format("op{}", i + 1)};
    op.commit_at = 2 * static_cast<std::uint64_t>(n - i);
    op.read_at = op.commit_at - 1;
  }
  return ops;
}

inline halyn_ir::ActionProposal flow_chain(int n) {
  halyn_ir::ActionProposal p;
  p.id = "flow";
  for (int i = 0; i < n; ++i) {
    halyn_ir::Action a;
    a.id = fmt::format("a{}", i);
    a.tool = i % 100 == 0 ? "read" : i % 100 == 50 ? "send" : i % 500 == 275 ? "scrub" : "plain";
    a.expected_effects = {{fmt::format("k{}", i), true}};
    if (i > 0) a.state_dependencies = {fmt::format("k{}", i - 1)};
    p.actions.push_back(std::move(a));
  }
  return p;
}

inline void run_safety_benchmarks() {
  using namespace halyn_verify;
  const auto measure = [](const char* what, auto&& run) {
    std::printf("%-60s %10.3f ms/call\n", what, time_rounds(run).ms_each());
  };
  const auto layered = layered_plan(25, 3);
  const intent::IntentSpec spec{{"other"}, {}, {}};
  measure("check_intent: 25 x 3 layered plan, one untrusted root", [&] {
    if (intent::check_intent(spec, layered).commit_blocked.size() != 73) std::abort();
  });
  const auto chain = layered_plan(10000, 1);
  measure("check_intent: 10,000-action chain, one untrusted root", [&] {
    if (intent::check_intent(spec, chain).commit_blocked.size() != 10000) std::abort();
  });
  const auto ops = reverse_ordered_ops(2000);
  measure("analyze: 2,000 operations in reverse dependency order", [&] {
    if (concurrency::analyze(ops).level != concurrency::ConsistencyLevel::l4) std::abort();
  });
  const auto proposal = flow_chain(2000);
  infoflow::LabelMap labels = {{"read", {"read_secret", infoflow::Confidentiality::secret}},
                               {"send", {"send_out", infoflow::Confidentiality::public_}},
                               {"scrub", {std::nullopt, infoflow::Confidentiality::public_,
                                          infoflow::TrustLevel::trusted, false, true}}};
  const infoflow::FlowPolicy policy{infoflow::Confidentiality::internal, {{"read_secret", "send_out"}}};
  measure("check_information_flow: 2,000 actions, forbidden sequences", [&] {
    if (infoflow::check_information_flow(proposal, labels, policy).safe) std::abort();
  });
}

}  // namespace halyn_bench
