// The workflow records read from and written to JSON text: a document of
// 1,000 stages (every step kind in turn, with agents, proposals, nested
// bodies and sub-workflows, and an edge with a condition between each two
// stages), and a run result whose final state is 10 MB of free-form values.
// Beside them, in the same run, the Python peer bench/workflow_records_bench.py
// parses the same texts with json.loads and writes them back with
// json.dumps: the floor. Figures are milliseconds per operation, the
// minimum and median over rounds taken in turn; the ratio is the floor's
// time over ours. Goal: reading and writing no slower than the floor.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_peer.hpp"
#include "bench_timing.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/workflow/result.hpp"
#include "halyn/workflow/types.hpp"

namespace bench {

namespace json = halyn_core::json;
using halyn_workflow::Workflow;
using halyn_workflow::WorkflowResult;

constexpr int kRounds = 15;

std::string proposal(int n) {
  return fmt::format(
      R"({{"id":"p{0}","source":"planner","actions":[{{"id":"a{0}","type":"tool_call","tool":"fetch",)"
      R"("parameters":{{"url":"https://example.com/items/{0}","limit":25}},"preconditions":[{{"key":"ready",)"
      R"("operator":"eq","value":true}}],"max_retries":2}},{{"id":"b{0}","type":"state_write",)"
      R"("parameters":{{"key":"item.{0}","value":{{"n":{0}}}}}}}],"timestamp":"2025-03-01T08:00:00Z"}})",
      n);
}

std::string agent(const char* name) {
  return fmt::format(R"({{"name":"{}","system_prompt":"You review the work carefully and answer in JSON.",)"
                     R"("tools":["search","fetch"],"max_turns":8,"metadata":{{"role":"{}"}}}})",
                     name, name);
}

std::string pattern_step(int n) {
  return fmt::format(R"({{"type":"pattern","pattern":"supervisor","task":"Summarise the findings of batch {}.",)"
                     R"("agents":[{},{},{}],"config":{{"max_rounds":3,"criteria":["complete","sourced"]}}}})",
                     n, agent("worker-a"), agent("worker-b"), agent("lead"));
}

// Step `n` of the document: the kinds in turn.
std::string step(int n) {
  switch (n % 8) {
    case 0: return pattern_step(n);
    case 1: return fmt::format(R"({{"type":"proposal","proposal":{}}})", proposal(n));
    case 2:
      return fmt::format(R"({{"type":"dedup","items_from":"items.{0}","into":"new.{0}","store":"feed",)"
                         R"("hash_fields":["id","url"],"ttl_secs":86400}})",
                         n);
    case 3:
      return fmt::format(R"({{"type":"for_each","items_from":"new.{}","body":{{"type":"proposal","proposal":{}}},)"
                         R"("max_concurrent":4}})",
                         n, proposal(n));
    case 4:
      return fmt::format(R"({{"type":"loop_until","body":{},"until":[{{"key":"stage.s{}.answer",)"
                         R"("operator":"contains","value":"done"}}],"max_iterations":5}})",
                         pattern_step(n), n);
    case 5:
      return R"({"type":"approval","prompt":"Publish the summary?","fields":[{"name":"decision",)"
             R"("field_type":"options","options":["yes","no"],"required":true},{"name":"note","label":"Note"}],)"
             R"("output_key":"approval"})";
    case 6:
      return fmt::format(R"({{"type":"deliver","sinks":[{},{}],"payload_key":"summary"}})", proposal(n),
                         proposal(n + 1));
    default:
      return fmt::format(R"({{"type":"sub_workflow","workflow":{{"id":"inner{0}","name":"Inner","start":"x",)"
                         R"("stages":[{{"id":"x","name":"X","step":{1}}},{{"id":"y","name":"Y","step":{2}}}],)"
                         R"("edges":[{{"from":"x","to":"y"}}]}}}})",
                         n, step(1), step(2));
  }
}

std::string document_text(int stages) {
  std::string out = R"({"id":"bench","name":"Bench","start":"s0","goal":"Keep the feed summarised","stages":[)";
  for (int n = 0; n < stages; ++n) {
    if (n > 0) out += ',';
    out += fmt::format(R"({{"id":"s{0}","name":"Stage {0}","step":{1},"timeout_ms":60000,)"
                       R"("compensation":{{"type":"stage_ref","stage_id":"s0"}},"metadata":{{"owner":"team"}}}})",
                       n, step(n));
  }
  out += R"(],"edges":[)";
  for (int n = 0; n + 1 < stages; ++n) {
    if (n > 0) out += ',';
    out += fmt::format(R"({{"from":"s{}","to":"s{}","conditions":[{{"key":"stage.s{}.succeeded","value":true}}]}})",
                       n, n + 1, n);
  }
  return out + R"(],"max_iterations":5000,"metadata":{"version":3}})";
}

// A result of `stages` stages whose final state holds about `state_bytes`
// of values shaped like what stages write: answers, flags and items.
std::string result_text(int stages, std::size_t state_bytes) {
  std::string out = R"({"workflow_id":"bench","workflow_name":"Bench","status":"completed","stages":[)";
  for (int n = 0; n < stages; ++n) {
    if (n > 0) out += ',';
    out += fmt::format(R"({{"stage_id":"s{0}","stage_name":"Stage {0}","status":"succeeded","output":)"
                       R"({{"type":"dedup","total":{1},"unseen":{0}}},"duration_ms":{2}}})",
                       n, n * 3, 1.25 + n);
  }
  out += R"(],"compensations":[],"duration_ms":123456.789,"timestamp":"2025-03-01T08:00:00.120Z","final_state":{)";
  for (int n = 0; out.size() < state_bytes; ++n) {
    if (n > 0) out += ',';
    out += fmt::format(
        R"("stage.s{0}.answer":"Batch {0} summarised: twelve items, three new, no duplicates left over.",)"
        R"("stage.s{0}.succeeded":true,"item.{0}":{{"id":{0},"title":"Item number {0} of the feed",)"
        R"("tags":["news","feed","batch"],"score":{1},"source":{{"url":"https://example.com/{0}","seen":false}}}})",
        n, 0.5 + n * 0.001);
  }
  return out + "}}";
}

struct Spreads {
  halyn_bench::Spread read, write;
};

struct PeerSpreads {
  halyn_bench::Spread loads, dumps;
};

struct Peer {
  PeerSpreads document, result;
};

halyn_bench::Spread seconds_spread(const json::Json& seconds) {
  std::vector<double> values;
  for (const auto& s : seconds) values.push_back(s.get<double>());
  return halyn_bench::spread_of(std::move(values));
}

std::optional<Peer> python_peer(const std::string& document, const std::string& result) {
  const auto dir = std::filesystem::temp_directory_path();
  const auto document_path = dir / fmt::format("halyn_workflow_records_bench.{}.document.json", ::getpid());
  const auto result_path = dir / fmt::format("halyn_workflow_records_bench.{}.result.json", ::getpid());
  std::ofstream(document_path, std::ios::binary) << document;
  std::ofstream(result_path, std::ios::binary) << result;
  const std::string root = halyn_bench::source_root();
  const std::optional<std::string> output = halyn_bench::run_peer(
      fmt::format("'{}' '{}/bench/workflow_records_bench.py' '{}' '{}' {}", halyn_bench::python_interpreter(root),
                  root, document_path.string(), result_path.string(), kRounds));
  std::filesystem::remove(document_path);
  std::filesystem::remove(result_path);
  if (!output) return std::nullopt;
  auto line = json::parse(*output);
  if (!line) return std::nullopt;
  const auto spreads = [&](const char* which) {
    return PeerSpreads{seconds_spread((*line)[which]["loads"]), seconds_spread((*line)[which]["dumps"])};
  };
  return Peer{spreads("document"), spreads("result")};
}

// Reading and writing `text` as T, rounds taken in turn.
template <class T>
Spreads measure(const std::string& text) {
  const T value = *json::read<T>(text);
  if (json::write(value) != text) {
    std::fprintf(stderr, "the text is not in its written form\n");
    std::abort();
  }
  std::vector<std::function<void()>> runs = {
      [&] {
        if (!json::read<T>(text)) std::abort();
      },
      [&] {
        if (json::write(value).size() != text.size()) std::abort();
      },
  };
  const auto spreads = halyn_bench::interleaved_spreads(runs, kRounds);
  return {spreads[0], spreads[1]};
}

void print_row(const char* what, const halyn_bench::Spread& ours, const char* peer_what,
               const std::optional<halyn_bench::Spread>& peer) {
  halyn_bench::print_peer_row(what, ours, peer_what, peer, 34);
}

halyn_bench::Spread sum(const halyn_bench::Spread& a, const halyn_bench::Spread& b) {
  return {a.min + b.min, a.median + b.median};
}

int run() {
  // Written once from the generated text, so that what is timed is the
  // written form both sides read and write.
  const std::string document = json::write(*json::read<Workflow>(document_text(1000)));
  const std::string result = json::write(*json::read<WorkflowResult>(result_text(100, 10'000'000)));

  const Spreads ours_document = measure<Workflow>(document);
  const Spreads ours_result = measure<WorkflowResult>(result);
  const std::optional<Peer> peer = python_peer(document, result);
  const auto peer_of = [&](auto pick) { return peer ? std::optional(pick(*peer)) : std::nullopt; };

  fmt::print("document: 1,000 stages, {} bytes; result: final state of {} bytes\n", document.size(), result.size());
  fmt::print("{:<34} {:>9} {:>9}   {:<26} {:>9} {:>9}   {:>7} {:>7}\n", "ms per operation", "min", "median",
             "floor", "min", "median", "floor/ours", "");
  print_row("read Workflow", ours_document.read, "json.loads", peer_of([](const Peer& p) { return p.document.loads; }));
  print_row("write Workflow", ours_document.write, "json.dumps",
            peer_of([](const Peer& p) { return p.document.dumps; }));
  print_row("read + write Workflow", sum(ours_document.read, ours_document.write), "json.loads + json.dumps",
            peer_of([](const Peer& p) { return sum(p.document.loads, p.document.dumps); }));
  print_row("read WorkflowResult", ours_result.read, "json.loads", peer_of([](const Peer& p) { return p.result.loads; }));
  print_row("write WorkflowResult", ours_result.write, "json.dumps",
            peer_of([](const Peer& p) { return p.result.dumps; }));
  print_row("read + write WorkflowResult", sum(ours_result.read, ours_result.write), "json.loads + json.dumps",
            peer_of([](const Peer& p) { return sum(p.result.loads, p.result.dumps); }));
  if (peer) {
    const auto met = [](const halyn_bench::Spread& ours, const halyn_bench::Spread& floor) {
      return ours.median <= floor.median ? "met" : "NOT met";
    };
    fmt::print("goal, no slower than the floor (medians of read + write): document {}, result {}\n",
               met(sum(ours_document.read, ours_document.write), sum(peer->document.loads, peer->document.dumps)),
               met(sum(ours_result.read, ours_result.write), sum(peer->result.loads, peer->result.dumps)));
  }
  double one = 0;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &one) != 1) one = 0;
    std::fclose(f);
  }
  fmt::print("load average {:.2f} (1 min) on {} cores\n", one, ::sysconf(_SC_NPROCESSORS_ONLN));
  return 0;
}

}  // namespace bench

int main() { return bench::run(); }
