#include "halyn/multi/patterns/vote.hpp"

#include <map>
#include <utility>

#include <fmt/format.h>

#include "halyn/core/log.hpp"
#include "halyn/core/text.hpp"
#include "halyn/multi/patterns/swarm.hpp"
#include "agent_step.hpp"

namespace halyn_multi::patterns {

namespace vote_impl {

constexpr std::string_view kSynthesizerTask = "Task: {}\n\nVotes:\n{}\n\nPick the best answer or synthesize a consensus.";

std::string normalised(std::string_view answer) {
  return halyn_core::to_lowercase(halyn_core::trim_whitespace(answer));
}

// The majority among `usable`: the winner's text and its share.
std::pair<std::string, double> majority(const std::vector<const AgentOutput*>& usable) {
  struct Tally {
    std::size_t count = 0;
    // The first vote of the form, which also breaks ties.
    std::size_t first = 0;
  };
  std::map<std::string, Tally, std::less<>> tallies;
  for (std::size_t i = 0; i < usable.size(); ++i) {
    auto [at, fresh] = tallies.try_emplace(normalised(usable[i]->answer), Tally{0, i});
    ++at->second.count;
  }
  const Tally* best = nullptr;
  for (const auto& [form, tally] : tallies) {
    if (best == nullptr || tally.count > best->count || (tally.count == best->count && tally.first < best->first)) {
      best = &tally;
    }
  }
  return {usable[best->first]->answer,
          static_cast<double>(best->count) / static_cast<double>(usable.size())};
}

}  // namespace vote_impl

Vote Vote::with_synthesizer(AgentSpec spec) && {
  synthesizer = std::move(spec);
  return std::move(*this);
}

boost::asio::awaitable<std::expected<VoteResult, MultiError>> Vote::run(std::string task,
                                                                         std::shared_ptr<AgentRunner> runner,
                                                                         const SharedInfra& infra,
                                                                         PatternCancel cancel) const {
  namespace log = halyn_core::log;
  auto span = log::Span::open(log::Level::info, "halyn_multi::patterns::vote", "multi.vote", {});
  const Swarm voters = Swarm::make(agents, SwarmMode::parallel);
  HALYN_CO_ASSIGN_OR_RETURN(SwarmResult swarm, (co_await voters.run(task, runner, infra, cancel)));
  VoteResult result{std::move(task), std::move(swarm.outputs), "", 0.0};

  std::vector<const AgentOutput*> usable;
  for (const AgentOutput& vote : result.votes) {
    if (is_usable(vote)) usable.push_back(&vote);
  }
  if (usable.empty()) co_return result;
  if (!synthesizer) {
    std::tie(result.winner, result.agreement_ratio) = vote_impl::majority(usable);
    co_return result;
  }

  result.agreement_ratio = 1.0;
  result.winner = usable.front()->answer;
  if (is_cancelled(cancel)) co_return result;
  std::string lines;
  for (const AgentOutput* vote : usable) append_answer_line(lines, *vote, kVoteLineBytes);
  auto step = co_await detail::run_agent_step(infra, *runner, *synthesizer,
                                              fmt::format(fmt::runtime(vote_impl::kSynthesizerTask), result.task, lines));
  if (step.output) result.winner = std::move(step.output->answer);
  co_return result;
}

}  // namespace halyn_multi::patterns
