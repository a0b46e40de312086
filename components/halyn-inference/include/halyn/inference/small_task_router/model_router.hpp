// The small-task router: picks a small installed local model that fits in
// memory now, for tasks such as classification that need no more. It keeps
// no history and scores nothing; it walks a fixed ladder of sizes:
//
//   0 "Qwen3-0.6B"   1 "Qwen3-1.7B"   2 "Qwen3-4B"   3 "Qwen3-8B"   4 "Qwen3-30B-A3B"
//
// A name qualifies when the local model list's first entry of exactly that
// name has its model file, needs at most the ceiling, and needs 1536 MB less
// than is free now (by `FreeMemoryProbe`, read afresh for each test; when
// the statistics cannot be read this test passes). `best_available` tries
// the preferred name, then the ladder from its rung up (from the bottom when
// it is not on the ladder), then from the rung below it down, and answers
// the first that qualifies, else the preferred name itself.
//
// MB are 2^20 bytes. Thread-safety: const operations, any thread at once
// when the probe and the list allow it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/free_memory.hpp"

namespace halyn_inference::small_task_router {

inline constexpr std::array<std::string_view, 5> kModelLadder = {
    "Qwen3-0.6B", "Qwen3-1.7B", "Qwen3-4B", "Qwen3-8B", "Qwen3-30B-A3B",
};

// Memory kept free beside a model's own need.
inline constexpr std::uint64_t kHeadroomMb = 1536;

struct LocalModelEntry {
  std::string name;
  bool file_present = false;  // the model's weights file is on disk
  std::uint64_t need_mb = 0;
};

// The engine's list of configured local models (the model store implements
// it); read once per selection.
class LocalModelList {
 public:
  virtual ~LocalModelList() = default;
  virtual std::vector<LocalModelEntry> list_models() const = 0;
};

class ModelRouter {
 public:
  // `probe` must outlive the router.
  explicit ModelRouter(std::uint64_t ceiling_mb,
                       const halyn_core::FreeMemoryProbe& probe = halyn_core::host_free_memory_probe())
      : ceiling_mb_(ceiling_mb), probe_(&probe) {}

  // `best_available` with the router's ceiling from "Qwen3-0.6B"; logs the
  // DEBUG "routed small task (classify)" (target "halyn_inference::router")
  // with field `selected`.
  std::string route_small(const LocalModelList& models) const;

  std::string best_available(std::uint64_t ceiling_mb, std::string_view preferred,
                             const LocalModelList& models) const;

  std::uint64_t ceiling_mb() const { return ceiling_mb_; }

 private:
  bool qualifies(std::string_view name, std::uint64_t ceiling_mb, const std::vector<LocalModelEntry>& models) const;

  std::uint64_t ceiling_mb_;
  const halyn_core::FreeMemoryProbe* probe_;
};

}  // namespace halyn_inference::small_task_router
