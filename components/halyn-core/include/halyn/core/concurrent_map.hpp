// A map from id texts to values that many threads read and change at once,
// for process-wide registries of live things (listeners, streams) found by
// their id.
//
// The ids are spread over a fixed number of segments by their hash, each
// segment with a reader-writer lock of its own: a lookup, insertion or
// removal locks only the segment of its id, and a listing read-locks one
// segment at a time, so a listing is no snapshot of the whole map (an entry
// added or removed meanwhile may or may not be in it). No lock is held while
// a value is copied out to the caller's use, and `take` hands the removed
// value back so that it is destroyed outside the lock: a value whose
// destruction does work (closing a queue, aborting a task) never runs that
// work with a segment locked.
//
// Thread-safety: every member may be called from any thread at once.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halyn_core {

template <class V>
class ConcurrentMap {
 public:
  ConcurrentMap() = default;
  ConcurrentMap(const ConcurrentMap&) = delete;
  ConcurrentMap& operator=(const ConcurrentMap&) = delete;

  // Adds `value` under `id` unless the id is taken; false (and `value`
  // dropped) when it is.
  bool insert(std::string id, V value) {
    Segment& segment = segment_of(id);
    std::unique_lock lock(segment.mutex);
    return segment.entries.try_emplace(std::move(id), std::move(value)).second;
  }

  bool contains(std::string_view id) const {
    const Segment& segment = segment_of(id);
    std::shared_lock lock(segment.mutex);
    return segment.entries.find(id) != segment.entries.end();
  }

  // A copy of the value under `id`, none when absent.
  std::optional<V> find(std::string_view id) const {
    const Segment& segment = segment_of(id);
    std::shared_lock lock(segment.mutex);
    auto it = segment.entries.find(id);
    if (it == segment.entries.end()) return std::nullopt;
    return it->second;
  }

  // Removes the entry under `id` and hands its value over; none when absent.
  std::optional<V> take(std::string_view id) {
    Segment& segment = segment_of(id);
    std::unique_lock lock(segment.mutex);
    auto it = segment.entries.find(id);
    if (it == segment.entries.end()) return std::nullopt;
    std::optional<V> value(std::move(it->second));
    segment.entries.erase(it);
    return value;
  }

  // The ids, segment after segment; the order is no contract.
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const Segment& segment : segments_) {
      std::shared_lock lock(segment.mutex);
      for (const auto& entry : segment.entries) out.push_back(entry.first);
    }
    return out;
  }

 private:
  static constexpr std::size_t kSegments = 16;

  struct Segment {
    mutable std::shared_mutex mutex;
    std::map<std::string, V, std::less<>> entries;
  };

  Segment& segment_of(std::string_view id) { return segments_[std::hash<std::string_view>{}(id) % kSegments]; }
  const Segment& segment_of(std::string_view id) const {
    return segments_[std::hash<std::string_view>{}(id) % kSegments];
  }

  std::array<Segment, kSegments> segments_;
};

}  // namespace halyn_core
