// The canonical text and digest of proposal and action records, written
// straight from the records, against the same records first made into
// generic values: the bytes, the digests and the refusals must all agree.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "halyn/core/json_codec.hpp"
#include "halyn/engine/execution_records.hpp"
#include "halyn/ir/action.hpp"
#include "halyn/ir/proposal.hpp"
#include "halyn/proto/canonical.hpp"

namespace {

namespace canonical = halyn_proto::canonical;
namespace json = halyn_core::json;
using halyn_ir::Action;
using halyn_ir::ActionProposal;
using json::Json;

// The canonical text the way it was always made: the record's numbers
// checked in writing order, then the text of its generic value (which holds a
// NaN or an infinity as null).
halyn_core::Result<std::string, canonical::CanonicalError> through_value(const auto& record) {
  HALYN_TRY(canonical::check(record));
  return canonical::json(json::to_value(record));
}

template <class Record>
void expect_same_canonical_form(const Record& record, const std::string& label) {
  auto straight = canonical::json(record);
  auto reference = through_value(record);
  ASSERT_EQ(straight.has_value(), reference.has_value()) << label;
  auto digest = canonical::sha256(record);
  if (!reference) {
    EXPECT_EQ(straight.error().message, reference.error().message) << label;
    ASSERT_FALSE(digest) << label;
    EXPECT_EQ(digest.error().message, reference.error().message) << label;
    return;
  }
  EXPECT_EQ(*straight, *reference) << label;
  ASSERT_TRUE(digest) << label;
  EXPECT_EQ(*digest, canonical::sha256_hex(*reference)) << label;
}

ActionProposal read_proposal(std::string_view text) { return json::read<ActionProposal>(text).value(); }

// Proposals as JSON text: absent and empty optionals, every member of an
// action, nested parameters, unicode and escapes in keys and strings.
const char* const kProposalTexts[] = {
    R"({"id":"p","timestamp":"2026-01-01T00:00:00Z","actions":[]})",
    R"({"id":"","source":"","timestamp":"2026-01-01T00:00:00.123456Z","actions":[{"id":"","type":"tool_call"}]})",
    R"({"id":"p","source":"planner","timestamp":"2026-02-03T04:05:06Z","context":{"z":[1,{"b":null,"a":true}],"a":"x"},
        "actions":[{"id":"a1","type":"tool_call","tool":"fetch","parameters":{"url":"https://e.x/?q=1&r=\"2\"","n":-3,
        "deep":{"y":[[],{}],"x":{"\u20ac":1,"\r":2,"\ufb33":3,"1":4,"\ud83d\ude00":5,"\u0080":6,"\u00f6":7}}},
        "preconditions":[],"expected_effects":{"k1":{"v":1},"k0":null},"state_dependencies":["k9","k8"],
        "read_set":["r"],"write_set":["w","v"],"invocation_mode":"one_shot","reversibility":"reversible",
        "idempotent":true,"max_retries":0,"failure_behavior":"retry","timeout_ms":250,
        "metadata":{"note":"tab\there, quote \" and backslash \\ and \u0001 and \u007f and \u2028"}}]})",
    R"({"id":"q","timestamp":"2026-01-01T00:00:00Z","actions":[
        {"id":"w","type":"state_write","parameters":{"key":"k","value":{"b":[1,2,3],"a":"\u00e9"}}},
        {"id":"r","type":"state_read","parameters":{"key":"k"},"failure_behavior":"skip"},
        {"id":"s","type":"assertion","parameters":{"key":"k","expected":1.0},"max_retries":4294967295,
         "timeout_ms":18446744073709551615}]})",
};

TEST(CanonicalRecords, ProposalsFromTextAgreeWithTheirValues) {
  for (const char* text : kProposalTexts) {
    const ActionProposal proposal = read_proposal(text);
    expect_same_canonical_form(proposal, text);
    for (const Action& action : proposal.actions) {
      expect_same_canonical_form(action, text);
      expect_same_canonical_form(action.parameters, text);
    }
  }
}

// Numbers at the edges of the double and of the safe integer range, and the
// ones the canonical form refuses, in parameters and in effects.
TEST(CanonicalRecords, NumbersAtTheEdgesAgreeWithTheirValues) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const Json numbers[] = {
      Json(0.0), Json(-0.0), Json(5e-324), Json(-5e-324), Json(1.7976931348623157e+308), Json(9007199254740992.0),
      Json(1e21), Json(999999999999999900000.0), Json(1e-7), Json(0.000001), Json(333333333.33333325),
      Json(std::uint64_t{9007199254740991}), Json(std::int64_t{-9007199254740991}), Json(std::int64_t{-1}),
      Json(std::uint64_t{9007199254740992}), Json(std::int64_t{-9007199254740992}),
      Json(std::numeric_limits<std::uint64_t>::max()), Json(std::numeric_limits<std::int64_t>::min()), Json(kInf),
      Json(std::nan("")), Json::array({1, Json(-kInf)}), Json::object({{"b", std::nan("")}, {"a", 1ull << 60}})};
  for (const Json& number : numbers) {
    ActionProposal proposal;
    proposal.id = "p";
    Action action;
    action.id = "a";
    action.tool = "t";
    action.parameters.emplace("n", number);
    action.parameters.emplace("m", Json(1));
    action.expected_effects.emplace("k", number);
    proposal.actions.push_back(action);
    proposal.context.emplace("c", number);
    expect_same_canonical_form(proposal, number.dump());
    expect_same_canonical_form(action, number.dump());
    expect_same_canonical_form(action.parameters, number.dump());
  }
}

// The first refusal in writing order is the one reported, as before.
TEST(CanonicalRecords, TheFirstRefusalInWritingOrderIsReported) {
  Action action;
  action.id = "a";
  action.parameters.emplace("x", Json(std::nan("")));
  action.expected_effects.emplace("k", Json(std::uint64_t{1} << 60));
  expect_same_canonical_form(action, "parameters before effects");
  auto text = canonical::json(action);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message, "RFC 8785 canonicalization failed: invalid float value");
}

TEST(CanonicalRecords, ManyActionsAgreeWithTheirValues) {
  ActionProposal proposal;
  proposal.id = "chain";
  for (int i = 0; i < 50; ++i) {
    Action action;
    action.id = "c" + std::to_string(i);
    action.tool = "noop";
    action.parameters.emplace("n", Json(i));
    action.expected_effects.emplace("k" + std::to_string(i), Json(i));
    if (i > 0) action.state_dependencies.push_back("k" + std::to_string(i - 1));
    proposal.actions.push_back(std::move(action));
  }
  expect_same_canonical_form(proposal, "chain");
}

}  // namespace

namespace {

// A proposal's digest as journals and lineage entries have always held it.
TEST(CanonicalRecords, ProposalDigestGolden) {
  const auto proposal = halyn_core::json::read<halyn_ir::ActionProposal>(
                            R"({"id":"p","timestamp":"2026-01-01T00:00:00Z","actions":[{"id":"a","type":"tool_call","tool":"t",)"
                            R"("parameters":{"n":1,"s":"\u00e9"},"expected_effects":{"k":1.5}}]})")
                            .value();
  auto digest = halyn_engine::executor::proposal_digest(proposal);
  ASSERT_TRUE(digest);
  EXPECT_EQ(*digest, "b644d26b0c22043c645ba68f6dcbc95e40136796cbd194365d46735b1e4c2ce8");
  EXPECT_EQ(*canonical::sha256(proposal), *digest);
}

}  // namespace
