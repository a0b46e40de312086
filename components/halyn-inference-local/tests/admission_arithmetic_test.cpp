#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "halyn/core/file_system.hpp"
#include "halyn/inference/admission/arithmetic.hpp"
#include "halyn/testing/file_fixtures.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace admission_arithmetic_test {

using halyn_inference::admission::AdmissionFigures;
using halyn_inference::admission::decide_admission;
using halyn_inference::admission::estimated_load_mb;
using halyn_inference::admission::LocalLoadVerdict;
using halyn_inference::admission::megabytes_for_bytes;
using halyn_inference::schema::CostModel;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

CostModel cost(std::optional<std::uint64_t> size_mb, std::optional<std::uint64_t> ram_mb) {
  CostModel c;
  c.size_mb = size_mb;
  c.ram_mb = ram_mb;
  return c;
}

TEST(AdmissionArithmetic, EstimatesTheLargerWeightFigurePlusOneMbPerEightTokens) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> size_mb;
    std::optional<std::uint64_t> ram_mb;
    std::uint64_t tokens;
    std::uint64_t estimate;
  };
  const Case cases[] = {
      {"no figures count one MB", std::nullopt, std::nullopt, 0, 1},
      {"zero figures count one MB", 0, 0, 0, 1},
      {"ram larger than size", 100, 300, 0, 300},
      {"size larger than ram", 500, 300, 0, 500},
      {"one token rounds up", 100, std::nullopt, 1, 101},
      {"eight tokens are one MB", 100, std::nullopt, 8, 101},
      {"nine tokens are two MB", 100, std::nullopt, 9, 102},
      {"largest figure saturates", kMax, std::nullopt, 8, kMax},
      {"largest token count", 1, std::nullopt, kMax, 1 + (kMax / 8 + 1)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(estimated_load_mb(cost(c.size_mb, c.ram_mb), c.tokens), c.estimate) << c.name;
  }
}

TEST(AdmissionArithmetic, MeasuredBytesRoundUpToWholeMegabytes) {
  EXPECT_EQ(megabytes_for_bytes(0), 0u);
  EXPECT_EQ(megabytes_for_bytes(1), 1u);
  EXPECT_EQ(megabytes_for_bytes(std::uint64_t{1} << 20), 1u);
  EXPECT_EQ(megabytes_for_bytes((std::uint64_t{1} << 20) + 1), 2u);
  EXPECT_EQ(megabytes_for_bytes(kMax), std::uint64_t{1} << 44);
}

TEST(AdmissionArithmetic, VerdictsComeInTheirOrderAndDisplayTheirFigures) {
  struct Case {
    const char* name;
    AdmissionFigures figures;
    std::uint64_t estimate;
    LocalLoadVerdict verdict;
    std::uint64_t incremental;
    const char* display;  // of the refusal; unused when allowed
  };
  const Case cases[] = {
      {"allowed", {.allocation_mb = 1000, .reserve_mb = 100, .live_mb = 2000}, 500, LocalLoadVerdict::allowed, 500,
       ""},
      {"allocation zero comes first",
       {.allocation_mb = 0, .reserve_mb = 100, .live_mb = std::nullopt, .teardown_pending = true}, 500,
       LocalLoadVerdict::disabled_by_policy, 500,
       "local model 'm' blocked by DisabledByPolicy: needs 500 MB incremental, unknown MB live available"},
      {"pending teardown before the ceiling",
       {.allocation_mb = 10, .reserve_mb = 0, .live_mb = 5000, .teardown_pending = true}, 500,
       LocalLoadVerdict::pending_teardown, 500,
       "local model 'm' blocked by PendingTeardown: needs 500 MB incremental, 5000 MB live available"},
      {"ceiling counts every charge", {.allocation_mb = 1000, .reserve_mb = 0, .live_mb = 5000, .charged_mb = 600},
       500, LocalLoadVerdict::exceeds_configured_ceiling, 500,
       "local model 'm' blocked by ExceedsConfiguredCeiling: needs 500 MB incremental, 5000 MB live available"},
      {"ceiling reached exactly is allowed",
       {.allocation_mb = 1000, .reserve_mb = 0, .live_mb = 5000, .charged_mb = 500}, 500, LocalLoadVerdict::allowed,
       500, ""},
      {"ceiling before unknown live memory", {.allocation_mb = 100, .reserve_mb = 0, .live_mb = std::nullopt}, 500,
       LocalLoadVerdict::exceeds_configured_ceiling, 500,
       "local model 'm' blocked by ExceedsConfiguredCeiling: needs 500 MB incremental, unknown MB live available"},
      {"unknown live memory", {.allocation_mb = 1000, .reserve_mb = 0, .live_mb = std::nullopt}, 500,
       LocalLoadVerdict::live_memory_unknown, 500,
       "local model 'm' blocked by LiveMemoryUnknown: needs 500 MB incremental, unknown MB live available"},
      {"live memory below need plus reserve", {.allocation_mb = 1000, .reserve_mb = 200, .live_mb = 699}, 500,
       LocalLoadVerdict::insufficient_live_memory, 500,
       "local model 'm' blocked by InsufficientLiveMemory: needs 500 MB incremental, 699 MB live available"},
      {"live memory exactly need plus reserve", {.allocation_mb = 1000, .reserve_mb = 200, .live_mb = 700}, 500,
       LocalLoadVerdict::allowed, 500, ""},
      {"resident weights of the model are taken off",
       {.allocation_mb = 1000, .reserve_mb = 0, .live_mb = 50, .charged_mb = 900, .model_resident_mb = 480}, 500,
       LocalLoadVerdict::allowed, 20, ""},
      {"resident beyond the estimate needs nothing",
       {.allocation_mb = 1000, .reserve_mb = 0, .live_mb = 0, .charged_mb = 1000, .model_resident_mb = 900}, 500,
       LocalLoadVerdict::allowed, 0, ""},
      {"charges near 2^64 do not wrap under the ceiling",
       {.allocation_mb = kMax, .reserve_mb = 0, .live_mb = kMax, .charged_mb = kMax - 10}, 11,
       LocalLoadVerdict::exceeds_configured_ceiling, 11,
       "local model 'm' blocked by ExceedsConfiguredCeiling: needs 11 MB incremental, 18446744073709551615 MB live "
       "available"},
      {"a row near 2^64 MB fills the largest ceiling exactly",
       {.allocation_mb = kMax, .reserve_mb = 0, .live_mb = kMax}, kMax, LocalLoadVerdict::allowed, kMax, ""},
      {"reserve near 2^64 does not wrap under live memory",
       {.allocation_mb = kMax, .reserve_mb = kMax, .live_mb = kMax}, 1, LocalLoadVerdict::insufficient_live_memory, 1,
       "local model 'm' blocked by InsufficientLiveMemory: needs 1 MB incremental, 18446744073709551615 MB live "
       "available"},
  };
  for (const auto& c : cases) {
    const auto decision = decide_admission(c.figures, c.estimate);
    EXPECT_EQ(decision.verdict, c.verdict) << c.name;
    EXPECT_EQ(decision.incremental_mb, c.incremental) << c.name;
    if (c.verdict == LocalLoadVerdict::allowed) continue;
    const auto refusal = halyn_inference::admission::admission_refusal("m", c.figures, decision);
    EXPECT_EQ(refusal.display(), c.display) << c.name;
    EXPECT_EQ(refusal.allocation_mb, c.figures.allocation_mb) << c.name;
    EXPECT_EQ(refusal.reserve_mb, c.figures.reserve_mb) << c.name;
  }
}

TEST(AdmissionArithmetic, LiveMemoryIsMemAvailableOfTheMeminfoReader) {
  halyn_testing::ScratchDir scratch;
  halyn_testing::write_file(scratch / "meminfo", "MemTotal: 8388608 kB\nMemAvailable: 3145728 kB\n");
  auto& fs = halyn_core::default_file_system();
  EXPECT_EQ(halyn_inference::admission::live_available_mb(
                halyn_core::MeminfoFreeMemoryProbe(fs, scratch / "meminfo", 4096)),
            3072u);
  EXPECT_EQ(halyn_inference::admission::live_available_mb(
                halyn_core::MeminfoFreeMemoryProbe(fs, scratch / "absent", 4096)),
            std::nullopt);
}

}  // namespace admission_arithmetic_test
