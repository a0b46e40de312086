// The availability refresh over small registries: which rows a refresh makes
// available and weights-ready, how often it asks the secret store, and the
// rows whose names must never reach the file system. The secret store is the
// fake keychain tool (tests/support/fake_security.py) of a checking build,
// whose log shows every query.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "halyn/core/json.hpp"
#include "halyn/core/log.hpp"
#include "halyn/inference/openrouter/credential_source.hpp"
#include "halyn/inference/openrouter/curated.hpp"
#include "halyn/inference/openrouter/gateway.hpp"
#include "halyn/inference/ostrel_credential/rejection.hpp"
#include "halyn/inference/registry/availability.hpp"
#include "halyn/inference/remote/codex_sign_in.hpp"
#include "halyn/inference/registry/unified_registry.hpp"
#include "halyn/inference/host_runner/runner.hpp"
#include "halyn/testing/fake_security.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"
#include "registry_rows.hpp"
#include "scripted_inference_runner.hpp"

namespace availability_test {

namespace fs = std::filesystem;
using halyn_core::json::Json;
using halyn_inference::registry::UnifiedRegistry;
using halyn_inference::schema::ModelSchema;
using halyn_inference::schema::ModelSource;
using halyn_testing::ScopedEnv;
using registry_rows::row;

#if defined(HALYN_CHECKING_BUILD)
constexpr bool kCheckingBuild = true;
#else
constexpr bool kCheckingBuild = false;
#endif

std::string remote(const std::string& key, const std::string& extra_keys = "[]") {
  return R"({"type":"remote_api","endpoint":"https://api.example","api_key_env":")" + key +
         R"(","api_key_envs":)" + extra_keys + R"(,"protocol":"open_ai_compat"})";
}

std::string proprietary(const std::string& provider, const std::string& auth) {
  return R"({"type":"proprietary","provider":")" + provider + R"(","endpoint":"https://old.example/","auth":)" + auth +
         R"(,"protocol":{}})";
}

constexpr const char* kOAuth =
    R"({"type":"o_auth2_pkce","authority":"https://a","client_id":"c","scopes":["inference:invoke"]})";
constexpr const char* kSubscription = R"({"type":"chatgpt_subscription"})";

// A state root, models directory and hub cache of its own, the fake keychain
// as the secret store, and no credential, mark or sign-in left from
// elsewhere.
struct Scene {
  halyn_testing::ScratchDir root;
  ScopedEnv halyn_home{"HALYN_HOME", (root.path() / "state").string()};
  ScopedEnv hub{"HF_HUB_CACHE", (root.path() / "hub").string()};
  halyn_testing::FakeSecurityTool tool;
  ScopedEnv tool_path{"HALYN_TEST_SECURITY_TOOL", tool.wrapper().string()};
  ScopedEnv keychain_status{"HALYN_TEST_KEYCHAIN_STATUS", nullptr};
  ScopedEnv keychain_path{"HALYN_KEYCHAIN_PATH", nullptr};
  ScopedEnv agent_id{"HALYN_AGENT_ID", nullptr};
  ScopedEnv agent_token{"HALYN_AGENT_TOKEN", nullptr};
  ScopedEnv openrouter_key{"OPENROUTER_API_KEY", nullptr};
  ScopedEnv vllm{"VLLM_MLX_ENDPOINT", nullptr};

  Scene() {
    fs::create_directories(root.path() / "state");
    fs::create_directories(models());
    reset_process_state();
  }
  ~Scene() { reset_process_state(); }

  static void reset_process_state() {
    halyn_inference::openrouter::remember_credential_source(std::nullopt);
    halyn_inference::openrouter::clear_gateway_unconfigured();
    halyn_inference::ostrel_credential::clear_credential_rejected();
    halyn_inference::remote::remember_codex_sign_in(false);
  }

  fs::path models() const { return root.path() / "models"; }

  UnifiedRegistry registry(std::vector<ModelSchema> rows) const {
    return UnifiedRegistry(models(), root.path() / "state", std::move(rows));
  }

  // Secrets of the default service, by name.
  void store(const std::map<std::string, std::string>& secrets) const {
    Json items = Json::object();
    for (const auto& [name, value] : secrets) items["halyn\n" + name] = value;
    tool.store(items.dump());
  }

  // How many tool runs asked about `name`.
  std::size_t queries_of(const std::string& name) const {
    std::size_t count = 0;
    for (const std::string& line : tool.log()) {
      const Json argv = halyn_core::json::parse(line).value()["argv"];
      for (const Json& arg : argv) count += arg == name ? 1 : 0;
    }
    return count;
  }

  void write(const fs::path& relative, const std::string& content) const {
    fs::create_directories((root.path() / relative).parent_path());
    std::ofstream(root.path() / relative) << content;
  }
};

bool available(const UnifiedRegistry& r, const std::string& id) { return r.get(id)->available; }

TEST(Availability, CredentialLookups) {
  if (!kCheckingBuild) GTEST_SKIP() << "not a checking build: no fake keychain";
  Scene scene;
  ScopedEnv blank{"AVAIL_BLANK_KEY", "  \t "};
  ScopedEnv set{"AVAIL_SET_KEY", "k"};
  ScopedEnv stored{"AVAIL_STORED_KEY", nullptr};
  ScopedEnv shared{"AVAIL_SHARED_KEY", nullptr};
  ScopedEnv broken{"AVAIL_BROKEN_KEY", nullptr};
  ScopedEnv only_extra{"AVAIL_EXTRA_KEY", "k"};
  scene.store({{"AVAIL_STORED_KEY", "s"}, {"AVAIL_SHARED_KEY", "s"}, {"AVAIL_BLANK_KEY", "s"}});
  auto registry = scene.registry({
      row("shared-1", "S1", remote("AVAIL_SHARED_KEY")),
      row("shared-2", "S2", remote("AVAIL_SHARED_KEY")),
      row("set", "Set", remote("AVAIL_SET_KEY")),
      row("blank", "Blank", remote("AVAIL_BLANK_KEY")),
      row("stored", "Stored", remote("AVAIL_STORED_KEY")),
      row("only-extra", "Extra", remote("", R"(["AVAIL_EXTRA_KEY"])")),
      row("speech", "Speech", proprietary("p", R"({"type":"api_key_env","env_var":"AVAIL_STORED_KEY"})")),
      row("bearer", "Bearer", proprietary("p", R"({"type":"bearer_token_env","env_var":"AVAIL_BROKEN_KEY"})")),
  });

  struct Pass {
    bool secret_lookup;
    std::map<std::string, bool> available;
    std::set<std::string> unknown;
  };
  // Names are asked in ascending order: the second query, the broken
  // key's, fails; every other runs normally.
  scene.tool.script(R"([{}, {"exit": 1, "stderr": "broken"}])");
  const Pass passes[] = {
      {false,
       {{"shared-1", false}, {"shared-2", false}, {"set", true}, {"blank", false}, {"stored", false},
        {"only-extra", false}, {"speech", false}, {"bearer", false}},
       {}},
      {true,
       {{"shared-1", true}, {"shared-2", true}, {"set", true}, {"blank", true}, {"stored", true},
        {"only-extra", false}, {"speech", true}, {"bearer", false}},
       {"AVAIL_BROKEN_KEY"}},
  };
  for (const Pass& pass : passes) {
    registry.unknown_credentials = {"LEFT_OVER"};
    halyn_inference::registry::refresh_availability_with(registry, false, false, pass.secret_lookup);
    for (const auto& [id, expected] : pass.available)
      EXPECT_EQ(available(registry, id), expected) << id << (pass.secret_lookup ? " with" : " without") << " lookup";
    EXPECT_EQ(registry.unknown_credentials, pass.unknown);
  }
  // Names are looked up in ascending order, each once, and only with the
  // secret lookup; the environment answers before the store is asked.
  EXPECT_EQ(scene.queries_of("AVAIL_SHARED_KEY"), 1u);
  EXPECT_EQ(scene.queries_of("AVAIL_STORED_KEY"), 1u);
  EXPECT_EQ(scene.queries_of("AVAIL_BLANK_KEY"), 1u);
  EXPECT_EQ(scene.queries_of("AVAIL_SET_KEY"), 0u);
  EXPECT_EQ(scene.queries_of("AVAIL_EXTRA_KEY"), 0u);
  EXPECT_EQ(scene.queries_of(""), 0u);  // an empty name is never looked up
}

TEST(Availability, CredentialPresence) {
  if (!kCheckingBuild) GTEST_SKIP() << "not a checking build: no fake keychain";
  using halyn_inference::registry::CredentialPresence;
  using halyn_inference::registry::credential_presence;
  Scene scene;
  scene.store({{"AVAIL_STORED_KEY", "s"}});
  ScopedEnv stored{"AVAIL_STORED_KEY", nullptr};
  ScopedEnv in_env{"AVAIL_ENV_KEY", "v"};
  ScopedEnv absent{"AVAIL_ABSENT_KEY", nullptr};
  EXPECT_EQ(credential_presence("AVAIL_ENV_KEY"), CredentialPresence::present);
  EXPECT_EQ(credential_presence("AVAIL_STORED_KEY"), CredentialPresence::present);
  EXPECT_EQ(credential_presence("AVAIL_ABSENT_KEY"), CredentialPresence::absent);
  scene.tool.script(R"([{"exit": 1, "stderr": "broken"}])");
  EXPECT_EQ(credential_presence("AVAIL_STORED_KEY"), CredentialPresence::undetermined);
}

TEST(Availability, LocalRowsAndTheirFiles) {
  Scene scene;
  const std::string with_repo = std::string(registry_rows::kLocal);
  const std::string no_repo = R"({"type":"local","hf_repo":"","hf_filename":"m.gguf","tokenizer_repo":""})";
  scene.write("models/Both/model.gguf", "w");
  scene.write("models/Both/tokenizer.json", "{}");
  scene.write("models/NoTok/model.gguf", "w");
  scene.write("models/Empty/model.gguf", "");
  scene.write("x/model.gguf", "w");  // what "../x" would name
  scene.write("x/tokenizer.json", "{}");
  auto registry = scene.registry({
      row("both", "Both", no_repo),
      row("no-tok", "NoTok", no_repo),
      row("empty", "Empty", no_repo),
      row("repo-only", "Nowhere", with_repo),
      row("nothing", "Nothing", no_repo),
      row("climbing", "../x", with_repo),
      row("backslash", "a\\x", with_repo),
  });
  halyn_inference::registry::refresh_availability_with(registry, false, false, false);
  struct Case {
    const char* id;
    bool available;
    bool weights_ready;
    std::optional<bool> ready;
  };
  const Case cases[] = {
      {"both", true, true, true},
      {"no-tok", true, true, false},
      {"empty", true, false, false},  // anything that exists makes it available
      {"repo-only", true, false, false},
      {"nothing", false, false, false},
      {"climbing", false, false, false},
      {"backslash", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(available(registry, c.id), c.available) << c.id;
    EXPECT_EQ(registry.get(c.id)->weights_ready, c.weights_ready) << c.id;
    EXPECT_EQ(registry.ready_without_download(c.id), c.ready) << c.id;
  }
  EXPECT_EQ(registry.ready_without_download("BOTH"), true);  // by name, ASCII case ignored
  EXPECT_EQ(registry.ready_without_download("no-such-model"), std::nullopt);
  EXPECT_EQ(UnifiedRegistry().ready_without_download("both"), std::nullopt);
}

TEST(Availability, LocalServersAndMlx) {
  Scene scene;
  const std::string mlx = R"({"type":"mlx","hf_repo":"org/repo"})";
  scene.write("models/Mlx/config.json", "{}");
  scene.write("models/Mlx/w.safetensors", "w");
  scene.write("models/Mlx/tokenizer.json", "{}");
  scene.write("hub/models--org--hub/snapshots/abc/config.json", "{}");
  scene.write("hub/models--org--hub/snapshots/abc/w.safetensors", "w");
  auto registry = scene.registry({
      row("mlx-here", "Mlx", mlx),
      row("mlx-hub", "InHub", R"({"type":"managed_vllm_mlx","hf_repo":"org/hub"})"),
      row("mlx-none", "None", mlx),
      row("vllm-was-on", "V1", R"({"type":"vllm_mlx","endpoint":"http://127.0.0.1:1","model_name":"m"})"),
      row("vllm-was-off", "V2", R"({"type":"vllm_mlx","endpoint":"http://127.0.0.1:1","model_name":"m"})"),
      row("ollama", "O", R"({"type":"ollama","model_tag":"t"})"),
      row("windows", "W", R"({"type":"windows_speech"})"),
      row("apple", "A", R"({"type":"apple_foundation_models"})"),
  });
  for (auto& [id, r] : registry.schemas) r.available = true;
  registry.schemas.at("vllm-was-off").available = false;

  halyn_inference::registry::refresh_availability_with(registry, false, false, false);
  const std::map<std::string, std::pair<bool, bool>> unset = {
      {"mlx-here", {false, true}}, {"mlx-hub", {false, true}},    {"mlx-none", {false, false}},
      {"vllm-was-on", {true, true}}, {"vllm-was-off", {false, true}}, {"ollama", {true, true}},
      {"windows", {false, true}},  {"apple", {false, true}},
  };
  for (const auto& [id, flags] : unset) {
    EXPECT_EQ(available(registry, id), flags.first) << id;
    EXPECT_EQ(registry.get(id)->weights_ready, flags.second) << id;
  }
  // The hub snapshot has no tokenizer; the model directory has one.
  EXPECT_EQ(registry.ready_without_download("mlx-here"), true);
  EXPECT_EQ(registry.ready_without_download("mlx-hub"), false);

  ScopedEnv endpoint{"VLLM_MLX_ENDPOINT", ""};
  halyn_inference::registry::refresh_availability_with(registry, false, false, false);
  EXPECT_TRUE(available(registry, "vllm-was-off"));
}

TEST(Availability, MakerRows) {
  Scene scene;
  auto registry = scene.registry({
      row("ostrel/fast", "fast", proprietary("ostrel", kOAuth), R"("provider":"Ostrel")"),
      row("elsewhere", "e", proprietary("other", kOAuth), R"("provider":"ostrel")"),
  });
  struct Case {
    const char* what;
    bool rejected;
    bool maker_configured;
    bool clear_markers;
    bool available;
  };
  const Case cases[] = {
      {"configured", false, true, false, true},
      {"not configured", false, false, false, false},
      {"rejected", true, true, false, false},
      {"rejected, mark cleared by the same refresh", true, true, true, true},
  };
  for (const Case& c : cases) {
    Scene::reset_process_state();
    if (c.rejected) halyn_inference::ostrel_credential::note_credential_rejected();
    halyn_inference::registry::refresh_availability_with(registry, c.maker_configured, c.clear_markers, false);
    EXPECT_EQ(available(registry, "ostrel/fast"), c.available) << c.what;
    EXPECT_FALSE(available(registry, "elsewhere")) << c.what;  // a source of another provider
  }

  const std::pair<const char*, const char*> bases[] = {{"https://m//", "https://m"}, {"///", ""}};
  for (const auto& [base, endpoint] : bases) {
    halyn_inference::registry::refresh_routing_availability(registry, std::string_view(base), false);
    EXPECT_EQ(std::get<ModelSource::Proprietary>(registry.get("ostrel/fast")->source).endpoint, endpoint) << base;
    EXPECT_EQ(std::get<ModelSource::Proprietary>(registry.get("elsewhere")->source).endpoint, "https://old.example/")
        << base;
    EXPECT_TRUE(available(registry, "ostrel/fast")) << base;
  }
  halyn_inference::registry::refresh_routing_availability(registry, std::nullopt, true);
  EXPECT_FALSE(available(registry, "ostrel/fast"));
  EXPECT_EQ(std::get<ModelSource::Proprietary>(registry.get("ostrel/fast")->source).endpoint, "");

  halyn_inference::registry::refresh_work_context_availability(registry, "https://ctx.example/", true);
  EXPECT_TRUE(available(registry, "ostrel/fast"));
  EXPECT_EQ(std::get<ModelSource::Proprietary>(registry.get("ostrel/fast")->source).endpoint, "https://ctx.example");
}

TEST(Availability, ManagedGatewayRowsFollowTheGatewayObservation) {
  Scene scene;
  std::string alias_id;
  for (const auto& model : halyn_inference::openrouter::curated_models()) {
    if (model.alias && alias_id.empty()) alias_id = std::string(halyn_inference::openrouter::kManagedGatewayIdPrefix) +
                                                    std::string(*model.alias);
  }
  ASSERT_TRUE(halyn_inference::openrouter::is_curated_managed_gateway_alias(alias_id));
  auto registry = scene.registry({
      row(alias_id, "g", proprietary("ostrel", kOAuth), R"("provider":"ostrel")"),
      row("ostrel/not-an-alias", "n", proprietary("ostrel", kOAuth), R"("provider":"ostrel")"),
  });
  struct Step {
    bool note;
    bool clear_markers;
    bool alias_available;
  };
  const Step steps[] = {{false, false, true}, {true, false, false}, {false, true, true}};
  for (const Step& step : steps) {
    if (step.note) halyn_inference::openrouter::note_gateway_unconfigured();
    halyn_inference::registry::refresh_availability_with(registry, true, step.clear_markers, false);
    EXPECT_EQ(available(registry, alias_id), step.alias_available);
    EXPECT_TRUE(available(registry, "ostrel/not-an-alias"));
  }
}

TEST(Availability, SubscriptionRows) {
  if (!kCheckingBuild) GTEST_SKIP() << "not a checking build: no fake keychain";
  Scene scene;
  auto registry = scene.registry({
      row("openai-codex/m", "m", proprietary("openai-codex", kSubscription), R"("provider":"openai-codex")"),
      row("mismatched", "x", proprietary("openai", kSubscription), R"("provider":"OpenAI-Codex")"),
  });
  halyn_inference::remote::remember_codex_sign_in(true);
  halyn_inference::registry::refresh_availability_with(registry, false, false, false);
  EXPECT_TRUE(available(registry, "openai-codex/m"));
  EXPECT_FALSE(available(registry, "mismatched"));

  halyn_inference::remote::remember_codex_sign_in(false);
  halyn_inference::registry::refresh_availability_with(registry, false, false, false);
  EXPECT_FALSE(available(registry, "openai-codex/m"));
  halyn_inference::registry::refresh_availability_with(registry, false, false, true);  // nothing stored
  EXPECT_FALSE(available(registry, "openai-codex/m"));

  scene.store({{"HALYN_OPENAI_CODEX_OAUTH", R"({"access_token":"a"})"}});
  halyn_inference::registry::refresh_availability_with(registry, false, false, true);
  EXPECT_TRUE(available(registry, "openai-codex/m"));
  EXPECT_TRUE(halyn_inference::remote::codex_signed_in());
  EXPECT_FALSE(available(registry, "mismatched"));
  EXPECT_EQ(scene.queries_of("HALYN_OPENAI_CODEX_OAUTH"), 2u);  // once per refresh with lookup
}

TEST(Availability, CommandLineToolAndOpenRouter) {
  Scene scene;
  ScopedEnv codex_bin{"HALYN_CODEX_BIN", nullptr};
  const fs::path bin = scene.root.path() / "bin";
  fs::create_directories(bin);
  auto registry = scene.registry({
      row("codex", "c", R"({"type":"codex_cli","model":"gpt-5.6-sol:high"})"),
      row("openrouter/m", "o",
          R"({"type":"remote_api","endpoint":"https://openrouter.ai/api/v1","api_key_env":"OPENROUTER_API_KEY",)"
          R"("protocol":"open_router"})"),
  });
  {
    ScopedEnv path{"PATH", bin.string()};
    halyn_inference::registry::refresh_availability_with(registry, false, false, false);
    EXPECT_FALSE(available(registry, "codex"));
    EXPECT_FALSE(available(registry, "openrouter/m"));
    std::ofstream(bin / "codex") << "#!/bin/sh\n";
    ScopedEnv key{"OPENROUTER_API_KEY", "sk-or"};
    halyn_inference::registry::refresh_availability_with(registry, false, false, false);
    EXPECT_TRUE(available(registry, "codex"));
    EXPECT_TRUE(available(registry, "openrouter/m"));
  }
  halyn_inference::openrouter::remember_credential_source(halyn_inference::openrouter::CredentialSource::pasted);
  halyn_inference::registry::refresh_availability_with(registry, false, false, false);
  EXPECT_TRUE(available(registry, "openrouter/m"));  // the remembered source, no lookup
}

TEST(Availability, HostRunnerAndWhisper) {
  Scene scene;
  auto registry = scene.registry({
      row("delegated", "d", R"({"type":"delegated","hint":"host"})"),
      row("whisper", "w", R"({"type":"whisper_cpp","model":"tiny"})"),
  });
  struct Case {
    bool runner;
    bool cached;
  };
  for (const Case c : {Case{false, false}, Case{true, true}, Case{false, true}}) {
    if (c.runner) {
      halyn_inference::host_runner::register_inference_runner(std::make_shared<inference_tests::ScriptedInferenceRunner>(
          std::vector<halyn_inference::stream::StreamEvent>{}, halyn_inference::host_runner::RunnerResult{}));
    } else {
      halyn_inference::host_runner::clear_inference_runner();
    }
    if (c.cached) scene.write("state/models/whisper/ggml-tiny.bin", "w");
    halyn_inference::registry::refresh_availability_with(registry, false, false, false);
    EXPECT_EQ(available(registry, "delegated"), c.runner);
    EXPECT_TRUE(registry.get("delegated")->weights_ready);
    EXPECT_TRUE(available(registry, "whisper"));  // the model is fetched on first use
    EXPECT_EQ(registry.get("whisper")->weights_ready, c.cached);
    EXPECT_EQ(registry.ready_without_download("whisper"), c.cached);
    EXPECT_EQ(registry.ready_without_download("delegated"), true);
  }
  halyn_inference::host_runner::clear_inference_runner();
}

TEST(Availability, PruneDropsVanishedDiscoveries) {
  Scene scene;
  scene.write("models/kept/model.gguf", "w");
  scene.write("models/gone/model.gguf", "w");
  scene.write("x/model.gguf", "w");
  auto registry = scene.registry({
      row("kept", "kept", registry_rows::kLocal),
      row("gone", "gone", registry_rows::kLocal),
      row("declared", "declared", registry_rows::kLocal),
      row("climbing", "../x", registry_rows::kLocal),
  });
  registry.auto_discovered = {"kept", "gone", "row-already-gone", "climbing"};
  fs::remove_all(scene.models() / "gone");
  halyn_core::log::ScopedCapture capture;
  registry.prune_missing_on_disk_models();
  EXPECT_EQ(registry.auto_discovered, std::set<std::string>{"kept"});
  EXPECT_NE(registry.get("kept"), nullptr);
  EXPECT_NE(registry.get("declared"), nullptr);
  EXPECT_EQ(registry.get("gone"), nullptr);
  EXPECT_EQ(registry.get("climbing"), nullptr);
  std::set<std::string> logged;
  for (const auto& event : capture.sink().find(
           "halyn_inference::registry",
           "dropping vanished auto-discovered model; coordination records do not register models")) {
    EXPECT_EQ(event.level, halyn_core::log::Level::debug);
    logged.insert(event.field("model_id")->get<std::string>());
  }
  EXPECT_EQ(logged, (std::set<std::string>{"gone", "row-already-gone", "climbing"}));
}

}  // namespace availability_test
