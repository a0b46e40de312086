// The gateway observation: 900 seconds of "no upstream configured", loaded
// once from the state root's file and authoritative in memory after a note
// or a clear.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "halyn/inference/openrouter/gateway.hpp"
#include "halyn/testing/file_fixtures.hpp"
#include "halyn/testing/manual_clock.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace openrouter_gateway_test {

using halyn_inference::openrouter::GatewayObservation;
using halyn_testing::ManualWallClock;
using halyn_testing::read_file;
using std::chrono::seconds;

// One process's observation over the scratch state root and a hand-set clock.
GatewayObservation observation(const halyn_testing::ScratchDir& root, const ManualWallClock& clock) {
  return GatewayObservation({.clock = &clock, .root = root.path()});
}

TEST(GatewayObservation, ANoteCountsForLessThan900SecondsInThisAndTheNextProcess) {
  struct Case {
    std::chrono::seconds later;
    bool counts;
  };
  const Case cases[] = {{seconds(0), true}, {seconds(899), true}, {seconds(900), false}, {seconds(-1), false}};
  for (const Case& c : cases) {
    halyn_testing::ScratchDir root;
    ManualWallClock clock;
    GatewayObservation first = observation(root, clock);
    first.note_unconfigured();
    clock.advance(c.later);
    EXPECT_EQ(first.unconfigured(), c.counts) << c.later.count() << " s later";
    GatewayObservation next = observation(root, clock);
    EXPECT_EQ(next.unconfigured(), c.counts) << c.later.count() << " s later, next process";
  }
}

TEST(GatewayObservation, TheFileHoldsThePrettyStateAndAClearRemovesIt) {
  halyn_testing::ScratchDir root;
  ManualWallClock clock;
  GatewayObservation gateway = observation(root, clock);
  gateway.note_unconfigured();
  EXPECT_EQ(read_file(root / "gateway-state.json"), "{\n  \"openrouter_unconfigured_at\": \"2026-01-01T00:00:00Z\"\n}");
  gateway.clear_unconfigured();
  EXPECT_FALSE(std::filesystem::exists(root / "gateway-state.json"));
  EXPECT_FALSE(gateway.unconfigured());
  gateway.clear_unconfigured();  // nothing left to remove: still fine
  EXPECT_EQ(root.entries(), std::vector<std::string>{});
}

TEST(GatewayObservation, AfterAClearAnotherProcesssFileIsSeenOnlyByANewProcess) {
  halyn_testing::ScratchDir root;
  ManualWallClock clock;
  GatewayObservation mine = observation(root, clock);
  mine.clear_unconfigured();
  GatewayObservation other = observation(root, clock);
  other.note_unconfigured();
  EXPECT_FALSE(mine.unconfigured());
  EXPECT_TRUE(observation(root, clock).unconfigured());
}

TEST(GatewayObservation, TheFileIsReadOnceOnTheFirstQuery) {
  halyn_testing::ScratchDir root;
  ManualWallClock clock;
  GatewayObservation gateway = observation(root, clock);
  EXPECT_FALSE(gateway.unconfigured());
  observation(root, clock).note_unconfigured();
  EXPECT_FALSE(gateway.unconfigured());
}

TEST(GatewayState, ReadingTakesAbsentOrNullAsNoTimeAndAnythingBrokenAsNoTime) {
  struct Case {
    const char* text;  // null: no file
    bool has_time;
  };
  const Case cases[] = {
      {nullptr, false},
      {"{}", false},
      {"", false},
      {"not json", false},
      {R"({"openrouter_unconfigured_at": null})", false},
      {R"({"openrouter_unconfigured_at": "2026-01-01T00:00:00Z", "other": 1})", true},
      {R"({"openrouter_unconfigured_at": "yesterday"})", false},
  };
  for (const Case& c : cases) {
    halyn_testing::ScratchDir root;
    if (c.text) halyn_testing::write_file(root / "gateway-state.json", c.text);
    auto state = halyn_inference::openrouter::load_gateway_state(root / "gateway-state.json");
    EXPECT_EQ(state.openrouter_unconfigured_at.has_value(), c.has_time) << (c.text ? c.text : "no file");
  }
}

TEST(GatewayState, SavingCreatesTheMissingStateRoot) {
  halyn_testing::ScratchDir scratch;
  const auto path = scratch / "a" / "b" / "gateway-state.json";
  ASSERT_TRUE(halyn_inference::openrouter::save_gateway_state(path, {}));
  EXPECT_EQ(read_file(path), "{}");
}

}  // namespace openrouter_gateway_test
