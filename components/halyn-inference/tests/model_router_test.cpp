#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "halyn/core/free_memory.hpp"
#include "halyn/core/log.hpp"
#include "halyn/inference/small_task_router/model_router.hpp"

namespace model_router_test {

using halyn_core::FreeMemoryProbe;
using halyn_core::VmStatistics;
using halyn_inference::small_task_router::LocalModelEntry;
using halyn_inference::small_task_router::LocalModelList;
using halyn_inference::small_task_router::ModelRouter;

constexpr long kMegabytePage = 1 << 20;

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

}  // namespace model_router_test
