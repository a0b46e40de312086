#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "halyn/core/file_system.hpp"
#include "halyn/core/log.hpp"
#include "halyn/inference/free_memory.hpp"
#include "halyn/inference/router/model_router.hpp"
#include "halyn/testing/file_fixtures.hpp"

namespace model_router_test {

using halyn_inference::free_megabytes;
using halyn_inference::FreeMemoryProbe;
using halyn_inference::MeminfoFreeMemoryProbe;
using halyn_inference::VmStatistics;
using halyn_inference::router::LocalModelEntry;
using halyn_inference::router::LocalModelList;
using halyn_inference::router::ModelRouter;

constexpr long kMegabytePage = 1 << 20;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// `free_mb` MB free (in 1 MB pages), or a failed statistics call; counts
// the calls.
class FixedProbe final : public FreeMemoryProbe {
 public:
  explicit FixedProbe(std::optional<std::uint64_t> free_mb) : free_mb_(free_mb) {}
  std::optional<VmStatistics> statistics() const override {
    ++calls;
    if (!free_mb_) return std::nullopt;
    return VmStatistics{*free_mb_, 0, 0, 0, kMegabytePage};
  }
  mutable int calls = 0;

 private:
  std::optional<std::uint64_t> free_mb_;
};

class ListedModels final : public LocalModelList {
 public:
  explicit ListedModels(std::vector<LocalModelEntry> entries) : entries_(std::move(entries)) {}
  std::vector<LocalModelEntry> list_models() const override { return entries_; }

 private:
  std::vector<LocalModelEntry> entries_;
};

TEST(ModelRouter, PicksTheSmallestInstalledModelThatFits) {
  struct Case {
    const char* name;
    std::vector<LocalModelEntry> models;
    std::optional<std::uint64_t> free_mb;
    std::uint64_t ceiling_mb;
    std::string selected;
  };
  const Case cases[] = {
      {"installed and fitting", {{"Qwen3-0.6B", true, 600}}, 4000, 8000, "Qwen3-0.6B"},
      {"not installed: the next rung",
       {{"Qwen3-0.6B", false, 600}, {"Qwen3-1.7B", true, 1800}}, 4000, 8000, "Qwen3-1.7B"},
      {"3000 MB leaves too little of 4000", {{"Qwen3-0.6B", true, 3000}}, 4000, 8000, "Qwen3-0.6B"},
      {"2464 MB leaves exactly the headroom",
       {{"Qwen3-0.6B", false, 0}, {"Qwen3-1.7B", true, 2464}}, 4000, 8000, "Qwen3-1.7B"},
      {"3000 MB does not fit: nothing qualifies",
       {{"Qwen3-0.6B", false, 0}, {"Qwen3-1.7B", true, 3000}}, 4000, 8000, "Qwen3-0.6B"},
      {"a need equal to the ceiling qualifies", {{"Qwen3-1.7B", true, 2000}}, 100000, 2000, "Qwen3-1.7B"},
      {"one MB over the ceiling does not", {{"Qwen3-1.7B", true, 2001}}, 100000, 2000, "Qwen3-0.6B"},
      {"names match exactly", {{"qwen3-0.6b", true, 600}}, 4000, 8000, "Qwen3-0.6B"},
      {"only the first entry of a name counts",
       {{"Qwen3-0.6B", false, 600}, {"Qwen3-0.6B", true, 600}, {"Qwen3-4B", true, 900}}, 4000, 8000, "Qwen3-4B"},
      {"failed statistics: memory passes", {{"Qwen3-1.7B", true, 1800}}, std::nullopt, 8000, "Qwen3-1.7B"},
      {"nothing installed", {}, 4000, 8000, "Qwen3-0.6B"},
  };
  for (const auto& c : cases) {
    halyn_core::log::ScopedCapture capture;
    FixedProbe probe(c.free_mb);
    const ModelRouter router(c.ceiling_mb, probe);
    EXPECT_EQ(router.route_small(ListedModels(c.models)), c.selected) << c.name;
    const auto events = capture.sink().find("halyn_inference::router", "routed small task (classify)");
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(events[0].level, halyn_core::log::Level::debug);
    EXPECT_EQ(*events[0].field("selected"), c.selected) << c.name;
  }
}

TEST(ModelRouter, SearchesUpFromThePreferredRungThenDown) {
  struct Case {
    const char* name;
    std::string preferred;
    std::vector<LocalModelEntry> models;
    std::string selected;
    int probe_calls;  // one per name that passes the list checks
  };
  const std::vector<LocalModelEntry> small_ones = {
      {"Qwen3-0.6B", true, 600}, {"Qwen3-1.7B", true, 1800}, {"Qwen3-4B", true, 2400}, {"Qwen3-8B", true, 9000}};
  const Case cases[] = {
      {"8B does not fit, 30B is absent: 4B below", "Qwen3-8B", small_ones, "Qwen3-4B", 3},
      {"down to the bottom", "Qwen3-8B", {{"Qwen3-0.6B", true, 600}, {"Qwen3-8B", true, 9000}}, "Qwen3-0.6B", 3},
      {"a name off the ladder, then the whole ladder from the bottom", "Other-1B",
       {{"Other-1B", true, 9000}, {"Qwen3-4B", true, 2400}}, "Qwen3-4B", 2},
      {"nothing qualifies: the preferred name", "Other-1B", {{"Other-1B", true, 9000}}, "Other-1B", 1},
      {"the preferred name itself first", "Custom", {{"Custom", true, 100}, {"Qwen3-0.6B", true, 600}}, "Custom", 1},
  };
  for (const auto& c : cases) {
    FixedProbe probe(4000);
    const ModelRouter router(100000, probe);
    EXPECT_EQ(router.best_available(100000, c.preferred, ListedModels(c.models)), c.selected) << c.name;
    EXPECT_EQ(probe.calls, c.probe_calls) << c.name;
  }
}

TEST(FreeMemory, FreeMegabytesFloorsSpeculativePagesAndSaturates) {
  struct Case {
    const char* name;
    VmStatistics statistics;
    std::uint64_t megabytes;
  };
  const Case cases[] = {
      {"pages times the page size", {2560, 0, 0, 0, 4096}, 10},
      {"speculative pages come off the free ones", {2560, 256, 0, 0, 4096}, 9},
      {"more speculative than free counts 0", {100, 200, 512, 0, 4096}, 2},
      {"inactive and purgeable pages count", {0, 0, 256, 256, 4096}, 2},
      {"fractions are dropped", {255, 0, 0, 0, 4096}, 0},
      {"a page size that is not positive counts 4096", {256, 0, 0, 0, 0}, 1},
      {"a negative page size as well", {256, 0, 0, 0, -1}, 1},
      {"a product beyond 64 bits is unlimited", {kMax / 2, 0, 0, 0, 4096}, kMax},
      {"a sum beyond 64 bits is unlimited", {kMax, 0, kMax, 0, 1}, kMax},
  };
  for (const auto& c : cases) EXPECT_EQ(free_megabytes(c.statistics), c.megabytes) << c.name;
}

TEST(FreeMemory, TheMeminfoProbeGivesMemAvailableInPages) {
  halyn_testing::ScratchDir scratch;
  halyn_testing::write_file(scratch / "meminfo", "MemTotal: 8000000 kB\nMemFree: 1000 kB\nMemAvailable: 4096000 kB\n");
  halyn_testing::write_file(scratch / "old", "MemTotal: 8000000 kB\nMemFree: 1000 kB\n");
  auto& fs = halyn_core::default_file_system();

  const MeminfoFreeMemoryProbe probe(fs, scratch / "meminfo", 4096);
  EXPECT_EQ(probe.statistics(), (VmStatistics{1024000, 0, 0, 0, 4096}));
  EXPECT_EQ(free_megabytes(*probe.statistics()), 4000u);

  const MeminfoFreeMemoryProbe odd_pages(fs, scratch / "meminfo", 0);
  EXPECT_EQ(odd_pages.statistics(), (VmStatistics{1024000, 0, 0, 0, 0}));

  EXPECT_EQ(MeminfoFreeMemoryProbe(fs, scratch / "old", 4096).statistics(), std::nullopt);
  EXPECT_EQ(MeminfoFreeMemoryProbe(fs, scratch / "absent", 4096).statistics(), std::nullopt);
}

}  // namespace model_router_test
