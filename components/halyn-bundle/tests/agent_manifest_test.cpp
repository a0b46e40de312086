#include "halyn/bundle/agent_manifest.hpp"

#include <gtest/gtest.h>

#include <string>

#include "halyn/core/json_codec.hpp"
#include "manifest_fixtures.hpp"

namespace agent_manifest_test {

using halyn_bundle::AgentManifest;
using halyn_bundle::BundleErrc;
using halyn_bundle::ExternalProcessTransport;
using halyn_bundle::PureData;
using halyn_bundle_testing::kFullManifest;

AgentManifest read_toml(const std::string& text) {
  auto manifest = AgentManifest::from_toml_str(text);
  EXPECT_TRUE(manifest) << text << "\n" << manifest.error().message;
  return manifest ? *manifest : AgentManifest{};
}

std::string write_toml(const AgentManifest& manifest) {
  auto text = AgentManifest::to_toml_string(manifest);
  EXPECT_TRUE(text) << text.error().message;
  return text ? *text : std::string();
}

TEST(ManifestToml, FullManifestWritesBackInItsOwnLayout) {
  const AgentManifest manifest = read_toml(kFullManifest);
  EXPECT_EQ(write_toml(manifest), kFullManifest);
  EXPECT_EQ(read_toml(write_toml(manifest)), manifest);
}

TEST(ManifestToml, DefaultsAreWrittenOutAndOmittedValuesLeftOut) {
  const struct {
    const char* input;
    const char* written;
  } cases[] = {
      {"agent = { id = \"a\", name = \"A\" }\ntransport.kind = \"pure_data\"\n",
       "[agent]\nid = \"a\"\nname = \"A\"\n\n[transport]\nkind = \"pure_data\"\n"},
      {"[transport]\ncommand = \"/bin/x\"\nkind = \"pure_data\"\n[agent]\nid = \"a\"\nname = \"A\"\n",
       "[agent]\nid = \"a\"\nname = \"A\"\n\n[transport]\nkind = \"pure_data\"\n"},
      {"[agent]\nid = \"a\"\nname = \"A\"\n[transport]\nkind = \"external_process\"\n",
       "[agent]\nid = \"a\"\nname = \"A\"\n\n[transport]\nkind = \"external_process\"\nargs = []\n"
       "restart = \"on_failure\"\nmax_restarts = 10\nbackoff_secs = 5\nauto_start = false\ntoken = \"\"\n\n"
       "[transport.env]\n"},
      {"[agent]\nid = \"a\"\nname = \"A\"\n[publisher]\n[runtime]\n[lifecycle]\n[capabilities]\n"
       "[transport]\nkind = \"pure_data\"\n",
       "[agent]\nid = \"a\"\nname = \"A\"\n\n[publisher]\n\n[runtime]\nbundle_format_version = 1\n\n"
       "[lifecycle]\nstateful = false\n\n[transport]\nkind = \"pure_data\"\n\n[capabilities]\n"},
      {"[agent]\nid = \"a\"\nname = \"A\"\nextra = 1\nunknown = 2\n[transport]\nkind = \"external_process\"\n"
       "args = [\"one\"]\ncapabilities = []\nother = \"x\"\n[transport.env]\nZ = \"1\"\nA = \"2\"\n"
       "[capabilities]\nrequired = {}\nmore = 1\n",
       "[agent]\nid = \"a\"\nname = \"A\"\n\n[transport]\nkind = \"external_process\"\nargs = [\"one\"]\n"
       "restart = \"on_failure\"\nmax_restarts = 10\nbackoff_secs = 5\nauto_start = false\ntoken = \"\"\n\n"
       "[transport.env]\nA = \"2\"\nZ = \"1\"\n\n[capabilities.required]\n"},
  };
  for (const auto& c : cases) {
    const AgentManifest manifest = read_toml(c.input);
    EXPECT_EQ(write_toml(manifest), c.written) << c.input;
  }
}

TEST(ManifestToml, ABareExternalProcessTakesTheTransportDefaults) {
  const AgentManifest manifest =
      read_toml("[agent]\nid = \"a\"\nname = \"A\"\n[transport]\nkind = \"external_process\"\n");
  const auto* process = std::get_if<ExternalProcessTransport>(&manifest.transport);
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(*process, ExternalProcessTransport{});
  EXPECT_EQ(process->restart, halyn_bundle::RestartPolicy::on_failure);
  EXPECT_EQ(process->max_restarts, 10U);
  EXPECT_EQ(process->backoff_secs, 5U);
}

TEST(ManifestToml, OneFaultRejectsTheWholeDocumentAndSaysWhere) {
  const std::string head = "[agent]\nid = \"a\"\nname = \"A\"\n";
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {head + "[transport]\nkind = \"PureData\"\n",
       "manifest is not valid TOML: unknown variant `PureData`, expected `pure_data` or `external_process` at line 5 "
       "column 8"},
      {head + "[transport]\ncommand = \"/x\"\nkind = \"External_Process\"\n",
       "manifest is not valid TOML: unknown variant `External_Process`, expected `pure_data` or `external_process` "
       "at line 6 column 8"},
      {head + "[transport]\nkind = \"external_process\"\nrestart = \"On_Failure\"\n",
       "manifest is not valid TOML: unknown variant `On_Failure`, expected one of `never`, `on_failure`, `always` "
       "at line 6 column 11"},
      {head + "[transport]\nkind = \"external_process\"\nmax_restarts = -1\n",
       "manifest is not valid TOML: invalid value: integer `-1`, expected u32 at line 6 column 16"},
      {head + "[transport]\nkind = \"external_process\"\nmax_restarts = 4294967296\n",
       "manifest is not valid TOML: invalid value: integer `4294967296`, expected u32 at line 6 column 16"},
      {head + "[runtime]\nbundle_format_version = 4294967296\n[transport]\nkind = \"pure_data\"\n",
       "manifest is not valid TOML: invalid value: integer `4294967296`, expected u32 at line 5 column 25"},
      {head + "[transport]\nkind = \"external_process\"\n[transport.work_context]\napi_base = \"https://a\"\n"
              "account_id = \"b\"\nextra = 1\n",
       "manifest is not valid TOML: unknown field `extra`, expected one of `api_base`, `account_id`, "
       "`organization_id` at line 6 column 12"},
      {head + "[transport]\nkind = \"external_process\"\n[transport.work_context]\napi_base = \"https://a\"\n",
       "manifest is not valid TOML: missing field `account_id` at line 6 column 12"},
      {head + "[transport]\nargs = []\n", "manifest is not valid TOML: missing field `kind` at line 4 column 2"},
      {head, "manifest is not valid TOML: missing field `transport` at line 1 column 1"},
      {"[agent]\nid = \"a\"\n[transport]\nkind = \"pure_data\"\n",
       "manifest is not valid TOML: missing field `name` at line 1 column 2"},
      {head + "[transport]\nkind = \"external_process\"\nargs = \"x\"\n",
       "manifest is not valid TOML: invalid type: string \"x\", expected a sequence at line 6 column 8"},
      {head + "name = \"B\"\n[transport]\nkind = \"pure_data\"\n",
       "manifest is not valid TOML: Error while parsing key-value pair: cannot redefine existing string 'name' at "
       "line 4 column 8"},
  };
  for (const auto& c : cases) {
    const auto manifest = AgentManifest::from_toml_str(c.text);
    ASSERT_FALSE(manifest) << c.text;
    EXPECT_EQ(manifest.error().kind, BundleErrc::toml);
    EXPECT_EQ(manifest.error().message, c.message);
  }
}

TEST(ManifestToml, ArraysOfTwoOrMoreElementsTakeALineEach) {
  const AgentManifest manifest = read_toml(
      "[agent]\nid = \"a\"\nname = \"A\"\n[transport]\nkind = \"external_process\"\nargs = [\"x\", \"y\"]\n");
  const std::string text = write_toml(manifest);
  EXPECT_NE(text.find("args = [\n    \"x\",\n    \"y\",\n]\n"), std::string::npos) << text;
}

TEST(ManifestJson, ReadsTheSameRecordsAsToml) {
  const AgentManifest from_toml = read_toml(kFullManifest);
  const auto from_json = halyn_core::json::read<AgentManifest>(halyn_core::json::write(from_toml));
  ASSERT_TRUE(from_json) << from_json.error().message;
  EXPECT_EQ(*from_json, from_toml);

  const struct {
    const char* text;
    bool reads;
  } cases[] = {
      {R"({"agent":{"id":"a","name":"A"},"publisher":null,"transport":{"kind":"pure_data"}})", true},
      {R"({"agent":{"id":"a","name":"A"},"transport":{"args":null,"kind":"external_process"}})", false},
      {R"({"agent":{"id":"a","name":"A"},"transport":{"kind":"external_process","cwd":null}})", true},
      {R"({"agent":{"id":"a","name":"A"},"transport":{"kind":"pure_data","kind":"pure_data"}})", false},
      {R"({"agent":{"id":"a","name":"A"},"transport":{}})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(halyn_core::json::read<AgentManifest>(c.text).has_value(), c.reads) << c.text;
}

TEST(ManifestToml, ValuesWithoutATomlFormFailTheWrite) {
  auto manifest = halyn_core::json::read<AgentManifest>(
      R"({"agent":{"id":"a","name":"A"},"transport":{"kind":"external_process","backoff_secs":18446744073709551615}})");
  ASSERT_TRUE(manifest) << manifest.error().message;
  const auto too_large = AgentManifest::to_toml_string(*manifest);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().kind, BundleErrc::toml);
  EXPECT_EQ(too_large.error().message,
            "manifest is not valid TOML: integer 18446744073709551615 at 'transport.backoff_secs' has no TOML form");

  std::get<ExternalProcessTransport>(manifest->transport).backoff_secs = 9223372036854775807ULL;
  EXPECT_TRUE(AgentManifest::to_toml_string(*manifest));
  std::get<ExternalProcessTransport>(manifest->transport).cwd = std::string("/opt/\xff");
  const auto not_utf8 = AgentManifest::to_toml_string(*manifest);
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().kind, BundleErrc::toml);
}

}  // namespace agent_manifest_test
