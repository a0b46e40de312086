// Request signing for Bedrock: the published plain POST example, the shape
// of the returned headers, segment encoding and the credentials' lookup.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <fmt/format.h>

#include "halyn/inference/aws_sigv4/aws_sigv4.hpp"
#include "halyn/inference/remote/aws_credentials.hpp"
#include "halyn/testing/fake_security.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"
#include "isolated_secret_lookup.hpp"

namespace aws_sigv4_test {

using halyn_core::SecretText;
using halyn_http::HttpRequestHeader;
using halyn_testing::ScopedEnv;
using namespace halyn_inference::aws_sigv4;

#if defined(HALYN_CHECKING_BUILD)
constexpr bool kCheckingBuild = true;
#else
constexpr bool kCheckingBuild = false;
#endif

AwsCredentials example(std::optional<std::string> token = std::nullopt) {
  AwsCredentials credentials;
  credentials.access_key_id = "AKIDEXAMPLE";
  credentials.secret_access_key = SecretText("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY");
  if (token) credentials.session_token = SecretText(*token);
  return credentials;
}

std::vector<HttpRequestHeader> sign(const AwsCredentials& credentials, std::vector<HttpRequestHeader> headers,
                                    std::string_view payload = "") {
  return signed_headers(credentials, "us-east-1", "service", "POST", "/", "", headers, payload, "20150830T123600Z",
                        "20150830");
}

std::vector<std::string> names(const std::vector<HttpRequestHeader>& headers) {
  std::vector<std::string> out;
  for (const auto& header : headers) out.push_back(header.name);
  return out;
}

const std::string& authorization(const std::vector<HttpRequestHeader>& headers) {
  return headers.back().wire_value();
}

TEST(SignedHeaders, ThePublishedPlainPost) {
  auto headers = sign(example(), {{"host", std::string("example.amazonaws.com")}});
  EXPECT_EQ(authorization(headers),
            "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
            "SignedHeaders=host;x-amz-date, "
            "Signature=5da7c1a2acd57cee7505fc6676e4e544621c30862966e37dddb68e92efbe5d6b");
  EXPECT_EQ(headers[1].wire_value(), "20150830T123600Z");
}

TEST(SignedHeaders, NamesAreSignedLowerCasedAndReturnedAsWritten) {
  auto mixed = sign(example(), {{"Host", std::string("example.amazonaws.com")},
                                {"Content-Type", std::string("  application/json ")}});
  auto lower = sign(example(), {{"host", std::string("example.amazonaws.com")},
                                {"content-type", std::string("application/json")}});
  EXPECT_EQ(names(mixed), (std::vector<std::string>{"Host", "Content-Type", "x-amz-date", "authorization"}));
  EXPECT_EQ(mixed[1].wire_value(), "  application/json ");
  EXPECT_EQ(authorization(mixed), authorization(lower));
  EXPECT_NE(authorization(mixed).find("SignedHeaders=content-type;host;x-amz-date,"), std::string::npos)
      << authorization(mixed);
}

TEST(SignedHeaders, TheSessionTokenIsSignedAndSentSecret) {
  auto plain = sign(example(), {{"host", std::string("h")}});
  auto with_token = sign(example("tok"), {{"host", std::string("h")}});
  EXPECT_EQ(names(plain), (std::vector<std::string>{"host", "x-amz-date", "authorization"}));
  EXPECT_EQ(names(with_token), (std::vector<std::string>{"host", "x-amz-date", "x-amz-security-token", "authorization"}));
  EXPECT_TRUE(with_token[2].secret());
  EXPECT_EQ(with_token[2].wire_value(), "tok");
  EXPECT_NE(authorization(with_token).find("SignedHeaders=host;x-amz-date;x-amz-security-token,"), std::string::npos);
  EXPECT_NE(authorization(plain), authorization(with_token));
}

TEST(SignedHeaders, TheBodyIsSigned) {
  auto empty = sign(example(), {{"host", std::string("h")}}, "");
  auto body = sign(example(), {{"host", std::string("h")}}, "{}");
  EXPECT_NE(authorization(empty), authorization(body));
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Hmac, Rfc4231SecondCase) {
  auto digest = hmac("Jefe", "what do ya want for nothing?");
  std::string hex;
  for (unsigned char byte : digest) hex += fmt::format("{:02x}", byte);
  EXPECT_EQ(hex, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(UriEncodeSegment, Cases) {
  const struct {
    std::string_view text;
    std::string_view encoded;
  } cases[] = {
      {" ", "%20"},
      {"/", "%2F"},
      {"~", "~"},
      {"", ""},
      {":", "%3A"},
      {"\xc3\xa9", "%C3%A9"},
      {"anthropic.claude-3-haiku-20240307-v1:0", "anthropic.claude-3-haiku-20240307-v1%3A0"},
      {"Az09-._~+", "Az09-._~%2B"},
  };
  for (const auto& c : cases) EXPECT_EQ(uri_encode_segment(c.text), c.encoded) << c.text;
}

TEST(AwsCredentials, FromTheEnvironment) {
  inference_tests::IsolatedSecretLookup lookup;
  const struct {
    std::string_view name;
    const char* access;
    const char* secret;
    const char* token;
    bool found;
    std::optional<std::string> session_token;
  } cases[] = {
      {"all three", "AKID", "shh", "tok", true, "tok"},
      {"an empty session token is none", "AKID", "shh", "", true, std::nullopt},
      {"no session token", "AKID", "shh", nullptr, true, std::nullopt},
      {"the secret missing", "AKID", nullptr, "tok", false, std::nullopt},
      {"the secret empty", "AKID", "", nullptr, false, std::nullopt},
      {"the key id missing", nullptr, "shh", nullptr, false, std::nullopt},
  };
  for (const auto& c : cases) {
    if (!c.found && !kCheckingBuild) continue;  // the system store might hold anything
    ScopedEnv access{"AWS_ACCESS_KEY_ID", c.access};
    ScopedEnv secret{"AWS_SECRET_ACCESS_KEY", c.secret};
    ScopedEnv token{"AWS_SESSION_TOKEN", c.token};
    auto credentials = halyn_inference::remote::aws_credentials_from_env();
    ASSERT_EQ(credentials.has_value(), c.found) << c.name;
    if (!credentials) continue;
    EXPECT_EQ(credentials->access_key_id, "AKID") << c.name;
    EXPECT_EQ(credentials->secret_access_key.reveal(), "shh") << c.name;
    std::optional<std::string> token_text;
    if (credentials->session_token) token_text = credentials->session_token->reveal();
    EXPECT_EQ(token_text, c.session_token) << c.name;
  }
}

}  // namespace aws_sigv4_test
