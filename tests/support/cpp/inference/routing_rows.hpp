// A catalog row builder for the routing tests: a row starts as a curated,
// available remote row that can only generate, and each call changes one
// thing. Also a tracker helper that records finished calls.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "halyn/inference/outcome/outcome_tracker.hpp"
#include "halyn/inference/schema/model_schema.hpp"

namespace routing_rows {

using halyn_inference::schema::ApiProtocol;
using halyn_inference::schema::ModelCapability;
using halyn_inference::schema::ModelSchema;
using halyn_inference::schema::ModelSource;

class Row {
 public:
  explicit Row(std::string id) {
    row_.id = id;
    row_.name = std::move(id);
    row_.provider = "openai";
    row_.capabilities = {ModelCapability::generate};
    row_.source = ModelSource::RemoteApi{"https://api.example", "KEY", {}, std::nullopt, ApiProtocol::open_ai_compat};
    row_.available = true;
  }
  Row& name(std::string name) { return row_.name = std::move(name), *this; }
  Row& provider(std::string provider) { return row_.provider = std::move(provider), *this; }
  Row& source(ModelSource source) { return row_.source = std::move(source), *this; }
  Row& local() { return source(ModelSource::Local{"org/repo", "model.gguf", "org/repo"}); }
  Row& openrouter() {
    return source(ModelSource::RemoteApi{"https://openrouter.example", "OPENROUTER_API_KEY", {}, std::nullopt,
                                         ApiProtocol::open_router});
  }
  Row& capabilities(std::initializer_list<ModelCapability> capabilities) {
    return row_.capabilities = capabilities, *this;
  }
  Row& tags(std::initializer_list<std::string> tags) { return row_.tags = tags, *this; }
  Row& context(std::uint64_t tokens) { return row_.context_length = tokens, *this; }
  Row& latency(std::uint64_t ms) { return row_.performance.latency_p50_ms = ms, *this; }
  Row& throughput(double tokens_per_second) { return row_.performance.tokens_per_second = tokens_per_second, *this; }
  Row& output_price(double usd_per_mtok) { return row_.cost.output_per_mtok = usd_per_mtok, *this; }
  Row& input_price(double usd_per_mtok) { return row_.cost.input_per_mtok = usd_per_mtok, *this; }
  Row& size(std::uint64_t mb) { return row_.cost.size_mb = mb, *this; }
  Row& community() { return row_.trust_tier = halyn_inference::schema::TrustTier::community, *this; }
  Row& benchmark(std::string name, double score) {
    halyn_inference::schema::BenchmarkScore b;
    b.name = std::move(name);
    b.score = score;
    row_.public_benchmarks.push_back(std::move(b));
    return *this;
  }
  Row& available(bool available) { return row_.available = available, *this; }
  Row& ready(bool ready = true) { return row_.weights_ready = ready, *this; }

  operator ModelSchema() const { return row_; }  // NOLINT: rows read as schemas
  const ModelSchema& schema() const { return row_; }

 private:
  ModelSchema row_;
};

// The addresses of `rows`, as routing passes candidates.
inline std::vector<const ModelSchema*> pointers(const std::vector<ModelSchema>& rows) {
  std::vector<const ModelSchema*> out;
  for (const auto& row : rows) out.push_back(&row);
  return out;
}

// Records `count` finished calls of `model` for `task`, each of
// `latency_ms`; `output_tokens` 0 makes them calls without a success.
inline void record_calls(halyn_inference::outcome::OutcomeTracker& tracker, std::string_view model,
                         halyn_inference::outcome::InferenceTask task, int count, std::uint64_t latency_ms,
                         std::uint64_t output_tokens = 10) {
  for (int i = 0; i < count; ++i) {
    const std::string trace = tracker.record_start(model, task, "test");
    tracker.record_complete(trace, latency_ms, 10, output_tokens);
  }
}

// Records `count` failures of `model` with `error_text`.
inline void record_failures(halyn_inference::outcome::OutcomeTracker& tracker, std::string_view model,
                            halyn_inference::outcome::InferenceTask task, int count, std::string_view error_text) {
  for (int i = 0; i < count; ++i) tracker.record_failure(tracker.record_start(model, task, "test"), error_text);
}

}  // namespace routing_rows
