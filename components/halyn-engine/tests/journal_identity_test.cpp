// A proposal's journal identity is written straight from the record; its
// digest and its refusals must stay those of the proposal's generic value
// (the value built first, then digested), on the proposals the engine's tests
// are made of and on generated ones.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/engine/execution_records.hpp"
#include "halyn/eventlog/event_digest.hpp"
#include "halyn/ir/action.hpp"
#include "halyn/ir/proposal.hpp"
#include "halyn/proto/canonical.hpp"
#include "halyn/testing/file_fixtures.hpp"
#include "halyn/testing/scratch_dir.hpp"
#include "run_path_fixture.hpp"

namespace journal_identity_test {

namespace canonical = halyn_proto::canonical;
namespace json = halyn_core::json;
using halyn_ir::Action;
using halyn_ir::ActionProposal;
using json::Json;

void expect_identity_of_value(const ActionProposal& proposal, const std::string& label) {
  auto reference = canonical::sha256(json::to_value(proposal));
  auto identity = halyn_engine::executor::proposal_journal_identity(proposal);
  ASSERT_EQ(identity.has_value(), reference.has_value()) << label;
  if (!reference) {
    EXPECT_EQ(identity.error().message, reference.error().message) << label;
    EXPECT_EQ(identity.error().kind, halyn_engine::executor::RecordErrc::canonicalization) << label;
    return;
  }
  EXPECT_EQ(identity->digest, *reference) << label;
}

// The raw string literals of a source text, each alone and each run of
// adjacent ones joined (a fixture split over lines).
std::vector<std::string> raw_literals(const std::string& source) {
  std::vector<std::string> found;
  std::string run;
  std::size_t run_end = std::string::npos;
  std::size_t at = 0;
  while ((at = source.find("R\"", at)) != std::string::npos) {
    const std::size_t open = source.find('(', at + 2);
    if (open == std::string::npos || open - at - 2 > 16) {
      at += 2;
      continue;
    }
    const std::string close = ")" + source.substr(at + 2, open - at - 2) + "\"";
    const std::size_t end = source.find(close, open + 1);
    if (end == std::string::npos) break;
    std::string text = source.substr(open + 1, end - open - 1);
    const bool adjacent = run_end != std::string::npos &&
                          source.find_first_not_of(" \t\r\n", run_end) == at;
    if (adjacent) {
      run += text;
      found.push_back(run);
    } else {
      run = text;
    }
    found.push_back(std::move(text));
    run_end = end + close.size();
    at = run_end;
  }
  return found;
}

ActionProposal with_actions(std::vector<Action> actions) {
  ActionProposal proposal;
  proposal.id = "fixture";
  proposal.actions = std::move(actions);
  return proposal;
}

// Every proposal, action and list of actions written as a literal in the
// engine's test sources, each as a proposal.
std::vector<std::pair<std::string, ActionProposal>> engine_test_fixtures() {
  std::vector<std::pair<std::string, ActionProposal>> fixtures;
  const std::filesystem::path tests = std::filesystem::path(HALYN_SOURCE_DIR) / "components" / "halyn-engine" / "tests";
  for (const auto& entry : std::filesystem::directory_iterator(tests)) {
    const auto extension = entry.path().extension();
    if (extension != ".cpp" && extension != ".hpp") continue;
    std::ifstream in(entry.path());
    std::stringstream source;
    source << in.rdbuf();
    for (const std::string& text : raw_literals(source.str())) {
      const std::string label = entry.path().filename().string() + ": " + text;
      if (auto proposal = json::read<ActionProposal>(text)) {
        fixtures.emplace_back(label, std::move(*proposal));
      } else if (auto action = json::read<Action>(text)) {
        fixtures.emplace_back(label, with_actions({std::move(*action)}));
      } else if (auto actions = json::read<std::vector<Action>>(text)) {
        fixtures.emplace_back(label, with_actions(std::move(*actions)));
      }
    }
  }
  return fixtures;
}

TEST(JournalIdentity, EveryProposalOfTheEngineTestsDigestsAsItsValue) {
  const auto fixtures = engine_test_fixtures();
  ASSERT_FALSE(fixtures.empty()) << "no fixture found under " << HALYN_SOURCE_DIR;
  for (const auto& [label, proposal] : fixtures) expect_identity_of_value(proposal, label);
}

// Generates proposals from a seed: keys that sort differently by bytes and by
// UTF-16 code units, numbers at the edges of the double and of the safe
// integer range, now and then one the canonical form refuses, nested and
// empty containers, optional members present or absent.
class ProposalGenerator {
 public:
  explicit ProposalGenerator(std::uint32_t seed) : random_(seed) {}

  ActionProposal proposal() {
    Json value = Json::object();
    value["id"] = pick(kTexts);
    if (chance(2)) value["source"] = pick(kTexts);
    value["timestamp"] = "2026-03-04T05:06:07.250Z";
    if (chance(2)) value["context"] = object(2);
    Json actions = Json::array();
    const int count = below(5);
    for (int i = 0; i < count; ++i) actions.push_back(action(i));
    value["actions"] = std::move(actions);
    auto proposal = json::read_value<ActionProposal>(value);
    EXPECT_TRUE(proposal) << proposal.error().message << " in " << value.dump();
    return proposal.value_or(ActionProposal{});
  }

 private:
  static constexpr std::string_view kKeys[] = {
      "a", "b", "B", "", "k10", "k2", "\r", "\xc3\xa9", "\xe2\x82\xac", "\xef\xac\xb3", "\xf0\x9f\x98\x80",
      "\xc2\x80", "\xc3\xb6", "1", "key", "value"};
  static constexpr std::string_view kTexts[] = {"", "p", "tab\there", "quote \" back \\", "\x01\x1f",
                                                "\xe2\x80\xa8", "\xf0\x9f\x98\x80 \xc3\xa9"};
  static constexpr std::string_view kTypes[] = {"tool_call", "state_write", "state_read", "assertion"};

  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  bool chance(int one_in) { return below(one_in) == 0; }
  template <std::size_t N>
  std::string pick(const std::string_view (&from)[N]) {
    return std::string(from[below(static_cast<int>(N))]);
  }

  Json number() {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    switch (below(24)) {
      case 0: return Json(-0.0);
      case 1: return Json(1.0);
      case 2: return Json(1e21);
      case 3: return Json(5e-324);
      case 4: return Json(1e-7);
      case 5: return Json(std::uint64_t{9007199254740991});
      case 6: return Json(std::int64_t{-9007199254740991});
      case 7: return Json(9007199254740992.0);
      case 8: return Json(1.7976931348623157e308);
      case 9: return Json(std::uniform_real_distribution<double>(-1e6, 1e6)(random_));
      case 10: return Json(std::bit_cast<double>(std::uniform_int_distribution<std::uint64_t>(
                   0, std::uint64_t{0x7FEFFFFFFFFFFFFF})(random_)));
      case 11: return Json(std::int64_t{below(2000) - 1000});
      case 12: return Json(std::uint64_t{1} << 52);
      case 13: return Json(333333333.33333325);
      // Refused, rarely, so that most proposals pass.
      case 14: return chance(4) ? Json(std::uint64_t{9007199254740992}) : Json(0);
      case 15: return chance(4) ? Json(std::numeric_limits<std::int64_t>::min()) : Json(-1);
      case 16: return chance(4) ? Json(std::nan("")) : Json(0.5);
      case 17: return chance(4) ? Json(-kInf) : Json(2.5e-300);
      default: return Json(below(100));
    }
  }

  Json value(int depth) {
    switch (depth > 0 ? below(7) : below(4)) {
      case 0: return Json(nullptr);
      case 1: return Json(chance(2));
      case 2: return Json(pick(kTexts));
      case 3: return number();
      case 4: return object(depth - 1);
      default: {
        Json array = Json::array();
        const int count = below(4);
        for (int i = 0; i < count; ++i) array.push_back(value(depth - 1));
        return array;
      }
    }
  }

  Json object(int depth) {
    Json object = Json::object();
    const int count = below(5);
    for (int i = 0; i < count; ++i) object[pick(kKeys)] = value(depth);
    return object;
  }

  Json keys() {
    Json list = Json::array();
    const int count = below(3);
    for (int i = 0; i < count; ++i) list.push_back(pick(kKeys));
    return list;
  }

  Json action(int index) {
    Json a = Json::object();
    a["id"] = "a" + std::to_string(index);
    a["type"] = pick(kTypes);
    if (chance(2)) a["tool"] = pick(kTexts);
    if (chance(3)) a["parameters"] = object(2);
    if (chance(3)) a["expected_effects"] = object(1);
    if (chance(3)) a["metadata"] = object(2);
    if (chance(4)) a["state_dependencies"] = keys();
    if (chance(4)) a["read_set"] = keys();
    if (chance(4)) a["write_set"] = keys();
    if (chance(4)) {
      Json precondition = {{"key", pick(kKeys)}, {"operator", chance(2) ? "exists" : "eq"}};
      if (chance(2)) precondition["value"] = value(1);
      a["preconditions"] = Json::array({precondition});
    }
    if (chance(4)) {
      Json assumption = {{"key", pick(kKeys)}};
      if (chance(2)) assumption["expected_value"] = value(1);
      if (chance(2)) assumption["read_version"] = static_cast<std::uint64_t>(below(10));
      a["assumptions"] = Json::array({assumption});
    }
    if (chance(4)) {
      a["reversibility"] = "compensable";
      a["compensation"] = chance(2) ? Json{{"type", "action_ref"}, {"action_id", "a0"}}
                                    : Json{{"type", "tool"}, {"tool", "undo"}, {"parameters", object(1)}};
    }
    if (chance(4)) a["idempotent"] = true;
    if (chance(4)) a["max_retries"] = std::uint32_t{4294967295u};
    if (chance(4)) a["failure_behavior"] = chance(2) ? "skip" : "retry";
    if (chance(3)) a["timeout_ms"] = chance(2) ? std::uint64_t{250} : std::numeric_limits<std::uint64_t>::max();
    return a;
  }

  std::mt19937 random_;
};

TEST(JournalIdentity, GeneratedProposalsDigestAsTheirValues) {
  ProposalGenerator generate(20261227);
  for (int i = 0; i < 400; ++i) {
    const ActionProposal proposal = generate.proposal();
    expect_identity_of_value(proposal, "generated #" + std::to_string(i) + ": " + json::write(proposal));
  }
}

// A proposal holding more than one number the canonical form refuses reports
// the first in the order of its generic value (keys sorted), whatever order
// the record and its maps give them in.
TEST(JournalIdentity, TheFirstRefusalIsTheValuesFirst) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  const Json kUnsafe(std::uint64_t{1} << 60);
  struct Case {
    std::string name;
    ActionProposal proposal;
    std::string_view expected;
  };
  auto proposal_with = [](auto change) {
    ActionProposal proposal = with_actions({Action{.id = "a", .tool = "t"}});
    change(proposal, proposal.actions.front());
    return proposal;
  };
  const Case cases[] = {
      {"effects before parameters",
       proposal_with([&](ActionProposal&, Action& a) {
         a.parameters.emplace("x", Json(kNan));
         a.expected_effects.emplace("k", kUnsafe);
       }),
       canonical::kUnsafeInteger},
      {"map members by key",
       proposal_with([&](ActionProposal&, Action& a) {
         for (char c = 'z'; c > 'b'; --c) a.metadata.emplace(std::string(1, c), Json(c));
         a.metadata.emplace("b", kUnsafe);
         a.metadata.emplace("a", Json(kNan));
       }),
       canonical::kInvalidFloat},
      {"actions before context",
       proposal_with([&](ActionProposal& p, Action& a) {
         p.context.emplace("c", kUnsafe);
         a.metadata.emplace("m", Json(-std::numeric_limits<double>::infinity()));
       }),
       canonical::kInvalidFloat},
  };
  for (const Case& c : cases) {
    expect_identity_of_value(c.proposal, c.name);
    auto identity = halyn_engine::executor::proposal_journal_identity(c.proposal);
    ASSERT_FALSE(identity) << c.name;
    EXPECT_EQ(identity.error().message, "RFC 8785 canonicalization failed: " + std::string(c.expected)) << c.name;
  }
}

// The run's proposal_received carries the proposal's value as it always
// did, whether the event is read afterwards, hashed or journaled.
TEST(JournalIdentity, TheRunsEventCarriesTheProposalsValue) {
  using halyn_eventlog::EventLog;
  struct Setting {
    std::string name;
    bool hash_chain = false;
    bool journal = false;
  };
  const Setting settings[] = {{.name = "read afterwards"},
                              {.name = "hash chain", .hash_chain = true},
                              {.name = "journal", .journal = true}};
  const ActionProposal proposal = json::read<ActionProposal>(
      R"({"id":"p1","source":"test","timestamp":"2026-01-01T00:00:00Z","context":{"\u00e9":[1.0,-0.0]},)"
      R"("actions":[{"id":"a","type":"tool_call","tool":"t","parameters":{"x":1.0,"\ud83d\ude00":{"n":1e21}}}]})")
                                      .value();
  for (const Setting& setting : settings) {
    halyn_testing::ScratchDir scratch;
    const auto journal = scratch / "events.jsonl";
    halyn_engine::executor::Runtime runtime;
    runtime = std::move(runtime).with_executor(std::make_shared<halyn_engine::testing::ScriptedExecutor>());
    halyn_core::block_on(runtime.register_tool("t"));
    auto with_log = [&](auto use) {
      halyn_core::block_on([&]() -> boost::asio::awaitable<void> {
        auto log = co_await runtime.services()->event_log->lock();
        use(*log);
      }());
    };
    with_log([&](EventLog& log) {
      log.set_hash_chain(setting.hash_chain);
      if (setting.journal) log.attach_journal(journal);
    });
    halyn_core::block_on(runtime.execute(proposal));

    std::vector<std::string> lines;
    std::optional<std::string> carried;
    with_log([&](EventLog& log) {
      for (const auto& event : log.events()) {
        lines.push_back(json::write(event));
        if (event.kind == halyn_eventlog::EventKind::proposal_received) carried = json::write(event.data.at("proposal"));
        if (!setting.hash_chain) continue;
        auto unhashed = event;
        unhashed.prev_hash.reset();
        unhashed.hash.reset();
        EXPECT_EQ(event.hash, halyn_eventlog::event_digest(*event.prev_hash, unhashed)) << setting.name;
      }
      // A fresh writer drains the one before it.
      if (setting.journal) log.attach_journal(scratch / "other.jsonl");
    });
    ASSERT_TRUE(carried) << setting.name;
    EXPECT_EQ(*carried, json::write(json::to_value(proposal))) << setting.name;
    if (setting.journal) {
      std::vector<std::string> journaled;
      std::istringstream text(halyn_testing::read_file(journal));
      for (std::string line; std::getline(text, line);) journaled.push_back(line);
      EXPECT_EQ(journaled, lines) << setting.name;
    }
  }
}

}  // namespace journal_identity_test
