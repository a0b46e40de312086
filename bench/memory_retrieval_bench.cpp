// Retrieval over the memory graph at 10,000 and 100,000 facts, beside
// networkx's PageRank over the same graph and seeds.
//
// Per size: the graph and 50 queries of the retrieval harness
// (components/halyn-memgine/tests/retrieval_harness.hpp); per query the call
// fact scoring makes, find_seeds_weighted(q, 5) then retrieve_ppr_inner(seeds,
// scores, 50, true, 0.5), each timed; the passes the PageRank ran; a search
// right after one more fact is ingested (seeding reads what changed); then the
// graph and every query's seeds and hits written for
// bench/memory_retrieval_bench.py, which times nx.pagerank per query; the
// two rankings compared; gc_superseded(1) and prune_expired over the graph,
// as consolidation runs them. Peak resident memory at 100,000 facts.
//
// Goals: PageRank at least 10x faster than the networkx call at both sizes;
// the whole retrieval at most 20 ms p50 at 10,000 facts and 200 ms at 100,000.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_peer.hpp"
#include "bench_timing.hpp"
#include "graph/pagerank.hpp"
#include "halyn/core/json_codec.hpp"
#include "retrieval_harness.hpp"

namespace {

using namespace retrieval_harness;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

void print_row(const char* name, const std::vector<double>& ms) {
  if (ms.empty()) {
    std::printf("  %-22s %10s\n", name, "-");
    return;
  }
  const halyn_bench::Percentiles p = halyn_bench::percentiles_of(ms);
  std::printf("  %-22s %10.3f %10.3f %10.3f\n", name, p.min, p.median, p.p99);
}

void run_size(std::size_t facts, const std::string& root) {
  if (facts >= 100'000) halyn_bench::reset_peak();
  const auto built = Clock::now();
  Corpus corpus = build_corpus(facts, 50);
  const double build_ms = ms_since(built);
  MemoryGraph& g = corpus.graph;
  const std::size_t nodes = g.graph().node_count();
  const std::size_t edges = g.graph().edge_count();

  std::vector<double> seeding, pagerank, total;
  std::vector<double> passes;
  std::vector<QueryRun> runs;
  double first_search_ms = 0;
  for (const std::string& query : corpus.queries) {
    QueryRun run;
    const auto start = Clock::now();
    run.seeds = g.find_seeds_weighted(query, 5);
    const double seeded = ms_since(start);
    if (runs.empty()) first_search_ms = seeded;
    seeding.push_back(seeded);
    if (!run.seeds.nodes.empty()) {
      const std::span<const float> weights(run.seeds.scores);
      const auto walk_start = Clock::now();
      run.hits = g.retrieve_ppr_inner(run.seeds.nodes, weights, 50, true, 0.5f);
      pagerank.push_back(ms_since(walk_start));
    }
    total.push_back(ms_since(start));
    if (!run.seeds.nodes.empty()) {
      const std::span<const float> weights(run.seeds.scores);
      passes.push_back(internal::personalised_pagerank(g.graph(), run.seeds.nodes, weights, 0.5f).passes);
    }
    runs.push_back(std::move(run));
  }
  const long peak_kb = halyn_bench::status_kb("VmHWM");

  const std::filesystem::path exchange =
      std::filesystem::temp_directory_path() / fmt::format("halyn-memory-retrieval-{}-{}.txt", ::getpid(), facts);
  write_exchange(exchange.string(), g, runs);
  const auto reply_text = halyn_bench::run_peer(fmt::format("'{}' '{}/bench/memory_retrieval_bench.py' '{}'",
                                                            halyn_bench::python_interpreter(root), root,
                                                            exchange.string()));
  std::filesystem::remove(exchange);
  std::optional<halyn_core::json::Json> reply;
  if (reply_text) {
    if (auto parsed = halyn_core::json::parse(*reply_text)) reply = std::move(*parsed);
  }

  // What the kept terms cost when the graph changes between searches: one
  // new fact, then a search (which reads it and rebuilds the posting lists).
  std::vector<double> after_change;
  for (std::size_t i = 0; i < 20; ++i) {
    ingest(g, fmt::format("late-{}", i), fmt::format("topic-late-{}", i % 4), corpus.queries[i] + " and more", {},
           {}, {});
    const auto start = Clock::now();
    g.find_seeds_weighted(corpus.queries[(i * 7) % corpus.queries.size()], 5);
    after_change.push_back(ms_since(start));
  }

  const auto gc_start = Clock::now();
  const std::size_t collected = g.gc_superseded(1);
  const double gc_ms = ms_since(gc_start);
  const std::size_t before_prune = g.graph().node_count();
  const auto prune_start = Clock::now();
  g.prune_expired(halyn_core::DateTime(halyn_core::DateTime::TimePoint(std::chrono::seconds(1'700'000'000)) +
                                       std::chrono::seconds(facts)));
  const double prune_ms = ms_since(prune_start);

  std::printf("\nmemory retrieval, %zu facts: %zu nodes, %zu edges, %zu queries (%zu with seeds); built in %.0f ms\n",
              facts, nodes, edges, runs.size(), pagerank.size(), build_ms);
  if (reply) {
    std::printf("peer: networkx %s, scipy %s, numpy %s\n", reply->at("networkx").get<std::string>().c_str(),
                reply->at("scipy").get<std::string>().c_str(), reply->at("numpy").get<std::string>().c_str());
  }
  std::printf("  %-22s %10s %10s %10s\n", "ms per query", "min", "p50", "p99");
  print_row("seeding", seeding);
  print_row("pagerank", pagerank);
  print_row("retrieval (both)", total);
  std::vector<double> peer_ms;
  if (reply) {
    for (const auto& seconds : reply->at("seconds")) peer_ms.push_back(seconds.get<double>() * 1e3);
  }
  print_row("networkx pagerank", peer_ms);
  print_row("seeding after an ingest", after_change);
  std::printf("  first search of the run (reads every node): %.3f ms\n", first_search_ms);
  if (!passes.empty()) {
    const halyn_bench::Percentiles p = halyn_bench::percentiles_of(passes);
    std::printf("  passes to convergence: min %.0f, median %.0f, p99 %.0f\n", p.min, p.median, p.p99);
  }
  if (!peer_ms.empty() && !pagerank.empty()) {
    const double ratio = halyn_bench::percentiles_of(peer_ms).median / halyn_bench::percentiles_of(pagerank).median;
    std::printf("  pagerank p50 vs networkx p50: %.1fx faster (goal 10x: %s)\n", ratio, ratio >= 10 ? "met" : "missed");
  }
  const double goal_ms = facts >= 100'000 ? 200 : 20;
  const double total_p50 = halyn_bench::percentiles_of(total).median;
  std::printf("  retrieval p50 %.3f ms (goal %.0f ms: %s)\n", total_p50, goal_ms, total_p50 <= goal_ms ? "met" : "missed");
  if (reply) {
    const Agreement agreement = compare(runs, peer_hits(*reply));
    std::printf("  same ranking: %zu of %zu queries; largest |score difference| %.3g\n", agreement.agreeing, runs.size(),
                agreement.largest_difference);
    for (const std::string& fault : agreement.faults) std::printf("    %s\n", fault.c_str());
  } else {
    std::printf("  same ranking: not checked (the peer did not answer)\n");
  }
  std::printf("  gc_superseded(1): %.3f ms (%zu collected); prune_expired: %.3f ms (%zu removed)\n", gc_ms, collected,
              prune_ms, before_prune - g.graph().node_count());
  if (facts >= 100'000) std::printf("  peak resident memory: %.0f MB\n", static_cast<double>(peak_kb) / 1024);
}

}  // namespace

int main() {
  const std::string root = halyn_bench::source_root();
  for (const std::size_t facts : {std::size_t{10'000}, std::size_t{100'000}}) run_size(facts, root);
  return 0;
}
