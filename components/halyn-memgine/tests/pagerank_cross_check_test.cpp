// The benchmark's harness at a small size against networkx's PageRank over
// the same graph and seeds: catches factor, direction and normalisation
// faults that hand-computed cases miss.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/process.hpp"
#include "halyn/testing/python_scripts.hpp"
#include "halyn/testing/scratch_dir.hpp"
#include "halyn/testing/test_daemon.hpp"
#include "retrieval_harness.hpp"

namespace pagerank_cross_check_test {

using namespace retrieval_harness;

std::string source_dir() {
  const char* source = std::getenv("HALYN_SOURCE_DIR");
  return source != nullptr ? source : HALYN_SOURCE_DIR;
}

TEST(PageRankCrossCheck, NetworkxRanksTheSameTopHits) {
  if (const auto missing = halyn_testing::missing_python_modules({"networkx", "scipy", "numpy"}); !missing.empty()) {
    std::string names;
    for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
    GTEST_SKIP() << "the networkx peer needs " << names << ", not installed for " << halyn_testing::python_interpreter();
  }
  const Corpus corpus = build_corpus(1000, 5);
  std::vector<QueryRun> runs;
  std::size_t with_hits = 0;
  for (const std::string& query : corpus.queries) {
    runs.push_back(run_query(corpus.graph, query));
    if (runs.back().hits.size() == 50) ++with_hits;
  }
  ASSERT_GE(with_hits, 3u) << "the queries must reach into the graph";
  // The seeds of fact scoring are alike enough that none takes 0.4 of the
  // teleport mass: the same seeds with the best one weighted tenfold are
  // capped and renormalised.
  for (std::size_t q = 0; q < corpus.queries.size(); ++q) {
    QueryRun sharpened = runs[q];
    if (sharpened.seeds.nodes.size() < 2) continue;
    sharpened.seeds.scores.front() *= 10;
    sharpened.hits = corpus.graph.retrieve_ppr_inner(sharpened.seeds.nodes,
                                                     std::span<const float>(sharpened.seeds.scores), 50, true, 0.5f);
    runs.push_back(std::move(sharpened));
  }

  halyn_testing::ScratchDir dir;
  const std::string exchange = (dir / "exchange.txt").string();
  write_exchange(exchange, corpus.graph, runs);

  halyn_core::ProcessSpec spec;
  spec.argv = {halyn_testing::python_interpreter(), source_dir() + "/bench/memory_retrieval_bench.py", exchange,
               "--untimed"};
  // Detects a peer that never finishes, nothing more.
  spec.timeout = std::chrono::minutes(10);
  spec.environment.set = {{"OPENBLAS_NUM_THREADS", "1"}, {"OMP_NUM_THREADS", "1"}};
  const auto result = halyn_core::default_process_runner().run_blocking(std::move(spec));
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_TRUE(result->status.success()) << result->standard_error.bytes;
  const auto reply = halyn_core::json::parse(result->standard_output.bytes);
  ASSERT_TRUE(reply) << result->standard_output.bytes.substr(0, 200);

  const Agreement agreement = compare(runs, peer_hits(*reply));
  EXPECT_EQ(agreement.agreeing, runs.size());
  for (const std::string& fault : agreement.faults) ADD_FAILURE() << fault;
  EXPECT_LT(agreement.largest_difference, 1e-4);
}

}  // namespace pagerank_cross_check_test
