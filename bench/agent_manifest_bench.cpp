// Agent manifests, each beside a peer in the same run:
// - verify_signature of one signed manifest, 10,000 calls a round, beside the
//   `cryptography` package's Ed25519PublicKey.verify over the same canonical
//   bytes and signature in a Python loop (bench/agent_manifest_bench.py).
//   Goal: within 2x of the peer's time per call.
// - from_toml_str then to_toml_string of a full manifest, 10,000 times a
//   round (and from_toml_str alone), beside tomllib.loads of the same text.
//   Goal: reading at least 3x faster than tomllib.
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_peer.hpp"
#include "bench_timing.hpp"
#include "halyn/bundle/agent_manifest.hpp"
#include "halyn/bundle/signature.hpp"
#include "halyn/core/base64.hpp"
#include "halyn/core/json.hpp"
#include "halyn/testing/scratch_dir.hpp"
#include "manifest_fixtures.hpp"

namespace {

constexpr int kCalls = 10'000;
constexpr int kRounds = 5;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "failed: %s\n", what.c_str());
  std::exit(1);
}

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
    out.push_back(kDigits[static_cast<unsigned char>(c) & 0xf]);
  }
  return out;
}

// The full fixture manifest with a fresh key and its signature.
halyn_bundle::AgentManifest signed_manifest(std::string& key, std::string& signature) {
  auto manifest = halyn_bundle::AgentManifest::from_toml_str(halyn_bundle_testing::kFullManifest);
  if (!manifest) die(manifest.error().message);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"),
                                                           &EVP_PKEY_free);
  key.assign(32, '\0');
  std::size_t size = key.size();
  EVP_PKEY_get_raw_public_key(pkey.get(), reinterpret_cast<unsigned char*>(key.data()), &size);
  manifest->publisher = halyn_bundle::PublisherInfo{.key_id = halyn_core::encode_base64(key)};
  const std::string message = *halyn_bundle::canonical_manifest_bytes(*manifest);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  signature.assign(64, '\0');
  size = signature.size();
  EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get());
  EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                 reinterpret_cast<const unsigned char*>(message.data()), message.size());
  manifest->publisher->signature = halyn_core::encode_base64(signature);
  return *manifest;
}

std::vector<double> rounds_of(auto&& run) {
  run();
  std::vector<double> seconds;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return seconds;
}

std::optional<halyn_bench::Spread> peer(const std::string& arguments) {
  const std::string root = halyn_bench::source_root();
  auto output = halyn_bench::run_peer(halyn_bench::python_interpreter(root) + " " + root +
                                      "/bench/agent_manifest_bench.py " + arguments);
  if (!output) return std::nullopt;
  return halyn_bench::spread_of(halyn_core::json::Json::parse(*output)["seconds"].get<std::vector<double>>());
}

// Microseconds per call.
void print_us(const char* name, halyn_bench::Spread spread) {
  std::printf("%-52s %10.3f %10.3f\n", name, spread.min * 1e6 / kCalls, spread.median * 1e6 / kCalls);
}

void print_ratio(const char* name, halyn_bench::Spread ours, std::optional<halyn_bench::Spread> theirs) {
  if (!theirs) {
    std::printf("%-52s %10s %10s\n", name, "-", "-");
    return;
  }
  std::printf("%-52s %10.2f %10.2f\n", name, ours.min / theirs->min, ours.median / theirs->median);
}

}  // namespace

int main() {
  halyn_testing::ScratchDir scratch;
  std::string key;
  std::string signature;
  const halyn_bundle::AgentManifest manifest = signed_manifest(key, signature);
  if (!halyn_bundle::verify_signature(manifest)) die("the fixture signature does not verify");
  const std::string message_path = (scratch.path() / "canonical.json").string();
  std::ofstream(message_path, std::ios::binary) << *halyn_bundle::canonical_manifest_bytes(manifest);
  const std::string toml_path = (scratch.path() / "manifest.toml").string();
  std::ofstream(toml_path, std::ios::binary) << halyn_bundle_testing::kFullManifest;

  const auto verify = halyn_bench::spread_of(rounds_of([&] {
    for (int i = 0; i < kCalls; ++i) {
      if (!halyn_bundle::verify_signature(manifest)) die("verification failed");
    }
  }));
  const auto read_write = halyn_bench::spread_of(rounds_of([&] {
    for (int i = 0; i < kCalls; ++i) {
      auto read = halyn_bundle::AgentManifest::from_toml_str(halyn_bundle_testing::kFullManifest);
      if (!read || !halyn_bundle::AgentManifest::to_toml_string(*read)) die("TOML round trip failed");
    }
  }));
  const auto read_only = halyn_bench::spread_of(rounds_of([&] {
    for (int i = 0; i < kCalls; ++i) {
      if (!halyn_bundle::AgentManifest::from_toml_str(halyn_bundle_testing::kFullManifest)) die("TOML read failed");
    }
  }));
  const auto verify_peer = peer("verify " + hex(key) + " " + hex(signature) + " '" + message_path + "' " +
                                std::to_string(kCalls) + " " + std::to_string(kRounds));
  const auto toml_peer = peer("toml '" + toml_path + "' " + std::to_string(kCalls) + " " + std::to_string(kRounds));

  std::printf("%-52s %10s %10s\n", "us per call", "min", "median");
  print_us("verify_signature", verify);
  if (verify_peer) print_us("cryptography Ed25519PublicKey.verify (peer)", *verify_peer);
  print_us("from_toml_str + to_toml_string", read_write);
  print_us("from_toml_str", read_only);
  if (toml_peer) print_us("tomllib.loads (peer)", *toml_peer);
  std::printf("%-52s %10s %10s\n", "ratio (ours / peer)", "min", "median");
  print_ratio("verify_signature / verify (goal <= 2)", verify, verify_peer);
  print_ratio("from_toml_str + to_toml_string / tomllib.loads", read_write, toml_peer);
  print_ratio("from_toml_str / tomllib.loads (goal <= 0.33)", read_only, toml_peer);
  return 0;
}
