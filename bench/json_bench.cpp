// JSON layer throughput:
//   - canonical JSON and SHA-256 of a proposal-like document of 1,000 actions;
//   - reading and writing a record document of about 5 MB, typed and generic.
// Prints MB/s of JSON text for each.
#include "bench_timing.hpp"
#include <chrono>
#include <cstdint>
#include <cstdio>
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

template <class F>
void measure(const char* what, std::size_t bytes, F&& run) {
  const auto [rounds, seconds] = halyn_bench::time_rounds(run);
  double mb = static_cast<double>(bytes) * rounds / 1e6;
  std::printf("%-48s %8.1f MB/s  (%zu bytes, %d rounds, %.2f ms each)\n", what, mb / seconds, bytes, rounds,
              seconds * 1e3 / rounds);
}

}  // namespace bench

int main() {
  using namespace bench;
  namespace canonical = halyn_proto::canonical;

  const Json proposal = json::to_value(make_plan(1000));
  const std::size_t canonical_size = canonical::canonical_json(proposal)->size();
  measure("canonical JSON, proposal of 1,000 actions", canonical_size, [&] {
    auto text = canonical::canonical_json(proposal);
    if (!text) std::abort();
  });
  measure("canonical JSON + SHA-256, 1,000 actions", canonical_size, [&] {
    auto digest = canonical::canonical_sha256(proposal);
    if (!digest) std::abort();
  });

  Plan big = make_plan(1);
  while (json::write(big).size() < 5'000'000) {
    for (int i = 0; i < 1000; ++i) big.actions.push_back(make_step(static_cast<int>(big.actions.size())));
  }
  const std::string text = json::write(big);
  measure("typed record read, ~5 MB", text.size(), [&] {
    auto plan = json::read<Plan>(text);
    if (!plan) std::abort();
  });
  measure("typed record write, ~5 MB", text.size(), [&] {
    auto out = json::write(big);
    if (out.size() != text.size()) std::abort();
  });
  measure("generic value parse, ~5 MB", text.size(), [&] {
    auto value = json::parse(text);
    if (!value) std::abort();
  });
  const Json value = *json::parse(text);
  measure("generic value write, ~5 MB", text.size(), [&] {
    auto out = json::write(value);
    if (out.empty()) std::abort();
  });
  measure("typed record read from parsed value, ~5 MB", text.size(), [&] {
    auto plan = json::read_value<Plan>(value);
    if (!plan) std::abort();
  });
  return 0;
}
