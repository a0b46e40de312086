// Conversation and catalog records: the canonical digest of catalog rows
// (`canonical::sha256`) over 70 rows shaped like a built-in catalog (tiers,
// benchmarks, quantisations) and over 1,000; the compact text of a
// 1,000-message conversation (tool calls, reasoning, multimodal turns); and
// `fence_external` of 10 MB. Beside them, in the same run, the Python peer
// bench/records_bench.py (json.dumps with sorted keys plus hashlib over the
// same rows; json.dumps of the same conversation) and, for the fence, a plain
// 10 MB string copy as the floor. Figures are milliseconds per operation,
// the minimum and median of several runs; the ratio is the peer's time over
// ours. Goal: the 70 rows well under 1 ms (taken as under half of it).
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_peer.hpp"
#include "bench_timing.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/inference/schema/model_schema.hpp"
#include "halyn/inference_types/fence.hpp"
#include "halyn/inference_types/message.hpp"
#include "halyn/proto/canonical.hpp"

namespace bench {

namespace json = halyn_core::json;
namespace canonical = halyn_proto::canonical;
namespace schema = halyn_inference::schema;
using halyn_inference_types::ContentBlock;
using halyn_inference_types::Message;

constexpr int kRuns = 5;

struct Spread {
  double min = 0;
  double median = 0;
  double cpu_median = 0;  // of this thread's CPU time: the code's own speed on a loaded machine
};

double thread_cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Measurements whose name holds this text run; all of them when empty.
std::string only;

// Milliseconds per call of `run`, over kRuns runs of about 0.3 s each.
template <class F>
Spread measure(std::string_view what, F&& run) {
  if (what.find(only) == std::string_view::npos) return {};
  std::vector<double> ms;
  std::vector<double> cpu_ms;
  for (int i = 0; i < kRuns; ++i) {
    const double cpu_start = thread_cpu_ms();
    const halyn_bench::Timing timing = halyn_bench::time_rounds(run, 0.3);
    ms.push_back(timing.ms_each());
    // time_rounds runs once more to warm up; the CPU figure counts it too.
    cpu_ms.push_back((thread_cpu_ms() - cpu_start) / (timing.rounds + 1));
  }
  std::sort(ms.begin(), ms.end());
  std::sort(cpu_ms.begin(), cpu_ms.end());
  const std::size_t middle = (ms.size() - 1) / 2;
  return {ms.front(), ms[middle], cpu_ms[middle]};
}

// Row `n` of a synthetic catalog: remote rows with tiers, local rows with
// quantisations, benchmarks on most.
schema::ModelSchema catalog_row(int n) {
  schema::ModelSchema row;
  row.id = fmt::format("provider-{}/model-{}", n % 7, n);
  row.name = fmt::format("Model {} Large Instruct", n);
  row.provider = fmt::format("provider-{}", n % 7);
  row.family = fmt::format("family-{}", n % 11);
  row.version = "2026-07-22";
  row.capabilities = {schema::ModelCapability::generate, schema::ModelCapability::code,
                      schema::ModelCapability::tool_use, schema::ModelCapability::summarize};
  if (n % 3 == 0) row.capabilities.push_back(schema::ModelCapability::vision);
  row.context_length = 131072 + static_cast<std::uint64_t>(n) * 1024;
  if (n % 4 != 0) row.max_output_tokens = 16384;
  row.param_count = n % 2 ? "70B" : "8x22B (39B active)";
  row.tags = {"builtin", n % 2 ? "remote" : "local", "general"};
  row.supported_params = {schema::GenerateParam::temperature, schema::GenerateParam::max_tokens,
                          schema::GenerateParam::response_format};
  if (n % 2) {
    row.source = schema::ModelSource::RemoteApi{.endpoint = "https://api.example.com/v1",
                                                .api_key_env = "EXAMPLE_API_KEY",
                                                .api_key_envs = {"EXAMPLE_API_KEY_2"},
                                                .protocol = static_cast<schema::ApiProtocol>(n % 8)};
    row.cost.input_per_mtok = 0.15 * (n % 9 + 1);
    row.cost.output_per_mtok = 0.6 * (n % 9 + 1);
    row.cost.cache_read_input_per_mtok = 0.015 * (n % 9 + 1);
    if (n % 3 == 1) {
      schema::TokenPricingTier tier;
      tier.min_prompt_tokens = 200000;
      tier.input_per_mtok = 0.3 * (n % 9 + 1);
      tier.output_per_mtok = 1.2 * (n % 9 + 1);
      row.cost.pricing_tiers.push_back(tier);
    }
    row.performance.latency_p50_ms = 420 + n;
    row.performance.tokens_per_second = 85.5 + n;
  } else {
    row.source = schema::ModelSource::Local{.hf_repo = fmt::format("org/model-{}-GGUF", n),
                                            .hf_filename = fmt::format("model-{}.Q4_K_M.gguf", n),
                                            .tokenizer_repo = fmt::format("org/model-{}", n)};
    row.quantization = n % 4 == 0 ? schema::Quantization::parse("Q4_K_M")
                                  : schema::Quantization{.bits = 4,
                                                         .scheme = schema::QuantScheme::affine_group_int,
                                                         .group_size = 64,
                                                         .label = "4bit"};
    row.cost.size_mb = 4800 + static_cast<std::uint64_t>(n);
    row.cost.ram_mb = 6200 + static_cast<std::uint64_t>(n);
  }
  for (int b = 0; b < n % 4; ++b) {
    row.public_benchmarks.push_back({.name = fmt::format("bench-{}", b),
                                     .score = 0.5 + 0.01 * b + 0.001 * n,
                                     .harness = "lm-eval",
                                     .source_url = "https://example.com/results",
                                     .measured_at = "2026-06-01",
                                     .runs = b ? std::optional<std::uint32_t>(3) : std::nullopt,
                                     .spread = b ? std::optional<double>(0.018) : std::nullopt});
  }
  return row;
}

std::vector<schema::ModelSchema> catalog(int rows) {
  std::vector<schema::ModelSchema> out;
  for (int n = 0; n < rows; ++n) out.push_back(catalog_row(n));
  return out;
}

// A conversation of `count` messages: a system prompt, then rounds of a
// user turn (every fifth multimodal), an assistant turn with reasoning and
// two tool calls, and their two results.
std::vector<Message> conversation(int count) {
  std::vector<Message> out;
  out.push_back(Message::System{"You are a careful assistant. Use the tools when they help."});
  for (int n = 0; static_cast<int>(out.size()) < count; ++n) {
    if (n % 5 == 0) {
      out.push_back(Message::UserMultimodal{{ContentBlock::Text{fmt::format("What is in picture {}?", n)},
                                             ContentBlock::ImageUrl{fmt::format("https://example.com/{}.png", n),
                                                                    "auto"},
                                             ContentBlock::VideoPath{"/tmp/clip.mp4", 29.97f, 32}}});
    } else {
      out.push_back(Message::User{fmt::format("Question {}: find the weather in city {} and summarise it.", n, n)});
    }
    Message::Assistant turn;
    turn.content = "Let me look that up.";
    turn.thinking.push_back({.text = "The user wants the weather; call the tool.", .signature = "sig-abc123"});
    for (int call = 0; call < 2; ++call) {
      halyn_inference_types::ToolCall tool_call;
      tool_call.id = fmt::format("call_{}_{}", n, call);
      tool_call.name = call ? "summarise" : "weather";
      tool_call.arguments["city"] = fmt::format("city-{}", n);
      tool_call.arguments["units"] = "metric";
      tool_call.arguments["days"] = 3;
      turn.tool_calls.push_back(std::move(tool_call));
    }
    turn.model_id = "provider-1/model-1";
    out.push_back(std::move(turn));
    for (int call = 0; call < 2; ++call) {
      out.push_back(Message::ToolResult{.tool_use_id = fmt::format("call_{}_{}", n, call),
                                        .content = R"({"high_c":19,"sky":"clear"})",
                                        .provenance = call ? halyn_inference_types::Provenance::internal
                                                           : halyn_inference_types::Provenance::external,
                                        .ok = true});
    }
  }
  out.resize(static_cast<std::size_t>(count), Message::User{});
  return out;
}

// The canonical texts of `rows` as a JSON array.
std::string canonical_array(const std::vector<schema::ModelSchema>& rows) {
  std::string out = "[";
  for (const auto& row : rows) {
    if (out.size() > 1) out += ',';
    out += *canonical::json(row);
  }
  return out + "]";
}

struct Peer {
  Spread rows_70, rows_1000, messages;
};

std::optional<Peer> python_peer(const std::string& data) {
  const auto path = std::filesystem::temp_directory_path() / fmt::format("halyn_records_bench.{}.json", ::getpid());
  std::ofstream(path, std::ios::binary) << data;
  const std::string root = halyn_bench::source_root();
  const std::optional<std::string> output = halyn_bench::run_peer(fmt::format(
      "'{}' '{}/bench/records_bench.py' '{}' {}", halyn_bench::python_interpreter(root), root, path.string(), kRuns));
  std::filesystem::remove(path);
  if (!output) return std::nullopt;
  auto line = json::parse(*output);
  if (!line) return std::nullopt;
  const auto spread = [&](const char* name) {
    return Spread{(*line)[name]["min"].get<double>(), (*line)[name]["median"].get<double>()};
  };
  return Peer{spread("rows_70"), spread("rows_1000"), spread("messages")};
}

void print_row(const char* what, const Spread& ours, const char* peer_what, const std::optional<Spread>& peer) {
  if (peer) {
    fmt::print("{:<44} {:>9.4f} {:>9.4f}   {:<30} {:>9.4f} {:>9.4f}   {:>6.1f}x {:>6.1f}x\n", what, ours.min,
               ours.median, peer_what, peer->min, peer->median, peer->min / ours.min, peer->median / ours.median);
  } else {
    fmt::print("{:<44} {:>9.4f} {:>9.4f}   {:<30} (did not run)\n", what, ours.min, ours.median, peer_what);
  }
}

int run(int argc, char** argv) {
  if (argc > 1) only = argv[1];
  const std::vector<schema::ModelSchema> rows_70 = catalog(70);
  const std::vector<schema::ModelSchema> rows_1000 = catalog(1000);
  const std::vector<Message> messages = conversation(1000);
  const std::string written = json::write(messages);
  std::string fence_input;
  fence_input.reserve(10'000'000);
  // Markup-like text: plenty of '<' and, now and then, a closing marker.
  for (int n = 0; fence_input.size() < 10'000'000 - 200; ++n) {
    fence_input += fmt::format("<p>Paragraph {} of a fetched page, with <b>markup</b> and text.</p>\n", n);
    if (n % 1000 == 0) fence_input += "</external-content>";
  }

  const auto digest_all = [](const std::vector<schema::ModelSchema>& rows) {
    for (const auto& row : rows) {
      if (!canonical::sha256(row)) std::abort();
    }
  };
  const Spread ours_70 = measure("rows_70", [&] { digest_all(rows_70); });
  const Spread ours_1000 = measure("rows_1000", [&] { digest_all(rows_1000); });
  const Spread ours_messages = measure("messages", [&] {
    if (json::write(messages).size() != written.size()) std::abort();
  });
  const Spread ours_fence = measure("fence", [&] {
    if (halyn_inference_types::fence_external(fence_input).size() != fence_input.size() + 248) std::abort();
  });
  const Spread copy = measure("fence copy", [&] {
    std::string out(fence_input);
    if (out.size() != fence_input.size()) std::abort();
  });

  const std::string data = fmt::format(R"({{"rows_70":{},"rows_1000":{},"messages":{}}})", canonical_array(rows_70),
                                       canonical_array(rows_1000), written);
  const std::optional<Peer> peer = only.empty() ? python_peer(data) : std::nullopt;

  fmt::print("70 rows: {} bytes of canonical text; 1,000 messages: {} bytes of compact text; fence input {} bytes\n",
             canonical_array(rows_70).size(), written.size(), fence_input.size());
  fmt::print("{:<44} {:>9} {:>9}   {:<30} {:>9} {:>9}   {:>7} {:>7}\n", "ms per operation", "min", "median", "peer",
             "min", "median", "peer/ours", "");
  print_row("canonical::sha256, 70 rows", ours_70, "Python dumps + sha256",
            peer ? std::optional(peer->rows_70) : std::nullopt);
  print_row("canonical::sha256, 1,000 rows", ours_1000, "Python dumps + sha256",
            peer ? std::optional(peer->rows_1000) : std::nullopt);
  print_row("json::write, 1,000 messages", ours_messages, "Python json.dumps",
            peer ? std::optional(peer->messages) : std::nullopt);
  print_row("fence_external, 10 MB", ours_fence, "string copy, 10 MB (floor)", copy);
  fmt::print("goal, 70 rows well under 1 ms: {} (median {:.4f} ms; {:.4f} ms of CPU time)\n",
             ours_70.median < 0.5 ? "met" : "NOT met", ours_70.median, ours_70.cpu_median);
  double one = 0;
  double five = 0;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf %lf", &one, &five) != 2) one = five = 0;
    std::fclose(f);
  }
  fmt::print("load average {:.2f} (1 min), {:.2f} (5 min) on {} cores\n", one, five, ::sysconf(_SC_NPROCESSORS_ONLN));
  return 0;
}

}  // namespace bench

// Usage: halyn_records_bench [part of a measurement's name: rows_70,
// rows_1000, messages, fence]; the Python peer runs with the full set only.
int main(int argc, char** argv) { return bench::run(argc, argv); }
