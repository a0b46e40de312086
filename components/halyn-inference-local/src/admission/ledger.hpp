// The charges of the local admission coordinator: what open reservations
// hold, what allocations hold as resident, and which models have a
// process-group teardown pending.
//
// Every decision reads the figures and records its charge under one write
// lock, so two loads admitted at once can never together pass the ceiling;
// the live-memory figure is measured before the lock is taken.
//
// Thread-safety: any thread; readers share the lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/error.hpp"
#include "halyn/inference/admission/arithmetic.hpp"
#include "halyn/inference/admission/local_admission.hpp"
#include "halyn/core/free_memory.hpp"

namespace halyn_inference::admission::detail {

class AdmissionLedger {
 public:
  using Key = std::uint64_t;

  struct Charge {
    std::string model;
    std::uint64_t mb = 0;
  };

  AdmissionLedger(std::uint64_t allocation_mb, std::uint64_t reserve_mb,
                  std::shared_ptr<const halyn_core::FreeMemoryProbe> probe)
      : allocation_mb_(allocation_mb), reserve_mb_(reserve_mb), probe_(std::move(probe)) {}

  // The limits, read under the read lock.
  ResourceProfile profile() const;

  // A new charge of `model` for `estimate_mb`, or the refusal.
  halyn_core::Result<Key, LocalAdmissionError> admit(std::string_view model, std::uint64_t estimate_mb);
  // The open charge `key` decided again for `estimate_mb`; on a refusal it
  // keeps what it held.
  halyn_core::Result<void, LocalAdmissionError> readmit(Key key, std::uint64_t estimate_mb);
  // Moves what `key` held (when still open) out of the open charges and
  // makes `mb` resident under `allocation` for the key's model, replacing
  // what the allocation held.
  void publish(Key key, std::string_view model, const std::string& allocation, std::uint64_t mb);
  // Drops the open charge `key`, if any.
  void release(Key key);

  void evict(std::string_view allocation);
  std::vector<std::string> resident_allocation_ids(std::string_view model) const;

  void begin_teardown(std::string_view model);
  void finish_teardown(std::string_view model);
  bool teardown_pending(std::string_view model) const;

 private:
  // Under the write lock: the figures for a decision about `model` with
  // every charge counted except the open charge `except`.
  AdmissionFigures figures(std::string_view model, std::optional<std::uint64_t> live_mb,
                           std::optional<Key> except) const;

  const std::uint64_t allocation_mb_;
  const std::uint64_t reserve_mb_;
  const std::shared_ptr<const halyn_core::FreeMemoryProbe> probe_;

  mutable std::shared_mutex mutex_;
  Key next_key_ = 1;
  std::map<Key, Charge> open_;
  std::map<std::string, Charge, std::less<>> resident_;
  std::map<std::string, std::uint64_t, std::less<>> teardowns_;
};

}  // namespace halyn_inference::admission::detail
