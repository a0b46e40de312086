#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/runtime.hpp"
#include "halyn/eventlog/event_digest.hpp"
#include "halyn/testing/scratch_dir.hpp"
#include "run_path_fixture.hpp"

namespace halyn_engine::executor {
namespace run_events_test {

using halyn_core::block_on;
using testing::Json;

// One line per event: its kind, its action (or "-") and its data as JSON
// text, a measured duration written as "~" since it differs run to run, and
// the proposal's own record as "~" too, its digest standing for it.
std::vector<std::string> event_lines(Runtime& runtime) {
  std::vector<std::string> lines;
  for (auto& event : testing::events_of(runtime)) {
    auto data = event.data;
    for (std::string_view key : {"duration_ms", "proposal"}) {
      if (auto entry = data.find(key); entry != data.end()) entry->second = "~";
    }
    lines.push_back(event.kind + " " + event.action_id.value_or("-") + " " + halyn_core::json::write(data));
  }
  return lines;
}

struct Case {
  std::string name;
  std::vector<std::string_view> actions;
  std::vector<testing::Step> script;
  std::vector<std::string> events;
};

// The events a run writes, byte for byte, for each outcome an action of the
// run path can have: what each event carries is read by journals, harness
// analyses and digests, so none of it may change by accident.
std::vector<Case> run_shapes() {
  testing::Step listed;
  listed.output = Json::array({1, 2});
  listed.state_changes = {{"seen", Json(true)}};
  const std::vector<Case> cases = {
      {"a state write and a tool that lists and writes state",
       {R"({"id":"w","type":"state_write","parameters":{"key":"k","value":1}})",
        R"({"id":"t","tool":"t","parameters":{"q":"x"},"expected_effects":{"seen":true}})"},
       {listed},
       {
           R"(proposal_received - {"action_count":2,"proposal":"~","proposal_digest":"0b019bbd224611e278796e6687442717d6ffefe52bb3c6630c347584125203b4","source":"test"})",
           R"(action_validated w {})",
           R"(action_executing w {"attempt":1})",
           R"(action_succeeded w {"attempt":1,"attempted":true,"duration_ms":"~","expected_effects":{},"params_digest":"5fec25c5829e332284c1bdec830a32e76d69df4db9dad6917973a1b5efa22ba6","stage":"dispatch"})",
           R"(state_changed w {"attempt":1,"attempted":true,"changes":{"k":{"op":"set","value":1}},"changes_semantics":"provisional_state_mutations","declared_expected_effects":{},"runtime_state_mutations":{"k":{"op":"set","value":1}},"stage":"state_effect"})",
           R"(action_validated t {})",
           R"(action_executing t {"attempt":1,"tool":"t","tool_source":"user_defined"})",
           R"(action_succeeded t {"attempt":1,"attempted":true,"duration_ms":"~","expected_effects":{"seen":true},"ok":true,"params_digest":"a69fbbcf7209c6f659a75067c9fa03037c2ae23f55a6f854d5994209129bbbf6","result_count":2,"stage":"dispatch","tool":"t","tool_source":"user_defined"})",
           R"(state_changed t {"attempt":1,"attempted":true,"changes":{"seen":{"op":"set","value":true}},"changes_semantics":"provisional_state_mutations","declared_expected_effects":{"seen":true},"runtime_state_mutations":{"seen":{"op":"set","value":true}},"stage":"state_effect"})",
           R"(state_committed - {"affected_actions":["t","w"],"attempted":true,"changes_semantics":"committed_provisional_state_mutations","committed_changes":{"t":{"seen":{"op":"set","value":true}},"w":{"k":{"op":"set","value":1}}},"proposal_digest":"0b019bbd224611e278796e6687442717d6ffefe52bb3c6630c347584125203b4","stage":"proposal_commit"})",
       }},
      {"a tool that fails once and is retried",
       {R"({"id":"r","tool":"t","failure_behavior":"retry","max_retries":1})"},
       {testing::Step::fails("boom"), testing::Step{}},
       {
           R"(proposal_received - {"action_count":1,"proposal":"~","proposal_digest":"0809fc7ba6526934bd9b6c34706ba64e249488816d77d6c451236c602187cd9c","source":"test"})",
           R"(action_validated r {})",
           R"(action_executing r {"attempt":1,"tool":"t","tool_source":"user_defined"})",
           R"(action_failed r {"attempt":1,"attempted":true,"error":"boom","error_class":"tool_error","expected_effects":{},"ok":false,"params_digest":"44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a","stage":"dispatch","tool":"t","tool_source":"user_defined"})",
           R"(action_retrying r {"attempt":2})",
           R"(action_executing r {"attempt":2,"tool":"t","tool_source":"user_defined"})",
           R"(action_succeeded r {"attempt":2,"attempted":true,"duration_ms":"~","expected_effects":{},"ok":true,"params_digest":"44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a","stage":"dispatch","tool":"t","tool_source":"user_defined"})",
           R"(state_committed - {"affected_actions":[],"attempted":true,"changes_semantics":"committed_provisional_state_mutations","committed_changes":{},"proposal_digest":"0809fc7ba6526934bd9b6c34706ba64e249488816d77d6c451236c602187cd9c","stage":"proposal_commit"})",
       }},
      {"a tool that fails and is skipped",
       {R"({"id":"s","tool":"t","failure_behavior":"skip"})"},
       {testing::Step::fails("boom")},
       {
           R"(proposal_received - {"action_count":1,"proposal":"~","proposal_digest":"64002a8a632962f34366ac1567441c22109b24565205a44f20b213a6717ae670","source":"test"})",
           R"(action_validated s {})",
           R"(action_executing s {"attempt":1,"tool":"t","tool_source":"user_defined"})",
           R"(action_failed s {"attempt":1,"attempted":true,"error":"boom","error_class":"tool_error","expected_effects":{},"ok":false,"params_digest":"44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a","stage":"dispatch","tool":"t","tool_source":"user_defined"})",
           R"(action_skipped s {"attempt":1,"attempted":true,"reason":"boom","stage":"failure_behavior"})",
           R"(state_committed - {"affected_actions":[],"attempted":true,"changes_semantics":"committed_provisional_state_mutations","committed_changes":{},"proposal_digest":"64002a8a632962f34366ac1567441c22109b24565205a44f20b213a6717ae670","stage":"proposal_commit"})",
       }},
      {"a terminal failure aborts the run and rolls it back",
       {R"({"id":"f","tool":"t"})", R"({"id":"after","tool":"t","state_dependencies":["x"]})"},
       {testing::Step::fails("gone", true)},
       {
           R"(proposal_received - {"action_count":2,"proposal":"~","proposal_digest":"62b30e849ff275380fa5e06999470478eb765a604b68fbf119f1b24e4c84c401","source":"test"})",
           R"(action_validated f {})",
           R"(action_executing f {"attempt":1,"tool":"t","tool_source":"user_defined"})",
           R"(action_failed f {"attempt":1,"attempted":true,"error":"gone","error_class":"tool_error","expected_effects":{},"ok":false,"params_digest":"44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a","stage":"dispatch","terminal":true,"tool":"t","tool_source":"user_defined"})",
           R"(action_skipped after {"attempted":false,"reason":"skipped due to abort","stage":"dependency_abort"})",
           R"(state_snapshot - {"state":{}})",
           R"(state_rollback - {"affected_actions":[],"attempted":true,"changes_semantics":"rolled_back_provisional_state_mutations","durability_unknown":false,"proposal_digest":"62b30e849ff275380fa5e06999470478eb765a604b68fbf119f1b24e4c84c401","publication_succeeded":true,"rollback_succeeded":true,"rolled_back_changes":{},"rolled_back_to":"pre-proposal snapshot","stage":"proposal_rollback"})",
       }},
      {"a second idempotent call is answered from the first",
       {R"({"id":"i1","tool":"t","idempotent":true,"parameters":{"q":1}})",
        R"({"id":"i2","tool":"t","idempotent":true,"parameters":{"q":1}})"},
       {testing::Step{}},
       {
           R"(proposal_received - {"action_count":2,"proposal":"~","proposal_digest":"054b9497def020b4340bd90ada63988ddef847f16952c05f8a64cfe387d4f336","source":"test"})",
           R"(action_validated i1 {})",
           R"(action_executing i1 {"attempt":1,"tool":"t","tool_source":"user_defined"})",
           R"(action_succeeded i1 {"attempt":1,"attempted":true,"duration_ms":"~","expected_effects":{},"ok":true,"params_digest":"6ae0f660046dadcf5fe8462c0e00a062db4c8d67be82f4098c5ea4208d19b076","stage":"dispatch","tool":"t","tool_source":"user_defined"})",
           R"(action_deduplicated i2 {"attempted":false,"cached_action_id":"i1","stage":"idempotency_cache"})",
           R"(state_committed - {"affected_actions":[],"attempted":true,"changes_semantics":"committed_provisional_state_mutations","committed_changes":{},"proposal_digest":"054b9497def020b4340bd90ada63988ddef847f16952c05f8a64cfe387d4f336","stage":"proposal_commit"})",
       }},
      {"a state write without a key fails at dispatch",
       {R"({"id":"v","type":"state_write","parameters":{}})"},
       {testing::Step{}},
       {
           R"(proposal_received - {"action_count":1,"proposal":"~","proposal_digest":"c1708401a4af2c8efee1f39fe7ecc81bf26b98962cfde1468e8fa9e5df10b424","source":"test"})",
           R"(action_validated v {})",
           R"(action_executing v {"attempt":1})",
           R"(action_failed v {"attempt":1,"attempted":true,"error":"state_write requires 'key' parameter","error_class":"unknown","expected_effects":{},"params_digest":"44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a","stage":"dispatch"})",
           R"(state_snapshot - {"state":{}})",
           R"(state_rollback - {"affected_actions":[],"attempted":true,"changes_semantics":"rolled_back_provisional_state_mutations","durability_unknown":false,"proposal_digest":"c1708401a4af2c8efee1f39fe7ecc81bf26b98962cfde1468e8fa9e5df10b424","publication_succeeded":true,"rollback_succeeded":true,"rolled_back_changes":{},"rolled_back_to":"pre-proposal snapshot","stage":"proposal_rollback"})",
       }},
  };
  return cases;
}

// A runner that answers its tool's text, which the executor reads, writes
// the same events as one that answers values.
TEST(RunEvents, EachOutcomeWritesTheseEventsAndData) {
  using Answers = testing::ScriptedExecutor::Answers;
  for (Answers answers : {Answers::values, Answers::text}) {
    for (const Case& c : run_shapes()) {
      auto host = std::make_shared<testing::ScriptedExecutor>(c.script, answers);
      Runtime runtime = Runtime().with_executor(host);
      block_on(runtime.register_tool("t"));
      block_on(execute_inner_with_cancel(runtime, testing::proposal_of(c.actions), std::nullopt, std::nullopt,
                                         std::nullopt));
      EXPECT_EQ(event_lines(runtime), c.events) << c.name << (answers == Answers::text ? ", answered as text" : "");
    }
  }
}

// The same runs on a log that hashes, journals or caps its events: the
// action events are built when the log is read, or at the append when it
// hashes or journals them, and what is read, hashed and journaled is the data
// pinned above. An event is built once (reading again builds nothing) or, when
// the cap evicts it unread, never.
TEST(RunEvents, EventsBuiltWhenReadAreHashedAndJournaledAsPinned) {
  struct Setting {
    std::string name;
    bool hash_chain = false;
    bool journal = false;
    std::optional<std::size_t> max_events;
  };
  const Setting settings[] = {
      {.name = "plain"},
      {.name = "hash chain", .hash_chain = true},
      {.name = "journal", .journal = true},
      {.name = "hash chain and journal", .hash_chain = true, .journal = true},
      {.name = "cap", .max_events = 3},
  };
  for (const Setting& setting : settings) {
    for (const Case& c : run_shapes()) {
      const std::string name = setting.name + ", " + c.name;
      halyn_testing::ScratchDir scratch;
      const auto journal = scratch / "events.jsonl";
      std::vector<std::string> lines;
      {
        auto host = std::make_shared<testing::ScriptedExecutor>(c.script);
        Runtime runtime = Runtime().with_executor(host);
        block_on(runtime.register_tool("t"));
        auto& shared_log = *runtime.services()->event_log;
        block_on([&]() -> boost::asio::awaitable<void> {
          auto log = co_await shared_log.lock();
          log->set_hash_chain(setting.hash_chain);
          log->set_max_events(setting.max_events);
          if (setting.journal) log->attach_journal(journal);
        }());
        block_on(execute_inner_with_cancel(runtime, testing::proposal_of(c.actions), std::nullopt, std::nullopt,
                                           std::nullopt));
        std::size_t unbuilt_after_run = 0;
        std::size_t unbuilt_after_read = 0;
        std::vector<halyn_eventlog::Event> events;
        std::size_t spans = 0;
        block_on([&]() -> boost::asio::awaitable<void> {
          auto log = co_await shared_log.lock();
          unbuilt_after_run = log->unbuilt();
          events.assign(log->events().begin(), log->events().end());
          unbuilt_after_read = log->unbuilt();
          // A second read builds nothing and reads the same.
          EXPECT_EQ(log->events().size(), events.size()) << name;
          for (std::size_t i = 0; i < std::min(events.size(), log->events().size()); ++i) {
            EXPECT_EQ(halyn_core::json::write(log->events()[i]), halyn_core::json::write(events[i])) << name;
          }
          spans = log->spans().size();
          EXPECT_EQ(log->unbuilt(), 0u) << name;
        }());
        // The action spans' attributes wait for their reader in every setting;
        // events wait only when nothing hashes or journals them.
        const std::size_t action_spans = spans - 1;
        if (setting.hash_chain || setting.journal) {
          EXPECT_EQ(unbuilt_after_run, action_spans) << name;
        } else {
          EXPECT_GT(unbuilt_after_run, action_spans) << name;
        }
        EXPECT_EQ(unbuilt_after_read, action_spans) << name;

        std::vector<std::string> expected = c.events;
        if (setting.max_events && expected.size() > *setting.max_events) {
          expected.erase(expected.begin(), expected.end() - static_cast<std::ptrdiff_t>(*setting.max_events));
        }
        std::vector<std::string> seen;
        std::optional<std::string> previous;
        for (const auto& event : events) {
          auto data = event.data;
          for (std::string_view key : {"duration_ms", "proposal"}) {
            if (auto entry = data.find(key); entry != data.end()) entry->second = "~";
          }
          seen.push_back(halyn_core::json::to_value(event.kind).get<std::string>() + " " +
                         event.action_id.value_or("-") + " " + halyn_core::json::write(data));
          EXPECT_EQ(event.hash.has_value(), setting.hash_chain) << name;
          if (event.hash) {
            EXPECT_EQ(*event.prev_hash, previous.value_or("")) << name;
            halyn_eventlog::Event unhashed = event;
            unhashed.prev_hash.reset();
            unhashed.hash.reset();
            EXPECT_EQ(*event.hash, halyn_eventlog::event_digest(*event.prev_hash, unhashed)) << name;
            previous = event.hash;
          }
          lines.push_back(halyn_core::json::write(event));
        }
        EXPECT_EQ(seen, expected) << name;
      }
      // The runtime is gone, and its journal writer drained with it.
      if (setting.journal) {
        std::ifstream in(journal);
        std::vector<std::string> journaled;
        for (std::string line; std::getline(in, line);) journaled.push_back(line);
        EXPECT_EQ(journaled, lines) << name;
      }
    }
  }
}

}  // namespace run_events_test
}  // namespace halyn_engine::executor
