// Conversation compaction and eviction planning at scale.
//
// 1. `compact_conversation` over 5,000 low-importance turns with 1,024-
//    dimension embeddings (40 topics, so clusters fill), an instant fake
//    model and clusters of 8: min and median per pass, each pass on a fresh
//    engine. Beside it, on the same turns: `cluster_by_topic` alone (items x
//    open clusters x dimensions) and `remove_conversation_nodes` alone (it
//    rebuilds the `NextTurn` chain over every edge on each call), with
//    their shares of the pass.
// 2. `plan_eviction` of 100,000 episodes beside its floor, a `std::stable_sort`
//    of the same (priority, recency, id) keys.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "bench_timing.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/memgine/engine/memory_engine.hpp"
#include "halyn/memgine/eviction.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using halyn_memgine::Embedding;
using halyn_memgine::MemoryEngine;
using halyn_memgine::NodeIndex;

constexpr int kTurns = 5'000;
constexpr std::size_t kDimensions = 1'024;
constexpr int kTopics = 40;
constexpr int kPasses = 5;
constexpr int kEpisodes = 100'000;

// Turn i talks about topic i % kTopics; its text says which ("... #i").
std::string turn_text(int i) { return fmt::format("talk about subject {} and the usual things #{}", i % kTopics, i); }

// A unit vector near the topic's axis, the same for the same turn.
Embedding vector_for(int topic, int turn) {
  std::mt19937 noise(static_cast<unsigned>(turn));
  std::normal_distribution<float> jitter(0.0f, 0.01f);
  Embedding v(kDimensions);
  for (auto& x : v) x = jitter(noise);
  v[static_cast<std::size_t>(topic) % kDimensions] += 1.0f;
  float norm = 0;
  for (float x : v) norm += x * x;
  norm = std::sqrt(norm);
  for (auto& x : v) x /= norm;
  return v;
}

// Answers every request at once: one fixed summary, and each text's vector.
class InstantModel final : public halyn_memgine::InferenceHandle {
 public:
  boost::asio::awaitable<halyn_core::Result<std::string, halyn_inference::InferenceError>> generate(
      halyn_inference::tasks::generate::GenerateRequest) override {
    co_return std::string(R"({"summary":"the turns talked about one subject","key_facts":[]})");
  }
  boost::asio::awaitable<halyn_core::Result<std::vector<Embedding>, halyn_inference::InferenceError>> embed(
      halyn_inference::tasks::embed::EmbedRequest request) override {
    std::vector<Embedding> out;
    for (const auto& text : request.texts) {
      const auto hash = text.rfind('#');
      const int turn = hash == std::string::npos ? 0 : std::stoi(text.substr(hash + 1));
      out.push_back(vector_for(turn % kTopics, turn));
    }
    co_return out;
  }
};

halyn_memgine::MemgineConfig bench_config() {
  auto c = halyn_memgine::example_config();
  c.token_budget = 1'000;
  c.conversation_ratio = 1.0;
  c.compaction_trigger_ratio = 0.8;
  c.summary_promotion_ratio = 1e12;
  c.keep_recent_turns = 0;
  c.max_cluster_size = 8;
  return c;
}

// An engine holding every turn, embedded.
std::unique_ptr<MemoryEngine> filled_engine(const std::shared_ptr<InstantModel>& model) {
  auto engine = std::make_unique<MemoryEngine>(bench_config(), model);
  for (int i = 0; i < kTurns; ++i) {
    halyn_memgine::MemNode turn;
    turn.kind = halyn_memgine::graph::MemKind::turn;
    turn.layer = 3;
    turn.key = i % 2 ? "assistant" : "user";
    turn.content = turn_text(i);
    turn.ts = halyn_core::DateTime(halyn_core::DateTime::TimePoint(std::chrono::seconds(1'700'000'000 + i)));
    engine->queue_embedding(engine->graph().insert(std::move(turn)));
  }
  halyn_core::block_on(engine->embed_pending());
  return engine;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void row(const char* what, const halyn_bench::Spread& s) {
  fmt::print("  {:<44} {:>10.2f} {:>10.2f}\n", what, s.min * 1e3, s.median * 1e3);
}

halyn_memgine::EpisodeKind kind_of(int i) {
  using K = halyn_memgine::EpisodeKind;
  constexpr K kinds[] = {K::constraint, K::user_turn, K::agent_reasoning, K::action_result, K::observation};
  return kinds[static_cast<std::size_t>(i) % 5];
}

}  // namespace

int main() {
  auto model = std::make_shared<InstantModel>();
  std::vector<double> pass_s, cluster_s, remove_s;
  std::uint64_t summarized = 0, created = 0;
  for (int round = 0; round < kPasses; ++round) {
    auto engine = filled_engine(model);
    std::vector<halyn_memgine::compaction::ClusterItem> items;
    std::vector<NodeIndex> nodes;
    for (const auto& ref : engine->graph().nodes_by_layer(3)) {
      items.push_back({ref.index, *engine->embedding(ref.index)});
      nodes.push_back(ref.index);
    }
    auto start = Clock::now();
    const auto clusters = halyn_memgine::compaction::cluster_by_topic(items, 8, 0.65f);
    cluster_s.push_back(seconds_since(start));

    auto copy = filled_engine(model);
    start = Clock::now();
    copy->graph().remove_conversation_nodes(nodes);
    remove_s.push_back(seconds_since(start));

    start = Clock::now();
    const auto report = halyn_core::block_on(engine->compact_conversation());
    pass_s.push_back(seconds_since(start));
    summarized = report.turns_summarized;
    created = report.summaries_created;
    if (round == 0) fmt::print("clusters of one pass: {}\n", clusters.size());
  }
  fmt::print("compact_conversation: {} turns, {} dimensions, clusters of 8; {} passes ({} turns summarized, {} "
             "summaries)\n",
             kTurns, kDimensions, kPasses, summarized, created);
  fmt::print("  {:<44} {:>10} {:>10}\n", "", "min ms", "median ms");
  const auto pass = halyn_bench::spread_of(pass_s);
  const auto cluster = halyn_bench::spread_of(cluster_s);
  const auto remove = halyn_bench::spread_of(remove_s);
  row("compact_conversation (one pass)", pass);
  row("cluster_by_topic alone", cluster);
  row("remove_conversation_nodes alone", remove);
  fmt::print("  shares of the median pass: clustering {:.0f}%, removal {:.0f}%\n",
             100 * cluster.median / pass.median, 100 * remove.median / pass.median);

  std::vector<halyn_memgine::ContextEpisode> episodes;
  std::mt19937 random(7);
  for (int i = 0; i < kEpisodes; ++i) {
    episodes.push_back({fmt::format("e{}", random() % 1'000'000), kind_of(i), random() % 1'000, i % 3 == 0,
                        i % 97 == 0, random() % 10'000});
  }
  std::vector<std::function<void()>> runs = {
      [&] { (void)halyn_memgine::plan_eviction(episodes, 1'000).evicted.size(); },
      [&] {
        std::vector<std::tuple<int, std::uint64_t, std::string_view>> keys;
        keys.reserve(episodes.size());
        for (const auto& e : episodes) {
          keys.emplace_back(static_cast<int>(e.kind), e.recency, e.id);
        }
        std::stable_sort(keys.begin(), keys.end());
      },
  };
  const auto spreads = halyn_bench::interleaved_spreads(runs, 15);
  fmt::print("plan_eviction of {} episodes (ms, min / median)\n", kEpisodes);
  halyn_bench::print_peer_row("  plan_eviction", spreads[0], "std::stable_sort of keys", spreads[1], 20);
  return 0;
}
