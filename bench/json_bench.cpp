// JSON layer throughput on a proposal-like document of 1,000 actions, in MB/s
// of its compact text: digest straight from text, parsing, typed reading and
// writing; then the same digest by a plain Python program on the same bytes
// ($HALYN_BENCH_PYTHON, or the project's venv), and the ratio. Last, the
// value of a 1,536-float embedding record, its floats the numbers their text
// says, beside the same record with its floats widened to their exact
// doubles (what the value builder did before), in milliseconds.
#include "bench_timing.hpp"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "halyn/core/datetime.hpp"
#include "halyn/core/record.hpp"
#include "halyn/proto/canonical.hpp"

namespace bench {

namespace json = halyn_core::json;
using json::Json;

enum class Kind { tool_call, state_write, state_read, assertion };

inline const auto& json_enum(std::type_identity<Kind>) {
  static const json::Enumeration<Kind> e({{Kind::tool_call, "tool_call"},
                                          {Kind::state_write, "state_write"},
                                          {Kind::state_read, "state_read"},
                                          {Kind::assertion, "assertion"}});
  return e;
}

struct Step {
  std::string id;
  Kind type = Kind::tool_call;
  std::optional<std::string> tool;
  json::JsonMap parameters;
  std::vector<std::string> read_set;
  std::vector<std::string> write_set;
  bool idempotent = false;
  std::uint32_t max_retries = 3;
  std::optional<std::uint64_t> timeout_ms;
  json::JsonMap metadata;
};

inline const auto& json_record(std::type_identity<Step>) {
  using namespace json;
  static const Record<Step> r("Step", {
                                          field("id", &Step::id),
                                          field("type", &Step::type),
                                          field("tool", &Step::tool),
                                          field("parameters", &Step::parameters).or_default(),
                                          field("read_set", &Step::read_set).or_default(),
                                          field("write_set", &Step::write_set).or_default(),
                                          field("idempotent", &Step::idempotent).or_default(),
                                          field("max_retries", &Step::max_retries).or_default(),
                                          field("timeout_ms", &Step::timeout_ms),
                                          field("metadata", &Step::metadata).or_default(),
                                      });
  return r;
}

struct Plan {
  std::string id;
  std::string source;
  std::vector<Step> actions;
  halyn_core::DateTime timestamp;
};

inline const auto& json_record(std::type_identity<Plan>) {
  using namespace json;
  static const Record<Plan> r("Plan", {field("id", &Plan::id), field("source", &Plan::source).or_default(),
                                       field("actions", &Plan::actions),
                                       field("timestamp", &Plan::timestamp).or_else(halyn_core::DateTime::now)});
  return r;
}

// A 1,536-dimension embedding, and the same record whose floats are written
// as their exact doubles: the peer of the value builder.
struct Embedding {
  std::string model;
  std::vector<float> values;
};

struct WidenedFloats {
  json::Status read(json::Reader& r, std::vector<float>& out) const {
    return json::Codec<std::vector<float>>{}.read(r, out);
  }
  void write(json::Writer& w, const std::vector<float>& values) const {
    w.begin_array();
    for (const float v : values) w.floating(static_cast<double>(v));
    w.end_array();
  }
};

struct WidenedEmbedding {
  std::string model;
  std::vector<float> values;
};

inline const auto& json_record(std::type_identity<Embedding>) {
  using namespace json;
  static const Record<Embedding> r("Embedding",
                                   {field("model", &Embedding::model), field("values", &Embedding::values)});
  return r;
}

inline const auto& json_record(std::type_identity<WidenedEmbedding>) {
  using namespace json;
  static const Record<WidenedEmbedding> r(
      "WidenedEmbedding", {field("model", &WidenedEmbedding::model),
                           field("values", &WidenedEmbedding::values).with(WidenedFloats{})});
  return r;
}

// Values of an L2-normalised embedding's order of size, from a fixed seed.
Embedding make_embedding(std::size_t dimensions) {
  Embedding e;
  e.model = "text-embedding-bench";
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < dimensions; ++i) {
    state = state * 1664525u + 1013904223u;
    e.values.push_back((static_cast<float>(state >> 8) / 16777216.0F - 0.5F) * 0.1F);
  }
  return e;
}

Step make_step(int i) {
  Step s;
  s.id = "a" + std::to_string(i);
  s.type = static_cast<Kind>(i % 4);
  s.tool = "tool_" + std::to_string(i % 17);
  s.parameters["key"] = "state/key/" + std::to_string(i);
  s.parameters["value"] = Json::object({{"count", i}, {"ratio", i / 7.0}, {"label", "Ünïcode label"}});
  s.parameters["list"] = Json::array({1, 2.5, "three", nullptr, true});
  s.read_set = {"r" + std::to_string(i), "shared"};
  s.write_set = {"w" + std::to_string(i)};
  s.idempotent = i % 2 == 0;
  if (i % 3 == 0) s.timeout_ms = 1000 + i;
  s.metadata["note"] = "step number " + std::to_string(i) + " with \"quotes\" and a\ttab";
  return s;
}

Plan make_plan(int actions) {
  Plan p;
  p.id = "proposal-1";
  p.source = "bench";
  p.timestamp = *halyn_core::DateTime::parse("2024-03-05T10:15:30.123Z");
  for (int i = 0; i < actions; ++i) p.actions.push_back(make_step(i));
  return p;
}

// Several timed runs of about a second each; the minimum and the median
// say more than one mean on a shared, loaded machine.
constexpr int kRuns = 5;

struct Spread {
  double min = 0;
  double median = 0;
};

Spread spread(std::vector<double> rates) {
  std::sort(rates.begin(), rates.end());
  return {rates.front(), rates[rates.size() / 2]};
}

// Measurements whose name holds this text run; all of them when empty.
std::string only;

double thread_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The machine's load when a figure was taken: on a shared machine wall-clock
// rates fall with it, while the rate per CPU second of this thread says how
// fast the code itself is.
void print_load(const char* when) {
  double one = 0, five = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf %lf", &one, &five) != 2) one = five = 0;
    std::fclose(f);
  }
  std::printf("load average %s: %.2f (1 min), %.2f (5 min) on %ld cores\n", when, one, five, ::sysconf(_SC_NPROCESSORS_ONLN));
}

template <class F>
Spread measure(const char* what, std::size_t bytes, F&& run) {
  if (std::string_view(what).find(only) == std::string_view::npos) return {};
  std::vector<double> rates;
  std::vector<double> cpu_rates;
  for (int i = 0; i < kRuns; ++i) {
    const double cpu_start = thread_cpu_seconds();
    const auto timing = halyn_bench::time_rounds(run);
    // time_rounds runs once more to warm up; the CPU figure counts it too.
    const double cpu = thread_cpu_seconds() - cpu_start;
    rates.push_back(static_cast<double>(bytes) * timing.rounds / 1e6 / timing.seconds);
    cpu_rates.push_back(static_cast<double>(bytes) * (timing.rounds + 1) / 1e6 / cpu);
  }
  const Spread s = spread(rates);
  std::printf("%-44s min %7.1f  median %7.1f MB/s  (per CPU s: median %7.1f)\n", what, s.min, s.median,
              spread(cpu_rates).median);
  std::fflush(stdout);
  return s;
}

// The peer: a plain Python program doing the same job on the same bytes.
constexpr const char* kPythonPeer = R"(
import hashlib, json, sys, time
data = open(sys.argv[1], "rb").read()
def once():
    value = json.loads(data)
    text = json.dumps(value, sort_keys=True, separators=(",", ":"))
    return hashlib.sha256(text.encode()).hexdigest()
once()
for _ in range(int(sys.argv[2])):
    rounds, start = 0, time.perf_counter()
    while True:
        once()
        rounds += 1
        elapsed = time.perf_counter() - start
        if elapsed >= 1.0:
            break
    print(len(data) * rounds / 1e6 / elapsed)
)";

std::optional<Spread> python_peer(const std::string& text) {
  const char* configured = std::getenv("HALYN_BENCH_PYTHON");
  const std::string python = configured != nullptr ? configured : "/work/main/.venv/bin/python";
  const auto dir = std::filesystem::temp_directory_path() / ("halyn_json_bench." + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto data_path = dir / "proposal.json";
  const auto script_path = dir / "peer.py";
  std::ofstream(data_path, std::ios::binary) << text;
  std::ofstream(script_path) << kPythonPeer;
  const std::string command =
      python + " " + script_path.string() + " " + data_path.string() + " " + std::to_string(kRuns);
  std::vector<double> rates;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    double rate = 0;
    while (std::fscanf(pipe, "%lf", &rate) == 1) rates.push_back(rate);
    ::pclose(pipe);
  }
  std::filesystem::remove_all(dir);
  if (rates.empty()) return std::nullopt;
  return spread(rates);
}

}  // namespace bench

// Usage: halyn_json_bench [part of a measurement's name]; the Python peer runs
// with the full set only.
int main(int argc, char** argv) {
  using namespace bench;
  if (argc > 1) only = argv[1];
  namespace canonical = halyn_proto::canonical;

  const Plan plan = make_plan(1000);
  const std::string text = json::write(plan);
  const Json proposal = *json::parse(text);
  const std::string expected_digest = *canonical::sha256(proposal);
  std::printf("proposal of 1,000 actions: %zu bytes of compact text\n", text.size());
  print_load("before");
  std::printf("\n");

  const Spread ours = measure("parse + canonical + SHA-256, from text", text.size(), [&] {
    auto digest = canonical::sha256_of_text(text);
    if (!digest || *digest != expected_digest) std::abort();
  });
  measure("parse to value, then canonical + SHA-256", text.size(), [&] {
    auto digest = canonical::sha256(*json::parse(text));
    if (!digest) std::abort();
  });
  measure("canonical + SHA-256 of a built value", text.size(), [&] {
    auto digest = canonical::sha256(proposal);
    if (!digest) std::abort();
  });
  measure("plain parse to a value", text.size(), [&] {
    auto value = json::parse(text);
    if (!value) std::abort();
  });
  measure("typed read of the proposal record", text.size(), [&] {
    auto read = json::read<Plan>(text);
    if (!read) std::abort();
  });
  measure("typed read from a parsed value", text.size(), [&] {
    auto read = json::read_value<Plan>(proposal);
    if (!read) std::abort();
  });
  measure("compact write of the value", text.size(), [&] {
    auto out = json::write(proposal);
    if (out.empty()) std::abort();
  });
  measure("compact write of the record", text.size(), [&] {
    auto out = json::write(plan);
    if (out.size() != text.size()) std::abort();
  });
  measure("value of the record", text.size(), [&] {
    auto value = json::to_value(plan);
    if (value.size() != proposal.size()) std::abort();
  });
  measure("canonical + SHA-256 of the record", text.size(), [&] {
    auto digest = canonical::sha256(plan);
    if (!digest || *digest != expected_digest) std::abort();
  });

  if (std::string_view("value of a 1,536-float embedding").find(only) != std::string_view::npos) {
    const Embedding embedding = make_embedding(1536);
    const WidenedEmbedding widened{embedding.model, embedding.values};
    std::vector<std::function<void()>> runs = {
        [&] {
          for (int i = 0; i < 100; ++i)
            if (json::to_value(embedding)["values"].size() != 1536) std::abort();
        },
        [&] {
          for (int i = 0; i < 100; ++i)
            if (json::to_value(widened)["values"].size() != 1536) std::abort();
        },
    };
    const auto spreads = halyn_bench::interleaved_spreads(runs, 41);
    const auto each = [](halyn_bench::Spread s) { return halyn_bench::Spread{s.min / 100, s.median / 100}; };
    std::printf("\n%-44s %9s %9s\n", "value of a 1,536-float embedding (ms)", "min", "median");
    halyn_bench::print_peer_row("floats as their text says", each(spreads[0]), "widened, as before", each(spreads[1]),
                                44);
  }

  std::printf("\n");
  print_load("after");
  if (!only.empty()) return 0;
  if (auto peer = python_peer(text)) {
    std::printf("%-44s min %7.1f  median %7.1f MB/s\n", "Python loads + dumps(sort_keys) + sha256", peer->min,
                peer->median);
    std::printf("%-44s min %7.1fx median %7.1fx\n", "parse + canonical + SHA-256 against Python", ours.min / peer->min,
                ours.median / peer->median);
  } else {
    std::printf("Python peer did not run (set HALYN_BENCH_PYTHON)\n");
  }
  return 0;
}
