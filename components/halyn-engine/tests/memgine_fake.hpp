// A memory engine whose model answers from a script, for the tests of what
// the executor asks of an engine. It records every call, and whether the
// runtime's engine slot and the event log's lock were held when the call
// came.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "halyn/core/json_codec.hpp"
#include "executor/run_path.hpp"
#include "halyn/engine/runtime.hpp"

namespace halyn_engine::testing {

class ScriptedMemgine : public executor::MemgineEngine {
 public:
  using Skills = std::vector<executor::DistilledSkill>;
  using Reply = halyn_core::Result<std::string, executor::MemgineError>;
  using Evolution = halyn_core::Result<Skills, executor::MemgineError>;

  // One call as the engine saw it.
  struct Call {
    std::string operation;
    // The prompt, the ingested names, the domain: what the call was about.
    std::string detail;
    std::optional<std::string> tenant;
    bool slot_locked = false;
    bool log_locked = false;
  };

  static Reply model_error(std::string text) { return halyn_core::fail(executor::MemgineErrc::model_failed, text); }

  // Script: without a model nothing is generated. Replies are answered in
  // order (an exhausted script answers ""); a reply's skills are its
  // comma-separated names.
  bool model = true;
  std::deque<Reply> replies;
  // The most skills ingestion accepts from one call.
  std::uint64_t accept_limit = 1000;
  std::vector<std::string> domains;
  // By domain; a domain without an entry evolves no skill.
  std::map<std::string, Evolution> evolutions;

  // Lets the fake look at the runtime's locks; the runtime must outlive it.
  void watch(executor::Runtime& runtime) { runtime_ = &runtime; }
  std::vector<Call> calls() const { return calls_; }
  std::vector<std::string> operations() const {
    std::vector<std::string> names;
    for (const auto& call : calls_) names.push_back(call.operation);
    return names;
  }

  boost::asio::awaitable<std::string> build_context(std::string) override { co_return ""; }
  boost::asio::awaitable<executor::ConsolidationReport> consolidate() override {
    co_return executor::ConsolidationReport{};
  }

  // The prompts are the events written as one JSON array, so that a test
  // sees exactly which trace reached the model.
  std::string success_distillation_prompt(const std::vector<executor::TraceEvent>& successes) const override {
    return "successes:" + halyn_core::json::write(successes);
  }
  std::string failure_distillation_prompt(const std::vector<executor::TraceEvent>& failures) const override {
    return "failures:" + halyn_core::json::write(failures);
  }
  bool has_model() const override { return model; }
  boost::asio::awaitable<Reply> generate(std::string prompt) override {
    record("generate", std::move(prompt));
    if (replies.empty()) co_return std::string();
    auto reply = std::move(replies.front());
    replies.pop_front();
    co_return reply;
  }
  Skills parse_skills(std::string_view reply) const override {
    Skills skills;
    for (std::size_t start = 0; start < reply.size();) {
      auto end = std::min(reply.find(',', start), reply.size());
      skills.push_back({std::string(reply.substr(start, end - start))});
      start = end + 1;
    }
    return skills;
  }
  boost::asio::awaitable<std::uint64_t> ingest_provisional_candidates(Skills skills,
                                                                      std::optional<std::string> tenant) override {
    std::string names;
    for (const auto& skill : skills) names += (names.empty() ? "" : ",") + skill.name;
    record("ingest", names, std::move(tenant));
    co_return std::min<std::uint64_t>(skills.size(), accept_limit);
  }
  double evolution_threshold() const override { return 0.25; }
  boost::asio::awaitable<std::vector<std::string>> domains_needing_evolution(double threshold) override {
    record("domains", fmt::format("{}", threshold));
    co_return domains;
  }
  boost::asio::awaitable<Evolution> evolve_skills_with_tenant(std::string domain, std::optional<std::string> tenant,
                                                              std::vector<executor::TraceEvent> failures) override {
    record("evolve", domain + ":" + halyn_core::json::write(failures), std::move(tenant));
    auto it = evolutions.find(domain);
    co_return it == evolutions.end() ? Evolution(Skills{}) : it->second;
  }

 private:
  // A lock that this fake can take at once is not held by the caller; the
  // guard is dropped straight away.
  void record(std::string operation, std::string detail, std::optional<std::string> tenant = std::nullopt) {
    Call call{std::move(operation), std::move(detail), std::move(tenant)};
    if (runtime_) {
      call.slot_locked = !runtime_->services()->memgine->try_lock().has_value();
      call.log_locked = !runtime_->services()->event_log->try_lock().has_value();
    }
    calls_.push_back(std::move(call));
  }

  executor::Runtime* runtime_ = nullptr;
  std::vector<Call> calls_;
};

}  // namespace halyn_engine::testing
