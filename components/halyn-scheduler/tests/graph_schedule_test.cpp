#include "halyn/scheduler/graph_schedule.hpp"

#include <pthread.h>

#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

namespace graph_schedule_test {

using namespace halyn_scheduler::graph_schedule;

std::string analysed(std::string_view graph_json) {
  auto graph = halyn_core::json::read<ScheduleGraph>(graph_json);
  if (!graph) return "read error: " + graph.error().message;
  return halyn_core::json::write(analyze_schedule(*graph));
}

std::string analysis(std::string_view cycle, std::string_view path, std::uint64_t makespan, std::uint64_t width,
                     std::string_view levels, std::string_view serial) {
  return fmt::format(R"({{"has_cycle":{},"critical_path":{},"makespan":{},"max_parallelism":{},"levels":{},"serial":{}}})",
                     cycle, path, makespan, width, levels, serial);
}

TEST(AnalyzeSchedule, FollowsTheLevelAndFinishTimeRules) {
  struct Case {
    std::string name;
    std::string graph;
    std::string expected;
  };
  const Case cases[] = {
      {"empty list", R"({"units":[]})", analysis("false", "[]", 0, 0, "[]", "true")},
      {"no units key", R"({})", analysis("false", "[]", 0, 0, "[]", "true")},
      {"array forms", R"([[["a",5]]])", analysis("false", R"(["a"])", 5, 1, R"([["a"]])", "true")},
      {"one unit", R"({"units":[{"id":"a","duration":5}]})", analysis("false", R"(["a"])", 5, 1, R"([["a"]])", "true")},
      {"zero duration", R"({"units":[{"id":"a"}]})", analysis("false", "[]", 0, 1, R"([["a"]])", "true")},
      {"independent tie", R"({"units":[{"id":"b","duration":3},{"id":"a","duration":3}]})",
       analysis("false", R"(["a"])", 3, 2, R"([["a","b"]])", "false")},
      {"diamond",
       R"({"units":[{"id":"a","duration":1},{"id":"b","duration":5,"depends_on":["a"]},)"
       R"({"id":"c","duration":2,"depends_on":["a"]},{"id":"d","duration":1,"depends_on":["c","b"]}]})",
       analysis("false", R"(["a","b","d"])", 7, 2, R"([["a"],["b","c"],["d"]])", "false")},
      {"equal finish links the first listed",
       R"({"units":[{"id":"a","duration":1},{"id":"b","duration":2,"depends_on":["a"]},)"
       R"({"id":"c","duration":2,"depends_on":["a"]},{"id":"d","duration":1,"depends_on":["c","b"]}]})",
       analysis("false", R"(["a","c","d"])", 4, 2, R"([["a"],["b","c"],["d"]])", "false")},
      {"dangling dependency", R"({"units":[{"id":"a","duration":2,"depends_on":["ghost"]}]})",
       analysis("false", R"(["a"])", 2, 1, R"([["a"]])", "true")},
      {"self loop", R"({"units":[{"id":"a","duration":4,"depends_on":["a"]}]})",
       analysis("true", "[]", 0, 0, "[]", "true")},
      {"waits on a cycle",
       R"({"units":[{"id":"r","duration":2},{"id":"x","duration":3,"depends_on":["r","y"]},)"
       R"({"id":"y","duration":4,"depends_on":["x"]}]})",
       analysis("true", R"(["r","x"])", 5, 1, R"([["r"],["x"]])", "true")},
      {"repeated id uses the last entry",
       R"({"units":[{"id":"a","duration":1},{"id":"b","duration":9},{"id":"b","duration":2,"depends_on":["a"]}]})",
       analysis("true", R"(["a","b"])", 3, 1, R"([["a"],["b"]])", "true")},
      {"duplicate dependency",
       R"({"units":[{"id":"a","duration":1},{"id":"b","duration":2,"depends_on":["a","a"]}]})",
       analysis("false", R"(["a","b"])", 3, 1, R"([["a"],["b"]])", "true")},
      {"zero finish never links",
       R"({"units":[{"id":"a"},{"id":"b","duration":2,"depends_on":["a"]}]})",
       analysis("false", R"(["b"])", 2, 1, R"([["a"],["b"]])", "true")},
      {"finish times saturate",
       R"({"units":[{"id":"a","duration":18446744073709551615},{"id":"b","duration":5,"depends_on":["a"]}]})",
       analysis("false", R"(["a"])", 18446744073709551615u, 1, R"([["a"],["b"]])", "true")},
      {"negative duration", R"({"units":[{"id":"a","duration":-1}]})", "read error"},
      {"missing id", R"({"units":[{"duration":1}]})", "read error"},
      {"duplicate key", R"({"units":[],"units":[]})", "read error"},
  };
  for (const Case& c : cases) {
    const std::string got = analysed(c.graph);
    if (c.expected == "read error") {
      EXPECT_TRUE(got.starts_with("read error")) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.name;
    }
  }
}

// A long chain analysed on a thread whose stack is far too small for one
// frame per unit: recursion on the input would overflow it.
TEST(AnalyzeSchedule, ALongChainNeedsNoStackPerUnit) {
  constexpr std::size_t kUnits = 200'000;
  ScheduleGraph graph;
  graph.units.reserve(kUnits);
  for (std::size_t i = 0; i < kUnits; ++i) {
    ScheduleUnit unit{.id = fmt::format("u{}", i), .duration = 1, .depends_on = {}};
    if (i > 0) unit.depends_on.push_back(fmt::format("u{}", i - 1));
    graph.units.push_back(std::move(unit));
  }
  struct Run {
    const ScheduleGraph* graph;
    ScheduleAnalysis result;
  } run{&graph, {}};
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* arg) -> void* {
                  auto* r = static_cast<Run*>(arg);
                  r->result = analyze_schedule(*r->graph);
                  return nullptr;
                },
                &run),
            0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attributes);
  EXPECT_FALSE(run.result.has_cycle);
  EXPECT_EQ(run.result.makespan, kUnits);
  EXPECT_EQ(run.result.levels.size(), kUnits);
  EXPECT_EQ(run.result.critical_path.size(), kUnits);
  EXPECT_EQ(run.result.critical_path.back(), fmt::format("u{}", kUnits - 1));
  EXPECT_TRUE(run.result.serial);
}

}  // namespace graph_schedule_test
