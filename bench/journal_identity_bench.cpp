// The start of a run of 1,000 trivial tool calls (the shape of the execute
// benchmark's concurrent level): the proposal's journal identity and its
// proposal_received entry, as the run now pays for them (the digest written
// straight from the record, a copy of the proposal for the entry, which is
// built only if the event is read), beside the peer of the same run, the
// value tree that was built first, digested, kept in the event and freed
// with the log. In microseconds per proposal, best and median of
// alternating rounds.
#include "bench_timing.hpp"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "halyn/core/json_codec.hpp"
#include "halyn/engine/execution_records.hpp"
#include "halyn/proto/canonical.hpp"

namespace {

constexpr int kActions = 1000;
constexpr int kRounds = 41;

halyn_ir::ActionProposal level_of_trivial_calls() {
  std::string text = R"({"id":"bench","actions":[)";
  for (int i = 0; i < kActions; ++i) {
    if (i > 0) text += ',';
    text += R"({"id":"a)" + std::to_string(i) + R"(","type":"tool_call","tool":"tool.)" + std::to_string(i) +
            R"(","failure_behavior":"skip"})";
  }
  text += "]}";
  return halyn_core::json::read<halyn_ir::ActionProposal>(text).value();
}

void print(const char* name, const halyn_bench::Spread& spread) {
  std::printf("  %-44s %9.1f %9.1f\n", name, spread.min * 1e6, spread.median * 1e6);
}

}  // namespace

int main() {
  const halyn_ir::ActionProposal proposal = level_of_trivial_calls();
  volatile std::size_t sink = 0;

  std::vector<std::function<void()>> runs = {
      // The peer: the value, its digest, the value freed (with the log).
      [&] {
        halyn_core::json::Json value = halyn_core::json::to_value(proposal);
        sink = sink + halyn_proto::canonical::sha256(value)->size();
      },
      // Now: the digest, and the renderer's copy, freed unread.
      [&] {
        sink = sink + halyn_engine::executor::proposal_journal_identity(proposal)->digest.size();
        auto entry = halyn_engine::executor::journal_value_renderer(proposal);
        sink = sink + (entry ? 1 : 0);
      },
      // The digest alone.
      [&] { sink = sink + halyn_engine::executor::proposal_journal_identity(proposal)->digest.size(); },
      // What a reader of the event then pays: the copy and the value.
      [&] {
        auto entry = halyn_engine::executor::journal_value_renderer(proposal);
        sink = sink + entry().size();
      },
  };
  const auto spreads = halyn_bench::interleaved_spreads(runs, kRounds);

  std::printf("journal identity of a proposal of %d trivial tool calls, us per proposal\n", kActions);
  std::printf("  %-44s %9s %9s\n", "", "min", "median");
  print("value tree, digested, kept, freed (before)", spreads[0]);
  print("digest from the record + entry's copy (now)", spreads[1]);
  print("  of which the digest", spreads[2]);
  print("entry rendered when read (copy + value)", spreads[3]);
  std::printf("  now / before: min %.2f, median %.2f\n", spreads[1].min / spreads[0].min,
              spreads[1].median / spreads[0].median);
  return 0;
}
