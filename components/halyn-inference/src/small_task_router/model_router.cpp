#include "halyn/inference/small_task_router/model_router.hpp"

#include <algorithm>
#include <optional>

#include "halyn/core/log.hpp"

namespace halyn_inference::small_task_router {
namespace {

constexpr std::string_view kLogTarget = "halyn_inference::router";

std::optional<std::size_t> rung_of(std::string_view name) {
  const auto it = std::find(kModelLadder.begin(), kModelLadder.end(), name);
  if (it == kModelLadder.end()) return std::nullopt;
  return static_cast<std::size_t>(it - kModelLadder.begin());
}

}  // namespace

bool ModelRouter::qualifies(std::string_view name, std::uint64_t ceiling_mb,
                            const std::vector<LocalModelEntry>& models) const {
  const auto entry = std::find_if(models.begin(), models.end(), [&](const auto& m) { return m.name == name; });
  if (entry == models.end() || !entry->file_present || entry->need_mb > ceiling_mb) return false;
  const std::optional<halyn_core::VmStatistics> statistics = probe_->statistics();
  if (!statistics) return true;
  const std::uint64_t free_mb = halyn_core::free_megabytes(*statistics);
  return entry->need_mb <= free_mb && free_mb - entry->need_mb >= kHeadroomMb;
}

std::string ModelRouter::best_available(std::uint64_t ceiling_mb, std::string_view preferred,
                                        const LocalModelList& models) const {
  const std::vector<LocalModelEntry> listed = models.list_models();
  if (qualifies(preferred, ceiling_mb, listed)) return std::string(preferred);
  const std::optional<std::size_t> rung = rung_of(preferred);
  for (std::size_t i = rung.value_or(0); i < kModelLadder.size(); ++i) {
    if (qualifies(kModelLadder[i], ceiling_mb, listed)) return std::string(kModelLadder[i]);
  }
  for (std::size_t i = rung.value_or(0); i-- > 0;) {
    if (qualifies(kModelLadder[i], ceiling_mb, listed)) return std::string(kModelLadder[i]);
  }
  return std::string(preferred);
}

std::string ModelRouter::route_small(const LocalModelList& models) const {
  std::string selected = best_available(ceiling_mb_, kModelLadder.front(), models);
  halyn_core::log::debug(kLogTarget, "routed small task (classify)", {{"selected", selected}});
  return selected;
}

}  // namespace halyn_inference::small_task_router
