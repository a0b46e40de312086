// The engine used by several tasks at once: each model call of a pass is
// held at a gate while another task reads or changes the engine, so the
// order is set by construction, never by time.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "halyn/core/json_codec.hpp"
#include "halyn/testing/gate.hpp"

#include "engine_fixtures.hpp"

namespace concurrent_use_test {

using namespace engine_fixtures;
using namespace boost::asio::experimental::awaitable_operators;
using halyn_engine::executor::ConsolidationReport;
using halyn_testing::Gate;

// Holds the first call of one kind at `release`, opening `entered` once it
// is there; later calls pass.
struct HeldCall {
  std::shared_ptr<Gate> entered = std::make_shared<Gate>();
  std::shared_ptr<Gate> release = std::make_shared<Gate>();
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

  std::function<boost::asio::awaitable<void>()> hook() const {
    return [entered = entered, release = release, calls = calls]() -> boost::asio::awaitable<void> {
      if (calls->fetch_add(1) != 0) co_return;
      entered->open();
      co_await release->wait();
    };
  }
};

// `during` runs once the first call of the held kind is waiting, and the
// call is released when it is done; answers the pass's report and what
// `during` answered.
template <class T>
std::tuple<ConsolidationReport, T> consolidate_around(MemoryEngine& engine, const HeldCall& held,
                                                      std::function<boost::asio::awaitable<T>()> during) {
  auto beside = [&]() -> boost::asio::awaitable<T> {
    co_await held.entered->wait();
    T answer = co_await during();
    held.release->open();
    co_return answer;
  };
  return run([&]() -> boost::asio::awaitable<std::tuple<ConsolidationReport, T>> {
    co_return co_await (engine.consolidate() && beside());
  }());
}

// A context assembled while the pass waits for the model is the one
// assembled before the pass, and the pass reports and leaves exactly what
// the same pass alone does.
TEST(ConcurrentUse, AContextIsAssembledWhileAConsolidationWaitsForItsModel) {
  CompactingConversation alone;
  const std::string before = run(alone.engine->build_context("price"));
  const ConsolidationReport quiet = run(alone.engine->consolidate());
  const std::string after = run(alone.engine->build_context("price"));
  ASSERT_EQ(quiet.turns_compacted, 10u);
  ASSERT_EQ(quiet.summaries_created, 1u);

  struct Case {
    std::string name;
    bool hold_embedding;  // else the summary
  };
  for (const Case& c : {Case{"the turns' embedding", true}, Case{"the summary", false}}) {
    SCOPED_TRACE(c.name);
    CompactingConversation shared;
    HeldCall held;
    (c.hold_embedding ? shared.model->before_embed : shared.model->before_generate) = held.hook();
    auto [report, during] = consolidate_around<std::string>(
        *shared.engine, held, [&] { return shared.engine->build_context("price"); });
    EXPECT_EQ(during, before);
    EXPECT_EQ(halyn_core::json::write(report), halyn_core::json::write(quiet));
    EXPECT_EQ(run(shared.engine->build_context("price")), after);
  }
}

// A host removes one turn of the cluster while its summary is asked for,
// and a new node takes the freed slot. The answer is applied to what is
// left: the newcomer survives the pass, the other turns are summarised and
// removed.
TEST(ConcurrentUse, AConsolidationLeavesANodeThatTookASlotMeanwhile) {
  CompactingConversation shared;
  HeldCall held;
  shared.model->before_generate = held.hook();
  const NodeIndex gone = shared.turns[3];
  auto [report, newcomer] = consolidate_around<NodeIndex>(
      *shared.engine, held, [&]() -> boost::asio::awaitable<NodeIndex> {
        auto hold = co_await shared.engine->lock_state();
        shared.engine->graph().remove_conversation_nodes(std::vector<NodeIndex>{gone});
        co_return shared.engine->graph().insert(layer_node(MemKind::environment, 4, "window", "open", 50));
      });
  ASSERT_EQ(newcomer, gone);
  ASSERT_NE(shared.engine->graph().node(newcomer), nullptr);
  EXPECT_EQ(shared.engine->graph().node(newcomer)->content, "open");
  EXPECT_EQ(report.summaries_created, 1u);
  std::vector<std::string> conversation;
  for (const auto& ref : shared.engine->graph().nodes_by_layer(3)) conversation.push_back(ref.node->content);
  EXPECT_EQ(conversation, std::vector<std::string>{"they chose lunch"});
}

// A node removed while its vector is being made gets none, and the node
// that takes its slot meanwhile does not inherit it: it stays queued.
TEST(ConcurrentUse, AVectorReachesOnlyTheNodeItWasMadeFor) {
  CompactingConversation shared;
  HeldCall held;
  shared.model->before_embed = held.hook();
  const NodeIndex queued = shared.turns[0];
  shared.engine->queue_embedding(queued);
  auto beside = [&]() -> boost::asio::awaitable<NodeIndex> {
    co_await held.entered->wait();
    NodeIndex newcomer;
    {
      auto hold = co_await shared.engine->lock_state();
      shared.engine->graph().remove_conversation_nodes(std::vector<NodeIndex>{queued});
      newcomer = shared.engine->graph().insert(turn("user", "a later turn", 60));
      shared.engine->queue_embedding(newcomer);
    }
    held.release->open();
    co_return newcomer;
  };
  auto [stored, newcomer] = run([&]() -> boost::asio::awaitable<std::tuple<std::uint64_t, NodeIndex>> {
    co_return co_await (shared.engine->embed_pending() && beside());
  }());
  ASSERT_EQ(newcomer, queued);
  // The fact was sent with the turn, and is the one vector stored.
  EXPECT_EQ(stored, 1u);
  EXPECT_EQ(shared.engine->embedding(newcomer), nullptr);
  EXPECT_EQ(shared.engine->pending_embeddings(), std::vector<NodeIndex>{newcomer});
  EXPECT_EQ(run(shared.engine->embed_pending()), 1u);
  EXPECT_NE(shared.engine->embedding(newcomer), nullptr);
}

}  // namespace concurrent_use_test
