#include "halyn/state/crdt.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state_testing.hpp"

namespace halyn_state::crdt {
namespace {

using testing::Json;

LwwMap one(const std::string& key, Json value, std::uint64_t version, const std::string& replica) {
  return {{key, LwwRegister{std::move(value), version, replica}}};
}

TEST(LastWriterWins, MergeTable) {
  struct Case {
    std::string name;
    LwwMap first;
    LwwMap second;
    Json value;  // of "k" after merging first then second, and also the other way round unless `ordered`
    bool ordered = false;
  };
  const std::vector<Case> cases = {
      {"higher version", one("k", 1, 2, "a"), one("k", 9, 1, "z"), 1},
      {"tie: greater replica", one("k", "a", 3, "a"), one("k", "b", 3, "b"), "b"},
      {"tie: a prefix orders first", one("k", "ab", 3, "ab"), one("k", "abc", 3, "abc"), "abc"},
      {"full tie: the later map", one("k", "old", 3, "r"), one("k", "new", 3, "r"), "new", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(materialize(merge_many({c.first, c.second})).at("k"), c.value) << c.name;
    if (!c.ordered) {
      EXPECT_EQ(materialize(merge_many({c.second, c.first})).at("k"), c.value) << c.name;
    }
  }
}

TEST(LastWriterWins, KeysOfOneReplicaAndEdgeLists) {
  const LwwMap a = one("only-a", 1, 5, "a");
  const LwwMap b = one("only-b", 2, 1, "b");
  const LwwMap merged = merge_maps(a, b);
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged.at("only-a").version, 5u);
  EXPECT_EQ(merged.at("only-b").replica, "b");

  EXPECT_TRUE(merge_many({}).empty());
  const LwwMap single = merge_many({a});
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single.at("only-a").value, Json(1));
}

TEST(LastWriterWins, ExportWithoutAVersionIsVersionZero) {
  const LwwMap exported = export_lww({{"versioned", 1}, {"new", 2}}, {{"versioned", 4}, {"gone", 9}}, "r1");
  ASSERT_EQ(exported.size(), 2u);
  EXPECT_EQ(exported.at("versioned").version, 4u);
  EXPECT_EQ(exported.at("new").version, 0u);
  EXPECT_EQ(exported.at("new").replica, "r1");
}

TEST(FirstClaimWins, MergeTable) {
  struct Case {
    Claim first;
    Claim second;
    std::string owner;
  };
  const std::vector<Case> cases = {
      {{"c1", 1, "r2"}, {"c2", 2, "r1"}, "c1"},
      {{"c1", 1, "r2"}, {"c2", 1, "r1"}, "c2"},
      {{"c1", 1, "r"}, {"c2", 1, "r"}, "c2"},
  };
  for (const Case& c : cases) {
    const ClaimRegistry a{{"task", c.first}};
    const ClaimRegistry b{{"task", c.second}};
    EXPECT_EQ(claim_owners(merge_claims_many({a, b})).at("task"), c.owner);
    if (c.first.replica != c.second.replica) {
      EXPECT_EQ(claim_owners(merge_claims(b, a)).at("task"), c.owner);
    }
  }
  EXPECT_TRUE(merge_claims_many({}).empty());
}

TEST(CrdtRecords, ReadTable) {
  struct Case {
    std::string text;
    std::string fault;  // empty: reads
  };
  const std::vector<Case> cases = {
      {R"({"value":{"a":1},"version":3,"replica":"r","extra":true})", ""},
      {R"([null,18446744073709551615,"r"])", ""},
      {R"({"version":3,"replica":"r"})", "missing field `value`"},
      {R"({"value":1,"version":3,"version":4,"replica":"r"})", "duplicate field `version`"},
      {R"({"value":1,"version":-1,"replica":"r"})", "invalid value"},
      {R"({"value":1,"version":18446744073709551616,"replica":"r"})", "invalid type"},
      {R"([1,2])", "invalid length 2"},
  };
  for (const Case& c : cases) {
    auto read = halyn_core::json::read<LwwRegister>(c.text);
    if (c.fault.empty()) {
      EXPECT_TRUE(read.has_value()) << c.text << ": " << read.error().message;
    } else {
      ASSERT_FALSE(read.has_value()) << c.text;
      EXPECT_NE(read.error().message.find(c.fault), std::string::npos) << read.error().message;
    }
  }
  auto claim = halyn_core::json::read<Claim>(R"(["c1",1,"r2"])");
  ASSERT_TRUE(claim.has_value());
  EXPECT_EQ(halyn_core::json::write(*claim), R"({"claimant":"c1","version":1,"replica":"r2"})");
  EXPECT_FALSE(halyn_core::json::read<Claim>(R"({"claimant":"c1","version":1})").has_value());
}

}  // namespace
}  // namespace halyn_state::crdt
