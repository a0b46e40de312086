// Context assembly of the memory engine on a large engine: 10,000 facts of
// about 300 bytes, 2,000 conversation turns and 200 skills.
//
// 1. `build_context` in full and fast mode: min, median and p99 per call.
// 2. Where a full call's time goes: the corpus IDF, the seeding, the
//    PageRank of fact scoring and the skill scan (which decodes every skill
//    record), each timed alone on the same engine.
// 3. The floor, in the same run: the PageRank alone at the same fact count.
// 4. `find_skills` over 2,000 skill nodes: min and median.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/memgine/engine/memory_engine.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using halyn_memgine::MemoryEngine;

constexpr int kFacts = 10'000;
constexpr int kTurns = 2'000;
constexpr int kSkills = 200;
constexpr int kSkillNodes = 2'000;
constexpr int kCalls = 40;
constexpr const char* kQuery = "what is the deploy budget for service 42 after the rollback";

const char* const kWords[] = {"deploy", "budget",  "service", "rollback", "cache",  "latency", "owner",
                              "review", "release", "storage", "network",  "quota",  "region",  "incident",
                              "billing", "schema", "index",   "replica",  "backup", "token"};

std::string sentence(int seed, std::size_t bytes) {
  std::string out;
  for (int i = 0; out.size() < bytes; ++i) {
    out += kWords[(seed * 7 + i * 13) % 20];
    out += ' ';
    out += std::to_string((seed + i) % 97);
    out += ' ';
  }
  return out;
}

halyn_memgine::SkillInput skill(int i) {
  halyn_memgine::SkillInput s;
  s.name = "skill-" + std::to_string(i);
  s.code = "step(" + std::to_string(i) + ")";
  s.platform = "any";
  s.description = sentence(i, 80);
  s.trigger.task_keywords = {kWords[i % 20], kWords[(i + 3) % 20]};
  if (i % 2) s.scope.domain = "web";
  return s;
}

void fill(MemoryEngine& engine, int skills) {
  for (int i = 0; i < kFacts; ++i) {
    halyn_memgine::FactInput f;
    f.fact_id = "f" + std::to_string(i);
    f.key = std::string(kWords[i % 20]) + "-" + std::to_string(i % 500);
    f.content = sentence(i, 300);
    f.authority = "user";
    f.scope = "global";
    f.ts = halyn_core::DateTime(halyn_core::DateTime::TimePoint(std::chrono::seconds(1'700'000'000 + i)));
    engine.ingest_fact(std::move(f));
  }
  for (int i = 0; i < kTurns; ++i) {
    halyn_memgine::MemNode turn;
    turn.kind = halyn_memgine::graph::MemKind::turn;
    turn.layer = 3;
    turn.key = i % 2 ? "assistant" : "user";
    turn.content = sentence(i, 120);
    turn.ts = halyn_core::DateTime(halyn_core::DateTime::TimePoint(std::chrono::seconds(1'700'000'000 + i)));
    engine.graph().insert(std::move(turn));
  }
  for (int i = 0; i < skills; ++i) engine.ingest_skill(skill(i));
}

double micros_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

template <class F>
halyn_bench::Percentiles time_calls(int calls, F&& call) {
  call();
  std::vector<double> us;
  for (int i = 0; i < calls; ++i) {
    const auto start = Clock::now();
    call();
    us.push_back(micros_since(start));
  }
  return halyn_bench::percentiles_of(std::move(us));
}

void row(const char* name, const halyn_bench::Percentiles& p) {
  std::printf("  %-42s %10.0f %10.0f %10.0f\n", name, p.min, p.median, p.p99);
}

}  // namespace

int main() {
  MemoryEngine engine(halyn_memgine::example_config(), nullptr);
  fill(engine, kSkills);
  std::printf("memory engine: %d facts of ~300 bytes, %d turns, %d skills; %d calls each\n", kFacts, kTurns, kSkills, kCalls);
  std::printf("  %-42s %10s %10s %10s\n", "", "min us", "median us", "p99 us");

  const auto assemble = [&](halyn_memgine::ContextMode mode) {
    halyn_memgine::ContextRequest request;
    request.query = kQuery;
    request.mode = mode;
    return halyn_core::block_on(engine.assemble_context(std::move(request))).text.size();
  };
  const auto full = time_calls(kCalls, [&] { assemble(halyn_memgine::ContextMode::full); });
  const auto fast = time_calls(kCalls, [&] { assemble(halyn_memgine::ContextMode::fast); });
  row("build_context Full", full);
  row("build_context Fast", fast);

  std::printf(" where a Full call goes:\n");
  const auto& g = engine.graph();
  row("corpus IDF", time_calls(kCalls, [&] { (void)g.compute_corpus_idf().size(); }));
  const auto seeding = time_calls(kCalls, [&] { (void)g.find_seeds_weighted(kQuery, 5).nodes.size(); });
  row("seeding (5 seeds)", seeding);
  const auto seeds = g.find_seeds_weighted(kQuery, 5);
  const auto pagerank = time_calls(kCalls, [&] {
    (void)g.retrieve_ppr_inner(seeds.nodes, std::span<const float>(seeds.scores), 50, true, 0.5f).size();
  });
  row("PageRank (50 hits)", pagerank);
  row("skill scan (find_skills)",
      time_calls(kCalls, [&] { (void)engine.find_skills("", "", kQuery, 5, std::nullopt).size(); }));
  row("score_facts (all candidates)",
      time_calls(kCalls, [&] { (void)engine.score_facts(kQuery, g.valid_facts()).size(); }));
  std::printf("  floor: PageRank alone at %d facts, ratio Full / floor: min %.1f, median %.1f\n", kFacts,
              full.min / pagerank.min, full.median / pagerank.median);

  MemoryEngine skills(halyn_memgine::example_config(), nullptr);
  for (int i = 0; i < kSkillNodes; ++i) skills.ingest_skill(skill(i));
  const auto scan = time_calls(kCalls, [&] { (void)skills.find_skills("", "", kQuery, 5, std::nullopt).size(); });
  std::printf("find_skills over %d skill nodes: min %.0f us, median %.0f us\n", kSkillNodes, scan.min, scan.median);
  return 0;
}
