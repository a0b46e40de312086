#include "halyn/bundle/signature.hpp"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ed25519_check.hpp"
#include "halyn/core/base64.hpp"
#include "manifest_fixtures.hpp"

namespace signature_test {

using halyn_bundle::AgentManifest;
using halyn_bundle::BundleErrc;
using halyn_bundle::canonical_manifest_bytes;
using halyn_bundle::ExternalProcessTransport;
using halyn_bundle::PublisherInfo;
using halyn_bundle::verify_signature;

std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// A publisher's key pair, made with OpenSSL from a fixed seed.
class Signer {
 public:
  explicit Signer(std::string_view seed_hex) {
    const std::string seed = from_hex(seed_hex);
    key_.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                            reinterpret_cast<const unsigned char*>(seed.data()), seed.size()));
  }
  std::string public_key() const {
    std::string out(32, '\0');
    std::size_t size = out.size();
    EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(out.data()), &size);
    return out;
  }
  std::string sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::string out(64, '\0');
    std::size_t size = out.size();
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &size,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    return out;
  }
  // The manifest of `toml` with this key and a signature over its bytes.
  AgentManifest signed_manifest(const std::string& toml) const {
    AgentManifest manifest = *AgentManifest::from_toml_str(toml);
    manifest.publisher = PublisherInfo{.key_id = halyn_core::encode_base64(public_key())};
    manifest.publisher->signature = halyn_core::encode_base64(sign(*canonical_manifest_bytes(manifest)));
    return manifest;
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, &EVP_PKEY_free};
};

const Signer& publisher() {
  static const Signer signer("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  return signer;
}

// The text of the failure, or empty on success.
std::string outcome(const AgentManifest& manifest) {
  const auto verified = verify_signature(manifest);
  return verified ? "" : verified.error().message;
}

TEST(CanonicalBytes, FollowFieldOrderWithDefaultsAndWithoutTheSignature) {
  const struct {
    std::string toml;
    std::string bytes;
  } cases[] = {
      {"[agent]\nid = \"a\"\nname = \"A\"\n[transport]\nkind = \"pure_data\"\n",
       R"({"agent":{"id":"a","name":"A"},"transport":{"kind":"pure_data"}})"},
      {"[agent]\nname = \"A\"\nid = \"a\"\n[publisher]\nsignature = \"sig\"\nkey_id = \"key\"\n"
       "[transport]\ncommand = \"/bin/x\"\nkind = \"external_process\"\ncapabilities = []\n",
       R"({"agent":{"id":"a","name":"A"},"publisher":{"key_id":"key"},"transport":{"kind":"external_process",)"
       R"("command":"/bin/x","args":[],"env":{},"restart":"on_failure","max_restarts":10,"backoff_secs":5,)"
       R"("auto_start":false,"token":""}})"},
      {"[agent]\nid = \"a\"\nname = \"q\\\" b\\\\ \\b\\t\\n\\f\\r \\u0001 \\u007f / \xc3\xa9\"\n[transport]\n"
       "kind = \"pure_data\"\n",
       "{\"agent\":{\"id\":\"a\",\"name\":\"q\\\" b\\\\ \\b\\t\\n\\f\\r \\u0001 \x7f / \xc3\xa9\"},"
       "\"transport\":{\"kind\":\"pure_data\"}}"},
  };
  for (const auto& c : cases) {
    const auto bytes = canonical_manifest_bytes(*AgentManifest::from_toml_str(c.toml));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, c.bytes);
  }
}

TEST(CanonicalBytes, APathThatIsNotUtf8HasNone) {
  AgentManifest manifest = *AgentManifest::from_toml_str(
      "[agent]\nid = \"a\"\nname = \"A\"\n[transport]\nkind = \"external_process\"\n");
  std::get<ExternalProcessTransport>(manifest.transport).cwd = std::string("/\xff");
  const auto bytes = canonical_manifest_bytes(manifest);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().message, "manifest is not valid JSON: path contains invalid UTF-8 characters");
  manifest.publisher = publisher().signed_manifest(halyn_bundle_testing::kFullManifest).publisher;
  EXPECT_EQ(verify_signature(manifest).error().kind, BundleErrc::json);
}

TEST(Signature, EachStepFailsWithItsOwnText) {
  const AgentManifest good = publisher().signed_manifest(halyn_bundle_testing::kFullManifest);
  ASSERT_EQ(outcome(good), "");
  const std::string key = *good.publisher->key_id;
  const std::string signature = *good.publisher->signature;
  const std::string not_a_point = halyn_core::encode_base64(std::string("\x02") + std::string(31, '\0'));
  const struct {
    std::optional<PublisherInfo> publisher;
    std::string text;
  } cases[] = {
      {std::nullopt, "missing publisher info on signed manifest"},
      {PublisherInfo{std::nullopt, signature}, "publisher key is malformed: missing key_id"},
      {PublisherInfo{key, std::nullopt}, "signature verification failed: missing signature"},
      {PublisherInfo{key.substr(0, 43), signature}, "publisher key is malformed: key_id base64: not padded standard base64"},
      {PublisherInfo{key + "\n", signature}, "publisher key is malformed: key_id base64: not padded standard base64"},
      {PublisherInfo{"", signature}, "publisher key is malformed: key_id must be 32 bytes"},
      {PublisherInfo{not_a_point, signature}, "publisher key is malformed: public key is not a point of the Ed25519 curve"},
      {PublisherInfo{key, "*" + signature.substr(1)}, "signature verification failed: signature base64: not padded standard base64"},
      {PublisherInfo{key, ""}, "signature verification failed: signature must be 64 bytes"},
      {PublisherInfo{key, halyn_core::encode_base64(std::string(64, '\0'))},
       "signature verification failed: signature does not match the manifest"},
  };
  for (const auto& c : cases) {
    AgentManifest manifest = good;
    manifest.publisher = c.publisher;
    EXPECT_EQ(outcome(manifest), c.text);
  }
}

TEST(Signature, SurvivesReformattingButNoChangeOfWhatItCovers) {
  const std::string base =
      "[agent]\nid = \"a\"\nname = \"A\"\ndescription = \"d\"\n[transport]\nkind = \"external_process\"\n"
      "args = [\"1\", \"2\"]\n[transport.env]\nA = \"1\"\nB = \"2\"\n";
  const AgentManifest good = publisher().signed_manifest(base);
  const std::string publisher_toml =
      "[publisher]\nkey_id = \"" + *good.publisher->key_id + "\"\nsignature = \"" + *good.publisher->signature + "\"\n";
  const struct {
    std::string toml;
    bool valid;
  } cases[] = {
      {base + publisher_toml, true},
      {"# a comment\n" + publisher_toml +
           "[transport.env]\nB = \"2\"\nA = \"1\"\n[transport]\nmax_restarts = 10\nignored = true\ncapabilities = []\n"
           "args = [\"1\", \"2\"]\nkind = \"external_process\"\nrestart = \"on_failure\"\n"
           "[agent]\nname = \"A\"\ndescription = \"d\"\nid = \"a\"\nextra = 1\n",
       true},
      {"[agent]\nid = \"a\"\nname = \"A\"\ndescription = \"e\"\n[transport]\nkind = \"external_process\"\n"
       "args = [\"1\", \"2\"]\n[transport.env]\nA = \"1\"\nB = \"2\"\n" + publisher_toml,
       false},
      {"[agent]\nid = \"a\"\nname = \"A\"\ndescription = \"d\"\n[transport]\nkind = \"external_process\"\n"
       "args = [\"2\", \"1\"]\n[transport.env]\nA = \"1\"\nB = \"2\"\n" + publisher_toml,
       false},
      {base + "C = \"3\"\n" + publisher_toml, false},
      {"[agent]\nid = \"a\"\nname = \"A\"\ndescription = \"d\"\n[transport]\nkind = \"pure_data\"\n" + publisher_toml,
       false},
      {base + "[publisher]\nkey_id = \"" + halyn_core::encode_base64(Signer(std::string(64, '1')).public_key()) +
           "\"\nsignature = \"" + *good.publisher->signature + "\"\n",
       false},
  };
  for (const auto& c : cases) {
    const auto manifest = AgentManifest::from_toml_str(c.toml);
    ASSERT_TRUE(manifest) << c.toml << manifest.error().message;
    EXPECT_EQ(outcome(*manifest).empty(), c.valid) << c.toml << outcome(*manifest);
  }
}

TEST(Ed25519, AgreesWithThePlainCheck) {
  const std::string l_le = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  const std::string message = "manifest";
  const std::string good = publisher().sign(message);
  // s + L: the equation still holds modulo L, but s is not below L.
  std::string high = good;
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = static_cast<unsigned char>(high[32 + i]) + static_cast<unsigned char>(l_le[i]) + carry;
    high[32 + i] = static_cast<char>(sum & 0xff);
    carry = sum >> 8;
  }
  const std::string identity = from_hex("0100000000000000000000000000000000000000000000000000000000000000");
  const struct {
    const char* name;
    std::string key;
    std::string signature;
    std::string message;
    bool valid;
  } cases[] = {
      {"signed", publisher().public_key(), good, message, true},
      {"s + L", publisher().public_key(), high, message, false},
      {"other message", publisher().public_key(), good, "manifest!", false},
      // Small-order key and R with s = 0: [0]B - [k]A is the identity, which is R.
      {"small order", identity, identity + std::string(32, '\0'), "anything", true},
      {"rfc8032 test 1", from_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"),
       from_hex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5"
                "f0595bbe24655141438e7a100b"),
       "", true},
      {"rfc8032 test 2", from_hex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"),
       from_hex("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2ea"
                "eb4302aeeb00d291612bb0c00"),
       from_hex("72"), true},
      {"rfc8032 test 3", from_hex("fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025"),
       from_hex("6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e"
                "9716ed28dc027beceea1ec40a"),
       from_hex("af82"), true},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(halyn_bundle::detail::is_curve_point(c.key)) << c.name;
    EXPECT_EQ(halyn_bundle::detail::ed25519_verify(c.key, c.signature, c.message), c.valid) << c.name;
  }
  EXPECT_FALSE(halyn_bundle::detail::is_curve_point(std::string("\x02") + std::string(31, '\0')));
}

}  // namespace signature_test
