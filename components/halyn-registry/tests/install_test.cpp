#include "halyn/registry/install.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace install_test {

using halyn_bundle::AgentManifest;
using halyn_bundle::CapabilityDeclarations;
using halyn_bundle::CapabilityMap;
using halyn_registry::install::HostCapabilities;
using halyn_registry::install::install_check;

AgentManifest manifest(std::optional<std::string> minimum) {
  AgentManifest out;
  out.agent.id = "a";
  out.agent.name = "A";
  if (minimum) out.runtime = halyn_bundle::RuntimeRequirements{.halyn_min_version = std::move(minimum)};
  return out;
}

// The text of the failure, or empty when the check passes.
std::string outcome(const AgentManifest& m, const HostCapabilities& host) {
  const auto report = install_check(m, host);
  return report ? "" : report.error().message;
}

TEST(InstallCheck, MinimumVersionIsARequirementOnTheHostVersion) {
  const std::string nightly = "0.57.1-nightly.20261009";
  const struct {
    std::optional<std::string> minimum;
    std::string host;
    std::string fault;  // empty: passes
  } cases[] = {
      {std::nullopt, "nightly", ""},
      {std::nullopt, nightly, ""},
      {"0.5.0", "0.57.1", ""},
      {" 0.5.0 ", "0.57.1", ""},
      {"0.5.0", "0.4.9", "agent `a` requires halyn `0.5.0` but host runtime is `0.4.9`"},
      {"0.5.0", nightly, "agent `a` requires halyn `0.5.0` but host runtime is `" + nightly + "`"},
      {"0.57.1-nightly.1", nightly, ""},
      {">=0.57.1-alpha", nightly, ""},
      {">=0.57.1-alpha", "0.57.1", ""},
      {"0.57.1-nightly.20261010", nightly,
       "agent `a` requires halyn `0.57.1-nightly.20261010` but host runtime is `" + nightly + "`"},
      {"*", nightly, "agent `a` requires halyn `*` but host runtime is `" + nightly + "`"},
      {"*", "0.1.0", ""},
      {">=0.50, <1.0", "0.57.1", ""},
      {">=0.50, <1.0", "1.0.0", "agent `a` requires halyn `>=0.50, <1.0` but host runtime is `1.0.0`"},
      {" >=0.50, <1.0 ", "0.57.1", ""},
      {"^0.57", "0.57.9", ""},
      {"^0.57", "0.58.0", "agent `a` requires halyn `^0.57` but host runtime is `0.58.0`"},
      {"^1.2.3", "1.9.0", ""},
      {"^0.0.3", "0.0.4", "agent `a` requires halyn `^0.0.3` but host runtime is `0.0.4`"},
      {"~1.2.3", "1.2.9", ""},
      {"~1.2.3", "1.3.0", "agent `a` requires halyn `~1.2.3` but host runtime is `1.3.0`"},
      {"~1", "1.9.0", ""},
      {"0.57.*", "0.57.4", ""},
      {"0.57.*", "0.58.0", "agent `a` requires halyn `0.57.*` but host runtime is `0.58.0`"},
      {"=0.57", "0.57.3", ""},
      {"<=0.57", "0.57.9", ""},
      {">0.57", "0.57.9", "agent `a` requires halyn `>0.57` but host runtime is `0.57.9`"},
      {"0.5.0", "0.5.0+build.7", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(manifest(c.minimum), HostCapabilities::daemon_default(c.host)), c.fault)
        << c.minimum.value_or("(none)") << " on " << c.host;
  }
}

TEST(InstallCheck, TextsThatDoNotParseNameTheirOwner) {
  const struct {
    std::string minimum;
    std::string host;
    std::string prefix;
  } cases[] = {
      {"not-a-version", "0.57.1", "agent `a` has invalid halyn_min_version `not-a-version`: "},
      {">=1.2.3.4", "0.57.1", "agent `a` has invalid halyn_min_version `>=1.2.3.4`: "},
      {"01.2", "0.57.1", "agent `a` has invalid halyn_min_version `01.2`: "},
      {"0.5.0", "nightly", "host halyn_version `nightly` is not valid semver: "},
      {"0.5.0", "0.57", "host halyn_version `0.57` is not valid semver: "},
  };
  for (const auto& c : cases) {
    const std::string text = outcome(manifest(c.minimum), HostCapabilities::daemon_default(c.host));
    EXPECT_TRUE(text.starts_with(c.prefix) && text.size() > c.prefix.size()) << c.minimum << ": " << text;
  }
}

TEST(InstallCheck, RequiredCapabilitiesMustAllBeProvidedInGroupOrder) {
  const struct {
    CapabilityMap required;
    std::string fault;
  } cases[] = {
      {{{"inference", {"text-generation"}}, {"storage", {"temporary"}}}, ""},
      {{{"inference", {"vision"}}}, "agent `a` requires `inference.vision` but host does not provide it"},
      {{{"b", {"x"}}, {"a", {"y"}}}, "agent `a` requires `a.y` but host does not provide it"},
      {{{"Inference", {"embedding"}}}, "agent `a` requires `Inference.embedding` but host does not provide it"},
      {{{"empty", {}}}, ""},
  };
  for (const auto& c : cases) {
    AgentManifest m = manifest(std::nullopt);
    m.capabilities = CapabilityDeclarations{.required = c.required};
    m.capabilities->denied = CapabilityMap{{"inference", {"embedding"}}};
    EXPECT_EQ(outcome(m, HostCapabilities::daemon_default("0.1.0")), c.fault);
  }
}

TEST(InstallCheck, MissingOptionalCapabilitiesAreReportedInOrder) {
  AgentManifest m = manifest(std::nullopt);
  m.capabilities = CapabilityDeclarations{
      .optional = CapabilityMap{{"storage", {"blob"}}, {"inference", {"vision", "embedding", "vision"}}}};
  const auto report = install_check(m, HostCapabilities::daemon_default("0.1.0"));
  ASSERT_TRUE(report);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"inference", "vision"}, {"inference", "vision"}, {"storage", "blob"}};
  EXPECT_EQ(report->missing_optional, expected);
}

}  // namespace install_test
