#include <gtest/gtest.h>

#include "halyn/ir/lineage.hpp"
#include "halyn/ir/state_mutation.hpp"
#include "json_testing.hpp"

namespace {

using namespace halyn_ir::testing;
using halyn_ir::AcceptedProposalPreimage;
using halyn_ir::DeleteMutation;
using halyn_ir::ProposalLineageEntry;
using halyn_ir::ProposalLineageStatus;
using halyn_ir::SetMutation;
using halyn_ir::StateMutation;

const std::string kDigest(64, 'a');
const std::string kUpperDigest(64, 'A');

constexpr const char* kAcceptedNeedsDigest = "accepted proposal lineage requires a lowercase JCS SHA-256 digest";
constexpr const char* kAcceptedWithReason = "accepted proposal lineage cannot include a rejection reason";
constexpr const char* kRejectedBadDigest = "rejected proposal lineage digest must be lowercase JCS SHA-256";
constexpr const char* kRejectedNeedsReason = "rejected proposal lineage requires an exact rejection reason";
constexpr const char* kUndigested = "undigested rejected proposal lineage must identify a JCS/I-JSON failure";

ProposalLineageEntry entry(ProposalLineageStatus status, std::optional<std::string> digest,
                           std::optional<std::string> reason) {
  return ProposalLineageEntry{0, "p", std::move(digest), status, std::move(reason)};
}

TEST(LineageEntry, Validation) {
  using enum ProposalLineageStatus;
  struct Case {
    ProposalLineageEntry entry;
    std::string failure;  // empty: valid
  };
  const Case cases[] = {
      {entry(accepted, kDigest, std::nullopt), ""},
      {entry(accepted, kUpperDigest, std::nullopt), kAcceptedNeedsDigest},
      {entry(accepted, std::string(63, 'a'), std::nullopt), kAcceptedNeedsDigest},
      {entry(accepted, std::nullopt, std::nullopt), kAcceptedNeedsDigest},
      {entry(accepted, kDigest, ""), kAcceptedWithReason},
      {entry(rejected, kUpperDigest, std::nullopt), kRejectedBadDigest},
      {entry(rejected, kDigest, " \t\u3000"), kRejectedNeedsReason},
      {entry(rejected, kDigest, std::nullopt), kRejectedNeedsReason},
      {entry(rejected, kDigest, "too risky"), ""},
      {entry(rejected, std::nullopt, "proposal serialization failed"), ""},
      {entry(rejected, std::nullopt, "RFC 8785 canonicalization failed: number out of range"), ""},
      {entry(rejected, std::nullopt, " proposal serialization failed"), kUndigested},
      {entry(rejected, std::nullopt, "proposal serialization"), kUndigested},
      {entry(rejected, std::nullopt, "rfc 8785 canonicalization failed"), kUndigested},
  };
  for (const auto& c : cases) {
    auto valid = c.entry.validate();
    EXPECT_EQ(valid ? "" : valid.error().message, c.failure) << json::write(c.entry.status);
    // Reading and writing fail with exactly the same text.
    auto written = halyn_ir::write_json(c.entry);
    EXPECT_EQ(written ? "" : written.error().message, c.failure);
    auto as_value = halyn_ir::to_json_value(c.entry);
    EXPECT_EQ(as_value ? "" : as_value.error().message, c.failure);
    json::Json wire = {{"generation", 0}, {"proposal_id", "p"}, {"status", json::to_value(c.entry.status)}};
    if (c.entry.proposal_digest) wire["proposal_digest"] = *c.entry.proposal_digest;
    if (c.entry.rejection_reason) wire["rejection_reason"] = *c.entry.rejection_reason;
    auto read = json::read_value<ProposalLineageEntry>(wire);
    EXPECT_EQ(read ? "" : read.error().message, c.failure) << wire.dump();
  }
}

TEST(LineageEntry, JsonForms) {
  const std::string text = R"({"generation":0,"proposal_id":"p","proposal_digest":")" + kDigest + R"(","status":"accepted"})";
  auto written = halyn_ir::write_json(read_ok<ProposalLineageEntry>(text));
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, text);
  const std::string array = R"([3,"p",null,"rejected","RFC 8785 canonicalization failed: x"])";
  const auto from_array = read_ok<ProposalLineageEntry>(array);
  EXPECT_EQ(from_array.generation, 3u);
  EXPECT_EQ(*halyn_ir::write_json(from_array),
            R"({"generation":3,"proposal_id":"p","status":"rejected","rejection_reason":"RFC 8785 canonicalization failed: x"})");

  const ErrorCase cases[] = {
      {R"({"generation":0,"proposal_id":"p"})", "missing field `status`"},
      {R"({"generation":0,"proposal_id":"p","status":"Accepted"})",
       "unknown variant `Accepted`, expected `accepted` or `rejected`"},
      {"[0]", "invalid length 1, expected struct Wire with 5 elements"},
      {"5", "invalid type: integer `5`, expected struct Wire"},
      {R"([0,"p",null,"accepted"])", kAcceptedNeedsDigest},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error<ProposalLineageEntry>(c.text), c.message) << c.text;
}

TEST(Preimage, CarriesAnyDigestAndNeedsAllThreeFields) {
  const std::string text =
      R"({"generation":1,"proposal_digest":"not-checked","proposal":{"id":"p","source":"s","actions":[],)"
      R"("timestamp":"2024-01-01T00:00:00Z","context":{}}})";
  EXPECT_EQ(round_trip<AcceptedProposalPreimage>(text), text);
  EXPECT_EQ(value_error<AcceptedProposalPreimage>(R"({"generation":1,"proposal_digest":"d"})"),
            "missing field `proposal`");
  EXPECT_EQ(value_error<AcceptedProposalPreimage>(R"([1,"d"])"),
            "invalid length 2, expected struct AcceptedProposalPreimage with 3 elements");
}

// Encoding builds the same value the record codec builds.
TEST(StateMutationJson, EncodeBuildsTheCodecsValue) {
  const StateMutation mutations[] = {
      SetMutation{nullptr},
      SetMutation{json::Json(1)},
      SetMutation{*json::parse(R"({"z":[1,{"b":2,"a":"\u00e9"}],"a":-0.5})")},
      SetMutation{json::Json::array()},
      DeleteMutation{},
  };
  for (const auto& mutation : mutations) {
    const json::Json codec = json::to_value(mutation);
    const json::Json encoded = StateMutation::encode(mutation);
    EXPECT_EQ(json::write(encoded), json::write(codec));
    EXPECT_EQ(encoded, codec);
    EXPECT_EQ(encoded.size(), codec.size());
  }
}

TEST(StateMutationJson, EncodeAndDecode) {
  EXPECT_EQ(json::write(StateMutation::encode(SetMutation{nullptr})), R"({"op":"set","value":null})");
  EXPECT_EQ(json::write(StateMutation::encode(DeleteMutation{})), R"({"op":"delete"})");

  struct Case {
    const char* text;
    std::optional<json::Json> set_to;  // none: a delete
  };
  const Case cases[] = {
      {R"({"op":"set"})", json::Json(nullptr)},
      {R"({"value":1,"op":"set"})", json::Json(1)},
      {R"({"op":"delete","value":1})", std::nullopt},
      {R"(["set",5])", json::Json(5)},
      {R"(["set"])", json::Json(nullptr)},
      {R"(["delete"])", std::nullopt},
  };
  for (const auto& c : cases) {
    auto decoded = StateMutation::decode(*json::parse(c.text));
    ASSERT_TRUE(decoded) << c.text << ": " << decoded.error().message;
    if (c.set_to) {
      ASSERT_TRUE(std::holds_alternative<SetMutation>(*decoded)) << c.text;
      EXPECT_EQ(std::get<SetMutation>(*decoded).value, *c.set_to) << c.text;
    } else {
      EXPECT_TRUE(std::holds_alternative<DeleteMutation>(*decoded)) << c.text;
    }
  }

  const ErrorCase faults[] = {
      {R"({"value":1})", "missing field `op`"},
      {R"({"op":"SET"})", "unknown variant `SET`, expected `set` or `delete`"},
      {R"("set")", "invalid type: string \"set\", expected internally tagged enum StateMutation"},
      {R"(["set",5,6])", "invalid length 2, expected 1 element in sequence"},
  };
  for (const auto& c : faults) {
    auto decoded = StateMutation::decode(*json::parse(c.text));
    EXPECT_EQ(decoded ? "<ok>" : decoded.error().message, c.message) << c.text;
  }
  EXPECT_EQ(read_error<StateMutation>(R"({"op":"set","value":1,"value":2})"), "duplicate field `value`");
}

}  // namespace
