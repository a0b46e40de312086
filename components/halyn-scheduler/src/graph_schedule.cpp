#include "halyn/scheduler/graph_schedule.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "halyn/core/saturating.hpp"

namespace halyn_scheduler::graph_schedule {
namespace {

// Ids are dense indexes into `ids`, in order of first appearance.
struct Ids {
  std::vector<std::string_view> ids;
  // The index of each unit's id, by position in the unit list.
  std::vector<std::size_t> of_unit;
  // The position of the last unit holding each id.
  std::vector<std::size_t> last_unit;
  std::unordered_map<std::string_view, std::size_t> index;
};

Ids index_ids(const std::vector<ScheduleUnit>& units) {
  Ids out;
  auto& index = out.index;
  index.reserve(units.size());
  out.of_unit.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const auto [it, inserted] = index.try_emplace(units[i].id, out.ids.size());
    if (inserted) {
      out.ids.push_back(units[i].id);
      out.last_unit.push_back(i);
    }
    out.last_unit[it->second] = i;
    out.of_unit.push_back(it->second);
  }
  return out;
}

}  // namespace

ScheduleAnalysis analyze_schedule(const ScheduleGraph& graph) {
  const auto& units = graph.units;
  const Ids ids = index_ids(units);
  const std::size_t count = ids.ids.size();
  auto by_id = [&ids](std::size_t a, std::size_t b) { return ids.ids[a] < ids.ids[b]; };

  // Edges: each valid dependency, as often as it is listed.
  std::vector<std::vector<std::size_t>> valid_deps(units.size());
  std::vector<std::vector<std::size_t>> successors(count);
  std::vector<std::size_t> in_degree(count, 0);
  for (std::size_t i = 0; i < units.size(); ++i) {
    for (const std::string& dep : units[i].depends_on) {
      const auto found = ids.index.find(dep);
      if (found == ids.index.end()) continue;
      valid_deps[i].push_back(found->second);
      ++in_degree[ids.of_unit[i]];
      successors[found->second].push_back(ids.of_unit[i]);
    }
  }

  // Levels, breadth first; the queue is a vector read from `head`.
  std::vector<std::optional<std::uint64_t>> level(count);
  std::vector<std::size_t> queue;
  for (std::size_t x = 0; x < count; ++x) {
    if (in_degree[x] == 0) queue.push_back(x);
  }
  std::ranges::sort(queue, by_id);
  for (std::size_t x : queue) level[x] = 0;
  std::vector<std::size_t> remaining = in_degree;
  std::vector<std::size_t> ready;
  std::size_t processed = 0;
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const std::size_t x = queue[head];
    ++processed;
    const std::uint64_t next = *level[x] + 1;
    ready.clear();
    for (std::size_t s : successors[x]) {
      if (!level[s] || *level[s] < next) level[s] = next;
      if (--remaining[s] == 0) ready.push_back(s);
    }
    std::ranges::sort(ready, by_id);
    queue.insert(queue.end(), ready.begin(), ready.end());
  }

  ScheduleAnalysis out;
  out.has_cycle = processed < units.size();

  std::vector<std::vector<std::size_t>> levels;
  for (std::size_t x = 0; x < count; ++x) {
    if (!level[x]) continue;
    if (levels.size() <= *level[x]) levels.resize(*level[x] + 1);
    levels[*level[x]].push_back(x);
  }
  for (auto& members : levels) {
    std::ranges::sort(members, by_id);
    out.max_parallelism = std::max<std::uint64_t>(out.max_parallelism, members.size());
    auto& names = out.levels.emplace_back();
    names.reserve(members.size());
    for (std::size_t x : members) names.emplace_back(ids.ids[x]);
  }
  out.serial = out.max_parallelism < 2;

  // Finish times, level by level; a link is the dependency that set `best`.
  std::vector<std::optional<std::uint64_t>> finish(count);
  std::vector<std::optional<std::size_t>> link(count);
  for (const auto& members : levels) {
    for (std::size_t x : members) {
      const std::size_t u = ids.last_unit[x];
      std::uint64_t best = 0;
      for (std::size_t d : valid_deps[u]) {
        if (finish[d] && *finish[d] > best) {
          best = *finish[d];
          link[x] = d;
        }
      }
      finish[x] = halyn_core::saturating::add(units[u].duration, best);
    }
  }

  std::optional<std::size_t> end;
  for (std::size_t x = 0; x < count; ++x) {
    if (!finish[x]) continue;
    if (*finish[x] > out.makespan || (*finish[x] == out.makespan && end && by_id(x, *end))) {
      out.makespan = *finish[x];
      end = x;
    }
  }
  if (out.makespan > 0) {
    for (std::optional<std::size_t> at = end; at; at = link[*at]) out.critical_path.emplace_back(ids.ids[*at]);
    std::ranges::reverse(out.critical_path);
  }
  return out;
}

}  // namespace halyn_scheduler::graph_schedule
