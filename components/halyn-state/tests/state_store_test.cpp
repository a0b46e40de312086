#include "halyn/state/state_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "halyn/ir/precondition.hpp"
#include "halyn/state/scoped_state_view.hpp"
#include "state_testing.hpp"

namespace halyn_state {
namespace {

using testing::Json;
using testing::must_set;

std::vector<std::string> sorted_keys(const StateMap& map) {
  std::vector<std::string> keys;
  for (const auto& entry : map) keys.push_back(entry.first);
  std::sort(keys.begin(), keys.end());
  return keys;
}

TEST(StateStoreWrite, FirstWriteRecordsNoOldValueAndVersionOne) {
  StateStore store;
  StateTransition record = must_set(store, "k", 1, "a1");
  const std::string stamp = record.timestamp.to_string();
  EXPECT_TRUE(stamp.ends_with("Z")) << stamp;
  EXPECT_EQ(halyn_core::json::write(record),
            R"({"key":"k","old_value":null,"new_value":1,"action_id":"a1","timestamp":")" + stamp +
                R"(","version":1})");

  StateTransition second = must_set(store, "k", 2, "a2");
  EXPECT_EQ(second.old_value, Json(1));
  EXPECT_EQ(second.version, 2u);
  EXPECT_EQ(store.get("k"), Json(2));
}

TEST(StateStoreWrite, TheSameValueAgainStillRecordsAndBumps) {
  StateStore store;
  must_set(store, "k", "v");
  StateTransition again = must_set(store, "k", "v");
  EXPECT_EQ(again.old_value, Json("v"));
  EXPECT_EQ(again.new_value, Json("v"));
  EXPECT_EQ(again.version, 2u);
  EXPECT_EQ(store.transition_count(), 2u);
}

TEST(StateStoreWrite, TransitionsSinceAMark) {
  StateStore store;
  must_set(store, "a", 1);
  must_set(store, "b", 2);
  struct Case {
    std::size_t mark;
    std::vector<std::string> keys;
  };
  for (const Case& c : {Case{0, {"a", "b"}}, Case{1, {"b"}}, Case{2, {}}, Case{3, {}}, Case{100, {}}}) {
    std::vector<std::string> keys;
    for (const StateTransition& record : store.transitions_since(c.mark)) keys.push_back(record.key);
    EXPECT_EQ(keys, c.keys) << "mark " << c.mark;
  }
}

TEST(StateStoreWrite, VisitingTransitionsSeesWhatTransitionsSinceCopies) {
  StateStore store;
  must_set(store, "a", 1, "w1");
  must_set(store, "b", "two", "w2");
  must_set(store, "a", 3, "w3");
  for (std::size_t mark : {0, 1, 2, 3, 4, 100}) {
    std::vector<std::string> visited;
    store.visit_transitions_since(mark, [&](const StateTransition& record) {
      visited.push_back(halyn_core::json::write(record));
    });
    std::vector<std::string> copied;
    for (const StateTransition& record : store.transitions_since(mark)) copied.push_back(halyn_core::json::write(record));
    EXPECT_EQ(visited, copied) << "mark " << mark;
  }
}

TEST(StateStoreWrite, ReadsSeeWhatWasWritten) {
  StateStore store;
  EXPECT_EQ(store.get("k"), std::nullopt);
  EXPECT_FALSE(store.exists("k"));
  must_set(store, "k", nullptr);
  must_set(store, "j", 1);
  EXPECT_EQ(store.get("k"), Json(nullptr));
  EXPECT_TRUE(store.exists("k"));
  std::vector<std::string> keys = store.keys();
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"j", "k"}));
  auto [entries, versions] = store.versioned_snapshot();
  EXPECT_EQ(entries, store.snapshot());
  EXPECT_EQ(versions, (VersionMap{{"j", 1}, {"k", 1}}));
}

TEST(StateStoreBatch, AnEmptyBatchRecordsNothing) {
  StateStore store;
  auto records = store.set_batch({}, "a");
  ASSERT_TRUE(records.has_value());
  EXPECT_TRUE(records->empty());
  EXPECT_EQ(store.transition_count(), 0u);
}

TEST(StateStoreBatch, ABatchSharesOneTimestampAndWritesARepeatedKeyTwice) {
  StateStore store;
  auto records = store.set_batch({{"x", 1}, {"y", 2}, {"x", 3}}, "batch-action");
  ASSERT_TRUE(records.has_value());
  ASSERT_EQ(records->size(), 3u);
  for (const StateTransition& record : *records) {
    EXPECT_EQ(record.timestamp, records->front().timestamp);
    EXPECT_EQ(record.action_id, "batch-action");
  }
  EXPECT_EQ((*records)[2].old_value, Json(1));
  EXPECT_EQ((*records)[2].version, 2u);
  EXPECT_EQ(store.get("x"), Json(3));
  EXPECT_EQ(store.transition_count(), 3u);
}

// The records a write_batch keeps are those set_batch keeps and answers,
// timestamps aside.
TEST(StateStoreBatch, AWriteBatchKeepsWhatASetBatchKeeps) {
  const std::vector<KeyValue> pairs{{"x", 1}, {"y", Json::object({{"n", "v"}})}, {"x", 3}};
  StateStore answered;
  StateStore quiet;
  must_set(answered, "x", 0, "before");
  must_set(quiet, "x", 0, "before");
  auto records = answered.set_batch(pairs, "batch-action");
  ASSERT_TRUE(records.has_value());
  ASSERT_TRUE(quiet.write_batch(pairs, "batch-action").has_value());

  auto without_time = [](std::vector<StateTransition> list) {
    std::vector<std::string> lines;
    for (StateTransition& record : list) {
      record.timestamp = {};
      lines.push_back(halyn_core::json::write(record));
    }
    return lines;
  };
  EXPECT_EQ(without_time(quiet.transitions_since(0)), without_time(answered.transitions_since(0)));
  EXPECT_EQ(without_time(*records), without_time(answered.transitions_since(1)));
  EXPECT_EQ(quiet.snapshot(), answered.snapshot());
  EXPECT_EQ(quiet.versioned_snapshot().second, answered.versioned_snapshot().second);
  const auto kept = quiet.transitions_since(1);
  ASSERT_EQ(kept.size(), 3u);
  for (const StateTransition& record : kept) EXPECT_EQ(record.timestamp, kept.front().timestamp);
}

TEST(StateView, TheStoreAlwaysKnowsAKey) {
  StateStore store;
  must_set(store, "present", 5);
  const halyn_ir::StateView& view = store;
  for (std::string_view key : {"present", "absent", ""}) EXPECT_FALSE(view.is_unknown(key)) << key;
  EXPECT_EQ(view.get_value("present"), Json(5));
  EXPECT_TRUE(view.key_exists("present"));
  EXPECT_FALSE(view.key_exists("absent"));
  EXPECT_EQ(view.get_value("absent"), std::nullopt);
}

TEST(ScopedStateView, ATenantPrefixesEveryKey) {
  struct Case {
    std::optional<std::string> tenant;
    std::string stored;
  };
  for (const Case& c : {Case{"t1", "tenant:t1:x"}, Case{"", "x"}, Case{std::nullopt, "x"}}) {
    StateStore store;
    ScopedStateView view(store, c.tenant);
    auto record = view.set("x", 1, "a");
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->key, c.stored);
    EXPECT_EQ(store.keys(), std::vector<std::string>{c.stored});
    EXPECT_EQ(view.get("x"), Json(1));

    auto batch = view.set_batch({{"y", 2}, {"z", 3}}, "a");
    ASSERT_TRUE(batch.has_value());
    EXPECT_EQ(batch->back().key, c.stored.substr(0, c.stored.size() - 1) + "z");
    EXPECT_EQ(store.get(c.stored.substr(0, c.stored.size() - 1) + "y"), Json(2));
  }
}

TEST(ScopedStateView, AWriteBatchPrefixesAsASetBatchDoes) {
  for (const std::optional<std::string>& tenant : {std::optional<std::string>("t1"), std::optional<std::string>(""),
                                                    std::optional<std::string>()}) {
    StateStore answered;
    StateStore quiet;
    auto batch = ScopedStateView(answered, tenant).set_batch({{"y", 2}, {"z", 3}}, "a");
    ASSERT_TRUE(batch.has_value());
    ASSERT_TRUE(ScopedStateView(quiet, tenant).write_batch({{"y", 2}, {"z", 3}}, "a").has_value());
    EXPECT_EQ(quiet.snapshot(), answered.snapshot()) << tenant.value_or("(none)");
    std::vector<std::string> keys;
    for (const StateTransition& record : quiet.transitions_since(0)) keys.push_back(record.key);
    EXPECT_EQ(keys, (std::vector<std::string>{batch->front().key, batch->back().key}));
  }
}

TEST(StateStoreRestore, AMarkCutsTheTransitionsBack) {
  struct Case {
    std::size_t mark;
    std::size_t kept;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{3, 3}, Case{50, 3}}) {
    StateStore store;
    for (const char* key : {"a", "b", "c"}) must_set(store, key, 1);
    auto outcome = store.restore({}, c.mark);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->durable());
    EXPECT_EQ(store.transition_count(), c.kept) << "mark " << c.mark;
    EXPECT_TRUE(store.snapshot().empty());
  }
}

TEST(StateStoreRestore, ARemovedKeyKeepsItsVersion) {
  StateStore store;
  must_set(store, "a", 1);
  const StateMap before_b = store.snapshot();
  const std::size_t mark = store.transition_count();
  must_set(store, "b", 2);

  ASSERT_TRUE(store.restore(before_b, mark).has_value());
  EXPECT_FALSE(store.exists("b"));
  EXPECT_EQ(store.transition_count(), mark);
  EXPECT_EQ(store.versioned_snapshot().second, (VersionMap{{"a", 1}, {"b", 1}}));
  EXPECT_EQ(must_set(store, "b", 3).version, 2u);
}

TEST(StateStoreRestore, AfterVersionsOneAndTwoTheNextWriteIsThree) {
  StateStore store;
  must_set(store, "k", 1);
  must_set(store, "k", 2);
  ASSERT_TRUE(store.restore({}, 0).has_value());
  EXPECT_EQ(must_set(store, "k", 3).version, 3u);
}

// State: x, tenant:u:y, tenant:t:z, then later writes of x and tenant:t:z
// after the mark.
class ScopedRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    must_set(store, "x", 1);
    must_set(store, "tenant:u:y", 1);
    must_set(store, "tenant:t:z", 1);
    must_set(store, "tenant:", 1);
    mark = store.transition_count();
    must_set(store, "x", 2);
    must_set(store, "tenant:t:z", 2);
  }
  std::vector<std::string> later_keys() const {
    std::vector<std::string> keys;
    for (const StateTransition& record : store.transitions_since(mark)) keys.push_back(record.key);
    return keys;
  }

  StateStore store;
  std::size_t mark = 0;
};

TEST_F(ScopedRestore, ATenantReplacesOnlyItsOwnKeys) {
  EXPECT_EQ(sorted_keys(store.snapshot_scoped("t")), std::vector<std::string>{"tenant:t:z"});
  ASSERT_TRUE(store.restore_scoped("t", {}, mark).has_value());
  EXPECT_EQ(sorted_keys(store.snapshot()), (std::vector<std::string>{"tenant:", "tenant:u:y", "x"}));
  EXPECT_EQ(store.get("x"), Json(2));
  EXPECT_EQ(later_keys(), std::vector<std::string>{"x"});
}

TEST_F(ScopedRestore, NoTenantReplacesEveryKeyOfNoTenant) {
  for (const std::optional<std::string>& none : {std::optional<std::string>(), std::optional<std::string>("")}) {
    EXPECT_EQ(sorted_keys(store.snapshot_scoped(none)), std::vector<std::string>{"x"});
  }
  ASSERT_TRUE(store.restore_scoped(std::nullopt, {{"w", 7}}, mark).has_value());
  EXPECT_EQ(sorted_keys(store.snapshot()), (std::vector<std::string>{"tenant:", "tenant:t:z", "tenant:u:y", "w"}));
  EXPECT_EQ(later_keys(), std::vector<std::string>{"tenant:t:z"});
  EXPECT_EQ(store.versioned_snapshot().second.at("x"), 2u);
}

// A rollback from the transitions' own records leaves what a restore of a
// snapshot taken at the mark leaves: the same entries, transitions and
// versions, for the whole state and for each scope.
TEST(StateStoreRollBack, LeavesWhatARestoreOfTheMarksSnapshotLeaves) {
  using Writes = std::vector<std::pair<std::string, Json>>;
  const Writes before{{"a", 1}, {"n", Json()}, {"tenant:t:x", 1}, {"tenant:u:y", 1}, {"tenant:", 1}};
  struct Case {
    std::string name;
    Writes after;
  };
  const std::vector<Case> cases{
      {"nothing written", {}},
      {"new keys", {{"b", 2}, {"tenant:t:new", 2}}},
      {"a key overwritten twice", {{"a", 2}, {"a", 3}}},
      {"null and absence", {{"n", 5}, {"fresh", Json()}}},
      {"every scope", {{"tenant:t:x", 2}, {"tenant:u:y", 2}, {"a", 2}, {"tenant:", 2}, {"tenant:t:x", 3}}},
  };
  const std::vector<std::optional<std::optional<std::string>>> scopes{
      std::nullopt, std::optional<std::string>(), std::optional<std::string>("t")};
  for (const Case& c : cases) {
    for (const auto& scope : scopes) {
      const std::string label = c.name + (scope ? " scoped to " + scope->value_or("no tenant") : " whole");
      StateStore restored;
      StateStore rolled;
      for (StateStore* store : {&restored, &rolled}) {
        for (const auto& [key, value] : before) must_set(*store, key, value);
      }
      const std::size_t mark = restored.transition_count();
      const StateMap at_mark = scope ? restored.snapshot_scoped(*scope) : restored.snapshot();
      for (StateStore* store : {&restored, &rolled}) {
        for (const auto& [key, value] : c.after) must_set(*store, key, value);
      }

      StateMap left{{"stale", 1}};
      auto by_restore = scope ? restored.restore_scoped(*scope, at_mark, mark) : restored.restore(at_mark, mark);
      auto by_undo = scope ? rolled.roll_back_scoped(*scope, mark, &left) : rolled.roll_back(mark, &left);
      ASSERT_TRUE(by_restore.has_value()) << label;
      ASSERT_TRUE(by_undo.has_value()) << label;
      EXPECT_TRUE(by_undo->durable()) << label;
      EXPECT_EQ(rolled.snapshot(), restored.snapshot()) << label;
      EXPECT_EQ(left, at_mark) << label;
      EXPECT_EQ(rolled.versioned_snapshot().second, restored.versioned_snapshot().second) << label;
      // Timestamps differ between the two stores; what was written, in what
      // order, must not.
      auto keys_and_values = [](const StateStore& store) {
        std::vector<std::string> lines;
        for (const StateTransition& record : store.transitions_since(0)) {
          lines.push_back(record.key + "=" + halyn_core::json::write(record.new_value.value_or(Json("none"))));
        }
        return lines;
      };
      EXPECT_EQ(keys_and_values(rolled), keys_and_values(restored)) << label;
    }
  }
}

TEST(StateStoreRollBack, AMarkPastTheEndUndoesNothing) {
  StateStore store;
  must_set(store, "a", 1);
  StateMap left;
  ASSERT_TRUE(store.roll_back(50, &left).has_value());
  EXPECT_EQ(left, (StateMap{{"a", 1}}));
  EXPECT_EQ(store.transition_count(), 1u);
  ASSERT_TRUE(store.roll_back(0).has_value());
  EXPECT_TRUE(store.snapshot().empty());
  EXPECT_EQ(must_set(store, "a", 2).version, 2u);
}

TEST(StateTransitionJson, ARecordWithoutNewValueIsADeletion) {
  struct Case {
    std::string text;
    bool has_new_value;
    bool has_version;
  };
  const std::string head = R"({"key":"k","old_value":1,"action_id":"a","timestamp":"2026-01-02T03:04:05.5Z")";
  for (const Case& c : {Case{head + "}", false, false}, Case{head + R"(,"new_value":2,"version":3})", true, true},
                        Case{head + R"(,"ttl_secs":9})", false, false}}) {
    auto record = halyn_core::json::read<StateTransition>(c.text);
    ASSERT_TRUE(record.has_value()) << record.error().message;
    EXPECT_EQ(record->new_value.has_value(), c.has_new_value) << c.text;
    EXPECT_EQ(record->version.has_value(), c.has_version) << c.text;
    EXPECT_EQ(record->timestamp.to_string(), "2026-01-02T03:04:05.500Z");
  }
}

}  // namespace
}  // namespace halyn_state
