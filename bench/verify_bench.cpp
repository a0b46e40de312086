// Proposal verifier throughput:
//   - verify of a 5,000-action proposal in which 100 actions write one key
//     (4,950 undeclared write-conflict pairs), the rest independent reads;
//   - verify_with_schemas of 1,000 independent tool calls against schemas;
//   - simulate of both;
//   - Monte-Carlo of a 100-action proposal, 10,000 trials, 1,000-key
//     initial state (trials per second, peak resident memory);
//   - check_transaction of 2,000 mutually unordered actions with 10 keys
//     each.
// Prints milliseconds per call.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "bench_timing.hpp"
#include "halyn/verify/montecarlo.hpp"
#include "halyn/verify/simulation.hpp"
#include "halyn/verify/transaction.hpp"
#include "halyn/verify/verify.hpp"

namespace {

namespace json = halyn_core::json;
using halyn_ir::Action;
using halyn_ir::ActionProposal;
using halyn_ir::ActionType;

ActionProposal shared_key_writers() {
  ActionProposal p;
  p.id = "writers";
  for (int i = 0; i < 5000; ++i) {
    Action a;
    a.id = fmt::format("a{}", i);
    if (i % 50 == 0) {
      a.type = ActionType::state_write;
      a.parameters = {{"key", "shared"}, {"value", i}};
    } else {
      a.type = ActionType::state_read;
      a.parameters = {{"key", fmt::format("k{}", i)}};
    }
    p.actions.push_back(std::move(a));
  }
  return p;
}

ActionProposal independent_tool_calls() {
  ActionProposal p;
  p.id = "calls";
  for (int i = 0; i < 1000; ++i) {
    Action a;
    a.id = fmt::format("c{}", i);
    a.tool = fmt::format("tool{}", i % 10);
    a.parameters = {{"query", fmt::format("q{}", i)}, {"limit", i}};
    a.expected_effects = {{fmt::format("out{}", i), true}};
    p.actions.push_back(std::move(a));
  }
  return p;
}

halyn_verify::ToolSchemas schemas() {
  halyn_verify::ToolSchemas out;
  for (int i = 0; i < 10; ++i) {
    auto schema = json::read<halyn_ir::ToolSchema>(fmt::format(
        R"({{"name":"tool{}","parameters":{{"required":["query"],"properties":{{"query":{{"type":"string"}},"limit":{{"type":["integer","null"]}}}}}}}})",
        i));
    if (!schema) std::abort();
    out.emplace(schema->name, std::move(*schema));
  }
  return out;
}

// Tool calls producing keys that the next action depends on, so failures
// cascade.
ActionProposal flaky_chain() {
  ActionProposal p;
  p.id = "chain";
  for (int i = 0; i < 100; ++i) {
    Action a;
    a.id = fmt::format("m{}", i);
    if (i % 2 == 0) {
      a.tool = fmt::format("tool{}", i % 10);
    } else {
      a.type = ActionType::assertion;
      a.state_dependencies = {fmt::format("out{}", i - 1)};
    }
    a.expected_effects = {{fmt::format("out{}", i), i}};
    p.actions.push_back(std::move(a));
  }
  return p;
}

halyn_core::json::JsonMap thousand_keys() {
  halyn_core::json::JsonMap out;
  for (int i = 0; i < 1000; ++i) out.emplace(fmt::format("init{}", i), i);
  return out;
}

// Every action reads five keys and writes five, none shared.
ActionProposal unordered_disjoint() {
  ActionProposal p;
  p.id = "disjoint";
  for (int i = 0; i < 2000; ++i) {
    Action a;
    a.id = fmt::format("u{}", i);
    for (int k = 0; k < 5; ++k) {
      a.read_set.push_back(fmt::format("r{}_{}", i, k));
      a.write_set.push_back(fmt::format("w{}_{}", i, k));
    }
    p.actions.push_back(std::move(a));
  }
  return p;
}

long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

template <class F>
void measure(const char* what, F&& run) {
  const auto timing = halyn_bench::time_rounds(run);
  std::printf("%-60s %10.3f ms/call\n", what, timing.ms_each());
}

}  // namespace

int main() {
  const auto writers = shared_key_writers();
  const auto calls = independent_tool_calls();
  const auto tool_schemas = schemas();
  measure("verify: 5,000 actions, 100 writers of one key", [&] {
    if (halyn_verify::verify(writers, nullptr, nullptr, 100).conflicts.size() != 4950) std::abort();
  });
  measure("verify_with_schemas: 1,000 independent tool calls", [&] {
    if (!halyn_verify::verify_with_schemas(calls, nullptr, &tool_schemas, 100).valid) std::abort();
  });
  measure("simulate: 5,000 actions, 100 writers of one key", [&] {
    if (halyn_verify::simulate(writers).size() != 1) std::abort();
  });
  measure("simulate: 1,000 independent tool calls", [&] {
    if (halyn_verify::simulate(calls).size() != 1000) std::abort();
  });
  const auto chain = flaky_chain();
  const auto initial = thousand_keys();
  halyn_verify::montecarlo::SuccessRates rates;
  for (int i = 0; i < 10; ++i) rates.emplace(fmt::format("tool{}", i), 0.9);
  const halyn_verify::montecarlo::MonteCarloConfig config{.trials = 10000};
  const auto mc = halyn_bench::time_rounds([&] {
    const auto r = halyn_verify::montecarlo::simulate_monte_carlo(chain, &initial, rates, nullptr, config);
    if (r.action_outcomes.size() != 100) std::abort();
  });
  std::printf("%-60s %10.0f trials/s (peak RSS %ld KiB)\n", "monte carlo: 100 actions, 1,000-key initial state",
              mc.per_second() * config.trials, peak_rss_kib());
  const auto disjoint = unordered_disjoint();
  measure("check_transaction: 2,000 unordered actions, 10 keys each", [&] {
    if (!halyn_verify::transaction::check_transaction(disjoint, {}).consistent) std::abort();
  });
  return 0;
}
