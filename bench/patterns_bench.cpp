// Multi-agent patterns with agents that answer at once, so that what is
// timed is the pattern itself.
//
// (a) A parallel swarm of 500 agents over a no-op C++ runner, beside the
//     floor of the same 500 agents run one after another in a plain loop
//     (admission, a fresh runtime over the run's services, the runner's call,
//     the budget's charge): what running them as tasks, joining them and
//     publishing their answers adds. Prints min and median wall time of
//     both, the swarm's time per agent and the peak resident growth of one
//     swarm run.
// (b) A tournament of 64 competitors whose answers are 100 KB each, judged
//     by a no-op C++ judge (63 matches): min and median wall time, and the
//     peak resident growth of one run beside the answers' total (the goal:
//     within 2x, since judge prompts are built one match at a time).
// (c) Map-reduce of 10,000 items, at most 5 mappers at once, over a no-op
//     mapper that yields once while it holds its permit: min and median
//     wall time, the peak resident growth of one run, and the peak number of
//     mappers at work at once (exactly 5 expected).
#include "bench_timing.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "halyn/core/runtime.hpp"
#include "halyn/multi/mailbox.hpp"
#include "halyn/multi/patterns/map_reduce.hpp"
#include "halyn/multi/patterns/swarm.hpp"
#include "halyn/multi/patterns/tournament.hpp"

namespace {

namespace patterns = halyn_multi::patterns;
using halyn_multi::AgentOutput;
using halyn_multi::AgentSpec;
using halyn_multi::SharedInfra;

constexpr int kAgents = 500;
constexpr int kRounds = 15;
constexpr int kCompetitors = 64;
constexpr std::size_t kAnswerBytes = 100 * 1024;
constexpr int kTournamentRounds = 5;

// Answers every agent at once, with no suspension.
class NoOpRunner final : public halyn_multi::AgentRunner {
 public:
  boost::asio::awaitable<std::expected<AgentOutput, halyn_multi::MultiError>> run(
      AgentSpec spec, std::string, halyn_engine::executor::Runtime&, std::shared_ptr<halyn_multi::Mailbox>) override {
    co_return AgentOutput{.name = std::move(spec.name), .answer = "ok", .turns = 1};
  }
};

// Competitors answer 100 KB; every judge answers "A".
class TournamentRunner final : public halyn_multi::AgentRunner {
 public:
  boost::asio::awaitable<std::expected<AgentOutput, halyn_multi::MultiError>> run(
      AgentSpec spec, std::string, halyn_engine::executor::Runtime&, std::shared_ptr<halyn_multi::Mailbox>) override {
    const bool judge = spec.name.starts_with("judge");
    co_return AgentOutput{.name = std::move(spec.name), .answer = judge ? "A" : std::string(kAnswerBytes, 'x')};
  }
};

constexpr std::size_t kItems = 10'000;
constexpr int kMapRounds = 5;

// Yields once inside each call, so that calls overlap, and keeps the peak
// number under way.
class CountingRunner final : public halyn_multi::AgentRunner {
 public:
  boost::asio::awaitable<std::expected<AgentOutput, halyn_multi::MultiError>> run(
      AgentSpec spec, std::string, halyn_engine::executor::Runtime&, std::shared_ptr<halyn_multi::Mailbox>) override {
    const int now = ++in_flight_;
    int peak = peak_.load();
    while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
    }
    auto executor = co_await boost::asio::this_coro::executor;
    co_await boost::asio::post(executor, boost::asio::use_awaitable);
    --in_flight_;
    co_return AgentOutput{.name = std::move(spec.name), .answer = "ok", .turns = 1};
  }
  int peak() const { return peak_.load(); }

 private:
  std::atomic<int> in_flight_{0};
  std::atomic<int> peak_{0};
};

std::vector<AgentSpec> many_agents(int count) {
  std::vector<AgentSpec> agents;
  for (int i = 0; i < count; ++i) agents.push_back(AgentSpec::make("agent" + std::to_string(i), ""));
  return agents;
}

void swarm_round(const patterns::Swarm& swarm, const std::shared_ptr<halyn_multi::AgentRunner>& runner) {
  auto infra = SharedInfra::make();
  auto result = halyn_core::block_on(swarm.run("T", runner, infra));
  if (!result || result->outputs.size() != static_cast<std::size_t>(kAgents)) std::abort();
}

boost::asio::awaitable<void> plain_loop(const std::vector<AgentSpec>& agents, halyn_multi::AgentRunner& runner,
                                        const SharedInfra& infra) {
  auto mailbox = std::make_shared<halyn_multi::Mailbox>();
  for (const AgentSpec& spec : agents) {
    if (!infra.begin_agent()) std::abort();
    auto runtime = infra.make_runtime();
    auto output = co_await runner.run(spec, "T", runtime, mailbox);
    if (!output) std::abort();
    infra.record_output(*output);
  }
}

void floor_round(const std::vector<AgentSpec>& agents, halyn_multi::AgentRunner& runner) {
  auto infra = SharedInfra::make();
  halyn_core::block_on(plain_loop(agents, runner, infra));
}

void tournament_round(const patterns::Tournament& tournament,
                      const std::shared_ptr<halyn_multi::AgentRunner>& runner) {
  auto infra = SharedInfra::make();
  auto result = halyn_core::block_on(tournament.run("T", runner, infra));
  if (result.matches.size() != static_cast<std::size_t>(kCompetitors - 1)) std::abort();
}

}  // namespace

int main() {
  auto runner = std::make_shared<NoOpRunner>();
  const auto agents = many_agents(kAgents);
  const auto swarm = patterns::Swarm::make(agents, patterns::SwarmMode::parallel);

  std::vector<std::function<void()>> runs{[&] { swarm_round(swarm, runner); }, [&] { floor_round(agents, *runner); }};
  auto spreads = halyn_bench::interleaved_spreads(runs, kRounds);

  halyn_bench::reset_peak();
  const long before_kb = halyn_bench::status_kb("VmRSS");
  swarm_round(swarm, runner);
  const long peak_kb = halyn_bench::status_kb("VmHWM");

  std::printf("(a) parallel swarm of %d no-op agents, %d rounds taking turns (ms: min median)\n", kAgents, kRounds);
  halyn_bench::print_peer_row("swarm", spreads[0], "one after another (floor)", spreads[1], 8);
  std::printf("    per agent: min %.2f us, median %.2f us; over the floor: min %.2f us, median %.2f us\n",
              spreads[0].min * 1e6 / kAgents, spreads[0].median * 1e6 / kAgents,
              (spreads[0].min - spreads[1].min) * 1e6 / kAgents,
              (spreads[0].median - spreads[1].median) * 1e6 / kAgents);
  std::printf("    peak resident growth of one run: %ld KB\n", peak_kb - before_kb);

  const patterns::Tournament tournament{many_agents(kCompetitors), AgentSpec::make("judge", "")};
  auto judged = std::make_shared<TournamentRunner>();
  tournament_round(tournament, judged);
  std::vector<double> seconds;
  for (int round = 0; round < kTournamentRounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    tournament_round(tournament, judged);
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  const auto spread = halyn_bench::spread_of(seconds);
  halyn_bench::reset_peak();
  const long tournament_before_kb = halyn_bench::status_kb("VmRSS");
  tournament_round(tournament, judged);
  const long tournament_peak_kb = halyn_bench::status_kb("VmHWM");
  const double answers_kb = static_cast<double>(kCompetitors * kAnswerBytes) / 1024.0;
  std::printf("(b) tournament of %d competitors answering %zu KB each, no-op judge, %d rounds\n", kCompetitors,
              kAnswerBytes / 1024, kTournamentRounds);
  std::printf("    wall time: min %.3f ms, median %.3f ms\n", spread.min * 1e3, spread.median * 1e3);
  std::printf("    peak resident growth %ld KB, answers %.0f KB: %.2fx (goal within 2x)\n",
              tournament_peak_kb - tournament_before_kb, answers_kb,
              static_cast<double>(tournament_peak_kb - tournament_before_kb) / answers_kb);

  const patterns::MapReduce map_reduce{AgentSpec::make("m", ""), AgentSpec::make("r", ""), 5};
  std::vector<std::string> items(kItems, "item");
  auto counting = std::make_shared<CountingRunner>();
  auto map_round = [&] {
    auto infra = SharedInfra::make();
    auto result = halyn_core::block_on(map_reduce.run("T", items, counting, infra));
    if (result.map_outputs.size() != kItems) std::abort();
  };
  map_round();
  std::vector<double> map_seconds;
  for (int round = 0; round < kMapRounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    map_round();
    map_seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  const auto map_spread = halyn_bench::spread_of(map_seconds);
  halyn_bench::reset_peak();
  const long map_before_kb = halyn_bench::status_kb("VmRSS");
  map_round();
  const long map_peak_kb = halyn_bench::status_kb("VmHWM");
  std::printf("(c) map-reduce of %zu items, 5 at once, no-op mapper, %d rounds\n", kItems, kMapRounds);
  std::printf("    wall time: min %.3f ms, median %.3f ms; per item min %.2f us\n", map_spread.min * 1e3,
              map_spread.median * 1e3, map_spread.min * 1e6 / kItems);
  std::printf("    peak resident growth %ld KB; peak mappers at work %d (expected 5)\n", map_peak_kb - map_before_kb,
              counting->peak());
  return 0;
}
