#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "halyn/home/home.hpp"
#include "halyn/testing/scoped_env.hpp"

namespace halyn_home {
namespace {

using Path = std::optional<std::filesystem::path>;
using Value = std::optional<std::string>;

std::optional<std::string_view> view(const Value& value) {
  if (!value) return std::nullopt;
  return std::string_view(*value);
}

TEST(Resolve, ExplicitRootWinsUnlessBlankAndIsNeverTrimmed) {
  struct Case {
    Value halyn_home;
    Value home;
    Path expected;
  };
  const Case cases[] = {
      {"/srv/halyn", "/home/u", "/srv/halyn"},
      {"/srv/halyn ", "/home/u", "/srv/halyn "},
      {" relative", std::nullopt, " relative"},
      {"", "/home/u", "/home/u/.halyn"},
      {" \t\n", "/home/u", "/home/u/.halyn"},
      {"\u3000\u00a0\u2028", "/home/u", "/home/u/.halyn"},  // Unicode white space is blank too
      {"\xff", "/home/u", "\xff"},                         // not UTF-8: used as it is
      {" \xc0\xa0 ", "/home/u", " \xc0\xa0 "},             // an overlong space is not a space
      {"   ", std::nullopt, std::nullopt},
      {std::nullopt, "/home/u/", "/home/u/.halyn"},
      {std::nullopt, "", ".halyn"},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve(view(c.halyn_home), view(c.home)), c.expected)
        << "HALYN_HOME=" << c.halyn_home.value_or("<unset>") << " HOME=" << c.home.value_or("<unset>");
  }
}

// Sets or unsets the variables of one case and puts the old values back.
struct Environment {
  Environment(Value halyn_home, Value home, Value user_profile)
      : halyn_home_("HALYN_HOME", std::move(halyn_home)),
        home_("HOME", std::move(home)),
        user_profile_("USERPROFILE", std::move(user_profile)) {}
  halyn_testing::ScopedEnv halyn_home_, home_, user_profile_;
};

TEST(StateRoot, ReadsTheEnvironmentAtEachCall) {
  struct Case {
    Value halyn_home;
    Value home;
    Value user_profile;
    Path root;
    std::filesystem::path root_or_relative;
    Path override_root;
  };
  const Case cases[] = {
      {"/srv/halyn", "/home/u", "/profile", "/srv/halyn", "/srv/halyn", "/srv/halyn"},
      {"  ", "/home/u", "/profile", "/home/u/.halyn", "/home/u/.halyn", std::nullopt},
      {std::nullopt, std::nullopt, "/profile", "/profile/.halyn", "/profile/.halyn", std::nullopt},
      {std::nullopt, "", "/profile", ".halyn", ".halyn", std::nullopt},  // an empty HOME still wins
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, ".halyn", std::nullopt},
  };
  for (const auto& c : cases) {
    Environment environment(c.halyn_home, c.home, c.user_profile);
    EXPECT_EQ(root(), c.root);
    EXPECT_EQ(root_or_relative(), c.root_or_relative);
    EXPECT_EQ(override_root(), c.override_root);
  }
}

TEST(StateRoot, ComputingItCreatesNothing) {
  auto missing = std::filesystem::temp_directory_path() / "halyn-home-test-never-created";
  Environment environment(missing.string(), std::nullopt, std::nullopt);
  EXPECT_EQ(root(), missing);
  EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
}  // namespace halyn_home
