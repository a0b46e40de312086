#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "halyn/home/home.hpp"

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
class Environment {
 public:
  Environment(Value halyn_home, Value home, Value user_profile) {
    set("HALYN_HOME", halyn_home);
    set("HOME", home);
    set("USERPROFILE", user_profile);
  }
  ~Environment() {
    for (auto& [name, value] : saved_) put(name, value);
  }

 private:
  void set(const char* name, const Value& value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? Value(old) : std::nullopt);
    put(name, value);
  }
  static void put(const std::string& name, const Value& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, Value>> saved_;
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
