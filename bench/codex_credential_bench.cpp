// The coding-agent credential's reads. First the claims of a 1 KB access
// token: `jwt_claims` with both extractions (each of which reads the claims
// again, as callers use them), and `jwt_claims` alone, 100,000 calls a
// round, beside a Python loop of `base64.urlsafe_b64decode` and
// `json.loads` of the same token (bench/codex_credential_bench.py, run in
// the same run). Then `load_codex_credential` through the fake keychain
// tool (1,000 loads, through the process-wide store of a checking build)
// beside spawning that tool with the same arguments (the floor of the
// secret store's benchmark). Prints microseconds per call, min and median
// over rounds, and the ratios.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_peer.hpp"
#include "bench_timing.hpp"
#include "credential_test_support.hpp"
#include "halyn/auth/codex.hpp"
#include "halyn/core/json.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/process.hpp"
#include "halyn/testing/fake_security.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace {

namespace codex = halyn_auth::codex;
namespace json = halyn_core::json;
using halyn_bench::Spread;

constexpr int kClaimRounds = 7;
constexpr int kClaimCalls = 100'000;
constexpr int kLoadRounds = 40;
constexpr int kLoadsPerRound = 25;  // 1,000 in all
constexpr std::size_t kTokenBytes = 1024;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "failed: %s\n", what.c_str());
  std::exit(1);
}

// A signed-token shape of kTokenBytes: the provider's namespaces, the usual
// registered claims, and a scope list filling the rest.
std::string token_of_one_kilobyte() {
  json::Json claims = {
      {"iss", "https://issuer.invalid"},     {"sub", "user-0123456789abcdef"}, {"aud", {"https://api.invalid/v1"}},
      {"iat", 1'700'000'000},                {"exp", 1'700'864'000},           {"email", "top@example.com"},
      {std::string(codex::kProfileClaimNamespace), {{"email", "bench@example.com"}, {"email_verified", true}}},
      {std::string(codex::kAuthClaimNamespace),
       {{"chatgpt_account_id", "acct-0123456789abcdef"}, {"chatgpt_plan_type", "plus"}}},
  };
  const std::string head = credential_test_support::encode_base64url(R"({"alg":"RS256","typ":"JWT","kid":"bench"})");
  const std::string signature = credential_test_support::encode_base64url(std::string(256, 's'));
  std::string scopes;
  for (int i = 0;; ++i) {
    claims["scp"] = scopes;
    const std::string token = head + "." + credential_test_support::encode_base64url(claims.dump()) + "." + signature;
    if (token.size() >= kTokenBytes) return token;
    scopes += fmt::format("scope.{} ", i);
  }
}

std::vector<double> claim_rounds(const std::function<void()>& call) {
  std::vector<double> per_call;
  for (int round = 0; round < kClaimRounds; ++round) {
    const halyn_bench::Timing timing = halyn_bench::time_rounds(
        [&call] {
          for (int i = 0; i < kClaimCalls; ++i) call();
        },
        0.0);
    per_call.push_back(timing.seconds / (static_cast<double>(timing.rounds) * kClaimCalls));
  }
  return per_call;
}

std::optional<Spread> python_peer(const std::string& token) {
  const std::string root = halyn_bench::source_root();
  auto output = halyn_bench::run_peer(fmt::format("'{}' '{}/bench/codex_credential_bench.py' '{}' '{}' '{}' {} {}",
                                                  halyn_bench::python_interpreter(root), root, token,
                                                  codex::kProfileClaimNamespace, codex::kAuthClaimNamespace,
                                                  kClaimCalls, kClaimRounds));
  if (!output) return std::nullopt;
  auto line = json::parse(*output);
  if (!line) return std::nullopt;
  std::vector<double> per_call;
  for (const json::Json& seconds : (*line)["seconds"]) per_call.push_back(seconds.get<double>() / kClaimCalls);
  return halyn_bench::spread_of(std::move(per_call));
}

void row(const char* name, Spread spread) {
  std::printf("%-52s %10.3f %10.3f\n", name, spread.min * 1e6, spread.median * 1e6);
}

void ratio(const char* name, Spread ours, Spread theirs) {
  std::printf("%-52s %10.2f %10.2f\n", name, ours.min / theirs.min, ours.median / theirs.median);
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string token = token_of_one_kilobyte();
  if (!codex::codex_email_from_access_token(token) || !codex::codex_account_id_from_access_token(token)) {
    die("the bench token carries no e-mail or account id");
  }
  std::size_t sink = 0;
  const Spread all = halyn_bench::spread_of(claim_rounds([&] {
    auto claims = codex::jwt_claims(token);
    auto email = codex::codex_email_from_access_token(token);
    auto account = codex::codex_account_id_from_access_token(token);
    sink += claims->size() + email->size() + account->size();
  }));
  const Spread claims_alone = halyn_bench::spread_of(claim_rounds([&] { sink += codex::jwt_claims(token)->size(); }));
  const std::optional<Spread> peer = python_peer(token);

  std::printf("%zu-byte token, %d calls a round, %d rounds\n", token.size(), kClaimCalls, kClaimRounds);
  std::printf("%-52s %10s %10s\n", "us per call", "min", "median");
  row("jwt_claims + both extractions", all);
  row("jwt_claims alone", claims_alone);
  if (peer) {
    row("peer: python urlsafe_b64decode + json.loads", *peer);
    ratio("ratio: claims + extractions / peer", all, *peer);
    ratio("ratio: jwt_claims alone / peer", claims_alone, *peer);
  }

#if !defined(HALYN_CHECKING_BUILD)
  std::printf("fake keychain tool: skipped (configure the bench tree with -DHALYN_CHECKING_BUILD=ON)\n");
#else
  halyn_testing::ScratchDir home;
  halyn_testing::ScopedEnv halyn_home("HALYN_HOME", home.path().string());
  halyn_testing::ScopedEnv agent_id("HALYN_AGENT_ID", nullptr);
  halyn_testing::FakeSecurityTool tool;
  const codex::CodexCredential stored{halyn_core::SecretText(token), halyn_core::SecretText("rt-bench"),
                                      1'700'864'000, "acct-0123456789abcdef", "bench@example.com", false};
  json::Json items = json::Json::object();
  items["halyn\nHALYN_OPENAI_CODEX_OAUTH"] = json::write(stored);
  tool.store(items.dump());
  halyn_testing::ScopedEnv use("HALYN_TEST_SECURITY_TOOL", tool.wrapper().string());
  halyn_testing::ScopedEnv no_log("FAKE_SECURITY_LOG", nullptr);
  const std::vector<std::string> argv = {tool.wrapper().string(), "find-generic-password", "-s", "halyn", "-a",
                                         "HALYN_OPENAI_CODEX_OAUTH", "-g"};
  std::vector<std::function<void()>> runs = {
      [] {
        for (int i = 0; i < kLoadsPerRound; ++i) {
          auto loaded = codex::load_codex_credential();
          if (!loaded || !*loaded) die("load_codex_credential: " + (loaded ? "absent" : loaded.error().message));
        }
      },
      [&argv] {
        for (int i = 0; i < kLoadsPerRound; ++i) {
          auto ran = halyn_core::default_process_runner().run_blocking(halyn_core::ProcessSpec{.argv = argv});
          if (!ran || !ran->status.success()) die("floor spawn");
        }
      },
  };
  const std::vector<Spread> loads = halyn_bench::interleaved_spreads(runs, kLoadRounds);
  const auto per_load = [](Spread s) { return Spread{s.min / kLoadsPerRound, s.median / kLoadsPerRound}; };
  std::printf("fake keychain tool, %d loads\n", kLoadRounds * kLoadsPerRound);
  std::printf("%-52s %10s %10s\n", "us per call", "min", "median");
  row("load_codex_credential", per_load(loads[0]));
  row("floor: spawning the fake tool", per_load(loads[1]));
  ratio("ratio", loads[0], loads[1]);
#endif
  return sink == 0 ? 1 : 0;
}
