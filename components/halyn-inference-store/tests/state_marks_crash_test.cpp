// The two small state files of the remote client survive a crash at any
// step of a write whole: afterwards each holds its old form or its new one.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "halyn/core/fault_injection_file_system.hpp"
#include "halyn/inference/openrouter/gateway.hpp"
#include "halyn/inference/ostrel_credential/rejection.hpp"
#include "halyn/testing/file_fixtures.hpp"
#include "halyn/testing/manual_clock.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace state_marks_crash_test {

using halyn_core::FaultInjectionFileSystem;
using halyn_inference::StateFileOptions;

struct Case {
  const char* file;
  std::string old_form;
  std::string new_form;
  // Writes the new form through the mark over `options`.
  std::function<void(const StateFileOptions&)> write;
};

TEST(StateMarksCrash, ACrashAtEveryStepLeavesTheOldOrTheNewFormWhole) {
  const Case cases[] = {
      {"gateway-state.json", "{}", "{\n  \"openrouter_unconfigured_at\": \"2026-01-01T00:00:00Z\"\n}",
       [](const StateFileOptions& o) { halyn_inference::openrouter::GatewayObservation(o).note_unconfigured(); }},
      {"ostrel-credential-state.json", "{}", "{\n  \"rejected_at\": \"2026-01-01T00:00:00Z\"\n}",
       [](const StateFileOptions& o) { halyn_inference::ostrel_credential::RejectionMark(o).note_rejected(); }},
      {"ostrel-credential-state.json", "{\n  \"rejected_at\": \"2025-12-31T23:00:00Z\"\n}", "{}",
       [](const StateFileOptions& o) { halyn_inference::ostrel_credential::RejectionMark(o).clear_rejected(); }},
  };
  halyn_testing::ManualWallClock clock;
  for (const Case& c : cases) {
    halyn_testing::ScratchDir root;
    const auto target = root / c.file;
    std::size_t steps = 0;
    {
      halyn_testing::write_file(target, c.old_form);
      FaultInjectionFileSystem fs(root.path());
      c.write({.fs = &fs, .clock = &clock, .root = root.path()});
      steps = fs.calls();
      ASSERT_EQ(halyn_testing::read_file(target), c.new_form) << c.file;
    }
    for (std::size_t k = 0; k <= steps; ++k) {
      halyn_testing::write_file(target, c.old_form);
      FaultInjectionFileSystem fs(root.path());
      fs.inject({.nth = static_cast<int>(k) + 1, .sticky = true});
      c.write({.fs = &fs, .clock = &clock, .root = root.path()});
      fs.crash();
      const std::string after = halyn_testing::read_file(target);
      EXPECT_TRUE(after == c.old_form || after == c.new_form) << c.file << " after " << k << " calls: " << after;
      EXPECT_EQ(root.entries(), std::vector<std::string>{c.file}) << c.file << " after " << k << " calls";
    }
  }
}

}  // namespace state_marks_crash_test
