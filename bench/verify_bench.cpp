// Proposal verifier throughput:
//   - verify of a 5,000-action proposal in which 100 actions write one key
//     (4,950 undeclared write-conflict pairs), the rest independent reads;
//   - verify_with_schemas of 1,000 independent tool calls against schemas;
//   - simulate of both.
// Prints milliseconds per call.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "bench_timing.hpp"
#include "halyn/verify/simulation.hpp"
#include "halyn/verify/verify.hpp"
#include "safety_analyses_bench.hpp"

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
  halyn_bench::run_safety_benchmarks();
  return 0;
}
