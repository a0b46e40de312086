// Lookups, listing, filters and removal of the unified registry, over the
// built-in rows and over small registries that show one criterion each.
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <thread>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "halyn/core/log.hpp"
#include "halyn/inference/openrouter/curated.hpp"
#include "halyn/inference/registry/availability.hpp"
#include "halyn/inference/registry/builtin_catalog.hpp"
#include "halyn/inference/registry/unified_registry.hpp"
#include "registry_rows.hpp"

namespace registry_table_test {

using halyn_inference::registry::builtin_catalog;
using halyn_inference::registry::ModelFilter;
using halyn_inference::registry::UnifiedRegistry;
using halyn_inference::schema::ModelCapability;
using halyn_inference::schema::ModelSchema;
using halyn_inference::schema::ModelSource;
using halyn_inference::schema::ProprietaryAuth;
using halyn_inference::schema::ProprietaryWire;
using registry_rows::kLocal;
using registry_rows::kRemote;
using registry_rows::row;

UnifiedRegistry builtin_registry() { return UnifiedRegistry("/models", "/state", builtin_catalog()); }

std::vector<std::string> ids(const std::vector<const ModelSchema*>& rows) {
  std::vector<std::string> out;
  for (const ModelSchema* r : rows) out.push_back(r->id);
  return out;
}

std::set<std::string> id_set(const std::vector<const ModelSchema*>& rows) {
  auto list = ids(rows);
  return {list.begin(), list.end()};
}

std::optional<std::string> id_of(const ModelSchema* r) { return r ? std::optional(r->id) : std::nullopt; }

TEST(Registry, LookupsOverTheBuiltinRows) {
  const UnifiedRegistry registry = builtin_registry();
  struct Case {
    const char* what;
    const ModelSchema* found;
    std::set<std::string> allowed;  // empty: nothing is found
  };
  const Case cases[] = {
      {"name in capitals", registry.find_by_name("QWEN3-0.6B"), {"qwen/qwen3-0.6b:q8_0"}},
      {"name with a trailing blank", registry.find_by_name("Qwen3-0.6B "), {}},
      {"name two rows share",
       registry.find_by_name("claude-opus-4-8"),
       {"anthropic/claude-opus-4-8", "anthropic/claude-opus-4-8:latest"}},
      {"id", registry.get("anthropic/claude-opus-4-8"), {"anthropic/claude-opus-4-8"}},
      {"id with a capital", registry.get("Qwen/qwen3-0.6b:q8_0"), {}},
      {"id given as a name", registry.find_by_name("qwen/qwen3-0.6b:q8_0"), {}},
  };
  for (const Case& c : cases) {
    if (c.allowed.empty()) {
      EXPECT_EQ(id_of(c.found), std::nullopt) << c.what;
    } else {
      ASSERT_NE(c.found, nullptr) << c.what;
      EXPECT_TRUE(c.allowed.contains(c.found->id)) << c.what << ": " << c.found->id;
    }
  }
}

TEST(Registry, FindByNameFoldsOnlyAsciiLetters) {
  const UnifiedRegistry registry("/m", "/s", {row("a", "Ünïcode-A", kRemote), row("b", "x_y", kRemote)});
  EXPECT_EQ(id_of(registry.find_by_name("Ünïcode-a")), "a");
  EXPECT_EQ(id_of(registry.find_by_name("üNÏCODE-A")), std::nullopt);  // non-ASCII bytes compare exactly
  EXPECT_EQ(id_of(registry.find_by_name("X_Y")), "b");
  EXPECT_EQ(id_of(registry.find_by_name("x-y")), std::nullopt);
}

TEST(Registry, ListSortsIdsBytewise) {
  const auto listed = ids(builtin_registry().list());
  ASSERT_EQ(listed.size(), builtin_catalog().size());
  EXPECT_TRUE(std::ranges::is_sorted(listed));
  auto at = [&](std::string_view id) { return std::ranges::find(listed, id) - listed.begin(); };
  EXPECT_LT(at("anthropic/claude-opus-4-8"), at("anthropic/claude-opus-4-8:latest"));
  std::ptrdiff_t last_vlm = -1, first_mlx = static_cast<std::ptrdiff_t>(listed.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const auto index = static_cast<std::ptrdiff_t>(i);
    if (listed[i].starts_with("mlx-vlm/")) last_vlm = std::max(last_vlm, index);
    if (listed[i].starts_with("mlx/")) first_mlx = std::min(first_mlx, index);
  }
  EXPECT_LT(last_vlm, first_mlx);
}

TEST(Registry, QueryByCapabilityOverTheBuiltinRows) {
  const UnifiedRegistry registry = builtin_registry();
  EXPECT_EQ(ids(registry.query_by_capability(ModelCapability::image_generation)),
            std::vector<std::string>{"mlx/flux-1-lite-8b:q4"});
  EXPECT_EQ(ids(registry.query_by_capability(ModelCapability::video_generation)),
            std::vector<std::string>{"mlx/ltx-2.3:q4"});
  EXPECT_EQ(ids(registry.query(ModelFilter{})).size(), registry.schemas.size());
}

// One small registry; each case keeps exactly the rows its criterion lets
// through.
TEST(Registry, FilterCriteria) {
  UnifiedRegistry registry("/m", "/s",
                           {
                               row("local-big", "Big", kLocal,
                                   R"("cost":{"size_mb":2000},"capabilities":["generate","code"],"tags":["x","y"])"),
                               row("local-small", "Small", kLocal,
                                   R"("cost":{"size_mb":500,"output_per_mtok":0.5},"provider":"q")"),
                               row("local-unsized", "Unsized", kLocal, R"("performance":{"latency_p50_ms":900})"),
                               row("remote-big", "Remote", kRemote,
                                   R"("cost":{"size_mb":9000,"output_per_mtok":15.0},"tags":["x"],)"
                                   R"("performance":{"latency_p50_ms":100})"),
                               row("apple", "Apple", R"({"type":"apple_foundation_models","use_case":null})"),
                               row("ollama", "Ollama", R"({"type":"ollama","model_tag":"m"})", R"("cost":{"size_mb":5000})"),
                           });
  for (auto& [id, r] : registry.schemas) r.available = id != "local-small";

  auto with = [](auto change) {
    ModelFilter filter;
    change(filter);
    return filter;
  };
  struct Case {
    const char* what;
    ModelFilter filter;
    std::set<std::string> kept;
  };
  const Case cases[] = {
      {"capabilities", with([](ModelFilter& f) { f.capabilities = {ModelCapability::code, ModelCapability::generate}; }),
       {"local-big"}},
      {"max_size_mb keeps remote and unsized rows", with([](ModelFilter& f) { f.max_size_mb = 1000; }),
       {"local-small", "local-unsized", "remote-big", "apple", "ollama"}},
      {"max_latency_p50_ms", with([](ModelFilter& f) { f.max_latency_p50_ms = 500; }),
       {"local-big", "local-small", "remote-big", "apple", "ollama"}},
      {"max_output_per_mtok", with([](ModelFilter& f) { f.max_output_per_mtok = 1.0; }),
       {"local-big", "local-small", "local-unsized", "apple", "ollama"}},
      {"tags, every one", with([](ModelFilter& f) { f.tags = {"x", "y"}; }), {"local-big"}},
      {"tags, bytewise", with([](ModelFilter& f) { f.tags = {"X"}; }), {}},
      {"provider", with([](ModelFilter& f) { f.provider = "q"; }), {"local-small"}},
      {"local_only", with([](ModelFilter& f) { f.local_only = true; }),
       {"local-big", "local-small", "local-unsized", "apple"}},
      {"available_only never keeps Apple's model", with([](ModelFilter& f) { f.available_now = halyn_inference::registry::available_now; }),
       {"local-big", "local-unsized", "remote-big", "ollama"}},
  };
  for (const Case& c : cases) EXPECT_EQ(id_set(registry.query(c.filter)), c.kept) << c.what;
}

TEST(Registry, AvailableOnlyDropsTheBuiltinAppleRowEvenWhenFlagged) {
  UnifiedRegistry registry = builtin_registry();
  for (auto& [id, r] : registry.schemas) r.available = true;
  ModelFilter filter;
  filter.available_now = halyn_inference::registry::available_now;
  const auto kept = id_set(registry.query(filter));
  EXPECT_FALSE(kept.contains("apple/foundation:default"));
  EXPECT_TRUE(kept.contains("anthropic/claude-opus-4-8"));
}

TEST(Registry, Unregister) {
  struct Case {
    const char* what;
    std::vector<std::string> rows;
    std::vector<std::string> discovered;
    const char* id;
    bool returned;
  };
  const Case cases[] = {
      {"declared row", {"a", "b"}, {}, "a", true},
      {"discovered row", {"a", "b"}, {"a"}, "a", true},
      {"discovered id whose row is gone", {"b"}, {"a"}, "a", false},
      {"unknown id", {"b"}, {}, "a", false},
  };
  for (const Case& c : cases) {
    std::vector<ModelSchema> rows;
    for (const auto& id : c.rows) rows.push_back(row(id, id, kLocal));
    UnifiedRegistry registry("/m", "/s", rows);
    registry.auto_discovered = {c.discovered.begin(), c.discovered.end()};
    halyn_core::log::ScopedCapture capture;
    const auto removed = registry.unregister(c.id);
    EXPECT_EQ(removed.has_value(), c.returned) << c.what;
    if (removed) {
      EXPECT_EQ(removed->id, c.id) << c.what;
    }
    EXPECT_EQ(registry.get(c.id), nullptr) << c.what;
    EXPECT_FALSE(registry.auto_discovered.contains(c.id)) << c.what;
    EXPECT_NE(registry.get("b"), nullptr) << c.what;
    const auto logged = capture.sink().find("halyn_inference::registry", "unregistered model");
    ASSERT_EQ(logged.size(), c.returned ? 1u : 0u) << c.what;
    if (c.returned) {
      EXPECT_EQ(logged[0].level, halyn_core::log::Level::info);
      EXPECT_EQ(logged[0].fields.size(), 1u);
      ASSERT_NE(logged[0].field("id"), nullptr);
      EXPECT_EQ(*logged[0].field("id"), c.id);
    }
  }
}

TEST(Registry, EmptyRegistry) {
  const UnifiedRegistry registry;
  EXPECT_TRUE(registry.list().empty());
  EXPECT_TRUE(registry.all().empty());
  EXPECT_TRUE(registry.query(ModelFilter{}).empty());
  EXPECT_EQ(registry.get(""), nullptr);
  EXPECT_EQ(registry.find_by_name(""), nullptr);
}

TEST(Registry, CloneIsDeepButSharesProgress) {
  UnifiedRegistry registry("/m", "/s", {row("a", "A", kLocal)});
  registry.progress = std::make_shared<const halyn_inference::registry::ProgressCallback>();
  registry.auto_discovered = {"a"};
  UnifiedRegistry copy = registry.clone();
  copy.schemas.at("a").available = true;
  copy.auto_discovered.clear();
  copy.unknown_credentials.insert("K");
  EXPECT_FALSE(registry.schemas.at("a").available);
  EXPECT_EQ(registry.auto_discovered, std::set<std::string>{"a"});
  EXPECT_TRUE(registry.unknown_credentials.empty());
  EXPECT_EQ(copy.progress, registry.progress);
}

// Rows the engine's routes rely on, by id.
TEST(BuiltinCatalog, TellingRows) {
  const UnifiedRegistry registry = builtin_registry();
  auto source = [&](std::string_view id) -> const ModelSource& {
    const ModelSchema* r = registry.get(id);
    EXPECT_NE(r, nullptr) << id;
    static const ModelSource none;
    return r ? r->source : none;
  };

  for (const char* id : {"mlx/kokoro-82m:6bit", "mlx/kokoro-82m:bf16"}) {
    const auto* mlx = std::get_if<ModelSource::Mlx>(&source(id));
    ASSERT_NE(mlx, nullptr) << id;
    EXPECT_EQ(mlx->hf_weight_file, "kokoro-v1_0.safetensors") << id;
  }
  for (const ModelSchema* r : registry.all()) {
    const auto* mlx = std::get_if<ModelSource::Mlx>(&r->source);
    if (mlx && !r->id.starts_with("mlx/kokoro-82m:")) {
      EXPECT_EQ(mlx->hf_weight_file, std::nullopt) << r->id;
    }
  }
  EXPECT_EQ(registry.get("mlx/flux-1-lite-8b:q4")->name, "Flux-1.lite-8B-MLX-Q4");

  const auto* whisper = std::get_if<ModelSource::WhisperCpp>(&source("whisper/large-v3-turbo-q5_0:default"));
  ASSERT_NE(whisper, nullptr);
  EXPECT_EQ(whisper->model, "large-v3-turbo-q5_0");
  const auto* codex = std::get_if<ModelSource::CodexCli>(&source("openai/gpt-5.6-sol:high"));
  ASSERT_NE(codex, nullptr);
  EXPECT_EQ(codex->model, "gpt-5.6-sol:high");
  const auto& codex_tags = registry.get("openai/gpt-5.6-sol:high")->tags;
  EXPECT_EQ(std::ranges::count(codex_tags, "codex-cli") + std::ranges::count(codex_tags, "non-streaming"), 2);
  EXPECT_EQ(registry.get("apple/foundation:default")->context_length, 4096u);
  EXPECT_EQ(registry.get("windows/speech-synthesis:os")->capabilities,
            std::vector<ModelCapability>{ModelCapability::text_to_speech});

  for (const char* id : {"ostrel/fast", "ostrel/reasoning", "ostrel/advisor", "ostrel/tarvic"}) {
    const auto* maker = std::get_if<ModelSource::Proprietary>(&source(id));
    ASSERT_NE(maker, nullptr) << id;
    EXPECT_EQ(maker->provider, "ostrel") << id;
    EXPECT_EQ(registry.get(id)->provider, "ostrel") << id;
    EXPECT_TRUE(std::holds_alternative<ProprietaryAuth::OAuth2Pkce>(maker->auth)) << id;
    const bool tarvic = std::string_view(id) == "ostrel/tarvic";
    EXPECT_EQ(maker->protocol.wire, tarvic ? ProprietaryWire::tarvic : ProprietaryWire::responses) << id;
    if (!tarvic) {
      EXPECT_EQ(maker->protocol.chat_path, "/api/v1/orgs/{orgId}/inference/responses") << id;
    }
  }
  EXPECT_EQ(registry.get("ostrel/tarvic")->name, "tarvic-1.13.0");
  EXPECT_EQ(registry.get("ostrel/tarvic")->capabilities, std::vector<ModelCapability>{ModelCapability::classify});

  int subscription = 0;
  for (const ModelSchema* r : registry.all()) {
    if (!r->id.starts_with("openai-codex/")) continue;
    ++subscription;
    const auto* p = std::get_if<ModelSource::Proprietary>(&r->source);
    ASSERT_NE(p, nullptr) << r->id;
    EXPECT_EQ(p->provider, "openai-codex") << r->id;
    EXPECT_TRUE(std::holds_alternative<ProprietaryAuth::ChatGptSubscription>(p->auth)) << r->id;
    EXPECT_EQ(p->protocol.chat_path, "/codex/responses") << r->id;
    EXPECT_TRUE(p->protocol.streaming) << r->id;
  }
  EXPECT_EQ(subscription, 6);
}

// Every remote row speaks one of three protocols with that provider's key.
TEST(BuiltinCatalog, RemoteRowsAndTheirKeys) {
  struct Expected {
    const char* prefix;
    halyn_inference::schema::ApiProtocol protocol;
    const char* key;
    std::optional<std::string> api_version;
    int rows;
  };
  using halyn_inference::schema::ApiProtocol;
  const Expected expected[] = {
      {"anthropic/", ApiProtocol::anthropic, "ANTHROPIC_API_KEY", "2023-06-01", 9},
      {"openai/", ApiProtocol::open_ai_responses, "OPENAI_API_KEY", std::nullopt, 11},
      {"google/", ApiProtocol::google, "GOOGLE_API_KEY", std::nullopt, 4},
  };
  const auto rows = builtin_catalog();
  for (const Expected& e : expected) {
    int seen = 0;
    for (const ModelSchema& r : rows) {
      if (!r.id.starts_with(e.prefix) || r.id == "openai/gpt-5.6-sol:high") continue;
      ++seen;
      const auto* remote = std::get_if<ModelSource::RemoteApi>(&r.source);
      ASSERT_NE(remote, nullptr) << r.id;
      EXPECT_EQ(remote->protocol, e.protocol) << r.id;
      EXPECT_EQ(remote->api_key_env, e.key) << r.id;
      EXPECT_TRUE(remote->api_key_envs.empty()) << r.id;
      if (e.api_version) {
        EXPECT_EQ(remote->api_version, e.api_version) << r.id;
      }
    }
    EXPECT_EQ(seen, e.rows) << e.prefix;
  }
}

TEST(BuiltinCatalog, CuratedRowsFollowTheEmbeddedOnes) {
  const auto rows = builtin_catalog();
  const auto curated = halyn_inference::openrouter::curated_schemas();
  ASSERT_EQ(rows.size(), 70 + curated.size());
  EXPECT_EQ(rows.front().id, "qwen/qwen3-embedding-0.6b:q8_0");
  EXPECT_EQ(rows[69].id, "google/gemini-3.1-pro-preview:latest");
  for (std::size_t i = 0; i < curated.size(); ++i) EXPECT_EQ(rows[70 + i], curated[i]) << i;
}

// Threads released together by a latch all ask at once; each gets the same
// rows (the once-guard parses for one of them, the others wait).
TEST(BuiltinCatalog, ConcurrentCallsSeeTheSameRows) {
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<std::vector<ModelSchema>> seen(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        seen[static_cast<std::size_t>(i)] = builtin_catalog();
      });
    }
  }
  for (const auto& rows : seen) EXPECT_EQ(rows, seen.front());
  EXPECT_EQ(seen.front().size(), builtin_catalog().size());
}

}  // namespace registry_table_test
