// A scripted model handle and small builders for the memory engine's tests.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "halyn/core/runtime.hpp"
#include "halyn/memgine/engine/memory_engine.hpp"
#include "halyn/testing/manual_clock.hpp"

namespace engine_fixtures {

using halyn_inference::InferenceError;
using halyn_inference::tasks::embed::EmbedRequest;
using halyn_inference::tasks::generate::GenerateRequest;
using halyn_memgine::Embedding;
using halyn_memgine::FactInput;
using halyn_memgine::MemoryEngine;
using halyn_memgine::NodeIndex;
using halyn_memgine::graph::MemKind;
using halyn_memgine::graph::MemNode;
using EmbedAnswer = halyn_core::Result<std::vector<Embedding>, InferenceError>;
using GenerateAnswer = halyn_core::Result<std::string, InferenceError>;

// Answers from a script and records every request. Replies come from
// `replies` by prompt, else from `reply_sequence` in order; embeddings from
// `embed_answers` in order, else one vector {text length} per text.
// `before_embed` and `before_generate`, when set, run inside each call of
// their kind before it answers (a wait, a rendezvous); `latency` delays
// every answer.
class ScriptedInference final : public halyn_memgine::InferenceHandle {
 public:
  boost::asio::awaitable<GenerateAnswer> generate(GenerateRequest request) override {
    co_await delay();
    if (before_generate) co_await before_generate();
    std::lock_guard lock(mutex_);
    generate_requests.push_back(request);
    if (auto it = replies.find(request.prompt); it != replies.end()) co_return it->second;
    if (reply_sequence.empty()) co_return std::unexpected(InferenceError::inference_failed("no scripted reply"));
    GenerateAnswer answer = reply_sequence.front();
    reply_sequence.pop_front();
    co_return answer;
  }

  boost::asio::awaitable<EmbedAnswer> embed(EmbedRequest request) override {
    const int now_in_flight = ++in_flight;
    int seen = max_in_flight.load();
    while (seen < now_in_flight && !max_in_flight.compare_exchange_weak(seen, now_in_flight)) {
    }
    co_await delay();
    if (before_embed) co_await before_embed();
    --in_flight;
    std::lock_guard lock(mutex_);
    embed_requests.push_back(request);
    if (!embed_answers.empty()) {
      EmbedAnswer answer = embed_answers.front();
      embed_answers.pop_front();
      co_return answer;
    }
    std::vector<Embedding> vectors;
    for (const auto& text : request.texts) vectors.push_back({static_cast<float>(text.size())});
    co_return vectors;
  }

  std::vector<EmbedRequest> embeds() const {
    std::lock_guard lock(mutex_);
    return embed_requests;
  }

  std::map<std::string, GenerateAnswer> replies;
  std::deque<GenerateAnswer> reply_sequence;
  std::deque<EmbedAnswer> embed_answers;
  std::function<boost::asio::awaitable<void>()> before_embed;
  std::function<boost::asio::awaitable<void>()> before_generate;
  std::chrono::milliseconds latency{0};
  std::vector<GenerateRequest> generate_requests;
  std::vector<EmbedRequest> embed_requests;
  std::atomic<int> in_flight{0};
  std::atomic<int> max_in_flight{0};

 private:
  boost::asio::awaitable<void> delay() const {
    if (latency.count() == 0) co_return;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, latency);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  mutable std::mutex mutex_;
};

inline halyn_core::DateTime at_second(int s) {
  return halyn_core::DateTime(halyn_core::DateTime::TimePoint(std::chrono::seconds(1'700'000'000 + s)));
}

inline FactInput fact(std::string id, std::string key, std::string content, int second = 0) {
  FactInput f;
  f.fact_id = std::move(id);
  f.key = std::move(key);
  f.content = std::move(content);
  f.source_type = "test";
  f.authority = "user";
  f.ts = at_second(second);
  f.scope = "global";
  return f;
}

inline MemNode layer_node(MemKind kind, std::uint8_t layer, std::string key, std::string content, int second) {
  MemNode n;
  n.kind = kind;
  n.layer = layer;
  n.key = std::move(key);
  n.content = std::move(content);
  n.ts = at_second(second);
  return n;
}

inline MemNode turn(std::string role, std::string content, int second) {
  return layer_node(MemKind::turn, 3, std::move(role), std::move(content), second);
}

inline halyn_memgine::MemgineConfig compacting_config() {
  auto config = halyn_memgine::example_config();
  config.token_budget = 100;
  config.conversation_ratio = 1.0;
  config.keep_recent_turns = 0;
  config.max_cluster_size = 16;
  return config;
}

// An engine whose consolidation compacts in one model call: a fact and ten
// low-importance turns of 40 bytes that fill the 100-token conversation
// budget. The turns' salient words keep the fact from covering them, so a
// pass embeds them, summarises them in one call ("they chose lunch") and
// removes them.
struct CompactingConversation {
  explicit CompactingConversation(halyn_memgine::MemgineConfig config = compacting_config())
      : model(std::make_shared<ScriptedInference>()), engine(std::make_shared<MemoryEngine>(config, model, clock)) {
    model->reply_sequence = {std::string(R"({"summary":"they chose lunch","key_facts":[]})")};
    engine->ingest_fact(fact("p", "price", "10 euro"));
    for (int i = 0; i < 10; ++i) {
      std::string content = "we chose lunch over dinner, turn " + std::to_string(i);
      content.resize(40, ' ');
      turns.push_back(engine->graph().insert(turn("user", std::move(content), i + 1)));
    }
  }

  halyn_testing::ManualWallClock clock;
  std::shared_ptr<ScriptedInference> model;
  std::shared_ptr<MemoryEngine> engine;
  std::vector<NodeIndex> turns;
};

template <class T>
T run(boost::asio::awaitable<T> work) {
  return halyn_core::block_on(std::move(work));
}

}  // namespace engine_fixtures
