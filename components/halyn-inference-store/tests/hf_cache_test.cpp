// Where the hub cache lies and what the download client is configured with,
// for each way the environment can name them. A scratch directory stands in
// for the user's home.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "halyn/inference/hf_cache/hf_cache.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace hf_cache_test {

namespace fs = std::filesystem;
namespace hf_cache = halyn_inference::hf_cache;
using halyn_testing::ScopedEnv;
using halyn_testing::ScratchDir;

// Every variable the cache reads cleared, then the given ones set.
using Vars = std::map<std::string, std::string>;

class CacheEnv {
 public:
  explicit CacheEnv(const std::map<std::string, std::string>& set) {
    for (const char* name : {"HF_HUB_CACHE", "HUGGINGFACE_HUB_CACHE", "HF_HOME", "XDG_CACHE_HOME", "HOME", "HF_TOKEN",
                             "HF_TOKEN_PATH", "HF_ENDPOINT"}) {
      const auto value = set.find(name);
      scopes_.push_back(std::make_unique<ScopedEnv>(
          name, value == set.end() ? std::nullopt : std::optional<std::string>(value->second)));
    }
  }

 private:
  std::vector<std::unique_ptr<ScopedEnv>> scopes_;
};

fs::path cwd() { return fs::current_path(); }

TEST(HubCache, HubDir) {
  ScratchDir home;
  const std::string h = home.path().string();
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    fs::path expected;
  };
  const Case cases[] = {
      {"tilde in HF_HUB_CACHE", {{"HOME", h}, {"HF_HUB_CACHE", "~/models"}}, home.path() / "models"},
      {"empty HF_HUB_CACHE falls to the older name",
       {{"HOME", h}, {"HF_HUB_CACHE", ""}, {"HUGGINGFACE_HUB_CACHE", "/x/legacy"}},
       "/x/legacy"},
      {"relative HF_HUB_CACHE", {{"HOME", h}, {"HF_HUB_CACHE", "relative/dir"}}, cwd() / "relative/dir"},
      {"HF_HOME only", {{"HF_HOME", "/data/hf"}}, "/data/hf/hub"},
      {"HF_HOME wins over XDG_CACHE_HOME", {{"HF_HOME", "/data/hf"}, {"XDG_CACHE_HOME", "/x"}}, "/data/hf/hub"},
      {"XDG_CACHE_HOME only", {{"XDG_CACHE_HOME", "/x"}}, "/x/huggingface/hub"},
      {"nothing set", {{"HOME", h}}, home.path() / ".cache/huggingface/hub"},
      {"relative HOME", {{"HOME", "rel/home"}}, cwd() / ".cache/huggingface/hub"},
      {"variables in the value", {{"HOME", h}, {"HF_HUB_CACHE", "$HOME/${HOME}x"}}, fs::path(h + "/" + h + "x")},
  };
  for (const Case& c : cases) {
    CacheEnv env(c.env);
    EXPECT_EQ(hf_cache::hub_dir(), c.expected) << c.what;
    EXPECT_EQ(hf_cache::repo_dir("org/name"), c.expected / "models--org--name") << c.what;
  }
}

TEST(HubCache, HomeDir) {
  ScratchDir home;
  {
    CacheEnv env(Vars{{"HOME", home.path().string()}});
    EXPECT_EQ(hf_cache::home_dir(), home.path());
  }
  {
    CacheEnv env(Vars{{"HOME", "rel/home"}});
    EXPECT_EQ(hf_cache::home_dir(), std::nullopt);  // no second try with the system's answer
    EXPECT_EQ(hf_cache::expand("~/a", hf_cache::home_dir()), "~/a");
  }
}

TEST(HubCache, Expand) {
  const fs::path home = "/Users/a";
  ScopedEnv set{"HF_CACHE_TEST_SET", "value"};
  ScopedEnv dollar{"HF_CACHE_TEST_DOLLAR", "$HF_CACHE_TEST_SET"};
  ScopedEnv empty{"HF_CACHE_TEST_EMPTY", ""};
  ScopedEnv unset{"HF_CACHE_TEST_UNSET", nullptr};
  struct Case {
    const char* text;
    std::optional<fs::path> home;
    fs::path expected;
  };
  const Case cases[] = {
      {"", home, ""},
      {"$HF_CACHE_TEST_SET/x", home, "value/x"},
      {"${HF_CACHE_TEST_SET}x", home, "valuex"},
      {"$HF_CACHE_TEST_SET$HF_CACHE_TEST_SET", home, "valuevalue"},
      {"${HF_CACHE_TEST_UNSET}/a", home, "${HF_CACHE_TEST_UNSET}/a"},
      {"$HF_CACHE_TEST_UNSET/a", home, "$HF_CACHE_TEST_UNSET/a"},
      {"$HF_CACHE_TEST_EMPTY/a", home, "$HF_CACHE_TEST_EMPTY/a"},
      {"a$", home, "a$"},
      {"${}", home, "${}"},
      {"$-x", home, "$-x"},
      {"${x", home, "${x"},
      {"${x$HF_CACHE_TEST_SET", home, "${xvalue"},
      {"$HF_CACHE_TEST_DOLLAR", home, "$HF_CACHE_TEST_SET"},
      {"~", home, "/Users/a"},
      {"~/", home, "/Users/a"},
      {"~/a", home, "/Users/a/a"},
      {"~//a", home, "/Users/a/a"},
      {"~/\\a", home, "/Users/a/a"},
      {"~user/x", home, "~user/x"},
      {"~\\x", home, "~\\x"},
      {"~/a", std::nullopt, "~/a"},
      {"a/~", home, "a/~"},
  };
  for (const Case& c : cases) EXPECT_EQ(hf_cache::expand(c.text, c.home), c.expected) << c.text;
}

TEST(HubCache, AbsoluteAndRepoDir) {
  EXPECT_EQ(hf_cache::absolute(""), "");
  EXPECT_EQ(hf_cache::absolute("/a/../b"), "/a/../b");
  EXPECT_EQ(hf_cache::absolute("x/./y/../z"), cwd() / "x/z");
  EXPECT_EQ(hf_cache::repo_dir_in("/h", "org/name"), "/h/models--org--name");
  EXPECT_EQ(hf_cache::repo_dir_in("/h", "a/b/c"), "/h/models--a--b--c");
  EXPECT_EQ(hf_cache::repo_dir_in("/h", "a--b"), "/h/models--a--b");
}

TEST(HubCache, ApplyToSetsOnlyTheCache) {
  CacheEnv env(Vars{{"HF_HUB_CACHE", "/c/hub"}});
  halyn_core::EnvironmentChanges changes;
  changes.set = {{"A", "1"}, {"HF_HUB_CACHE", "/elsewhere"}};
  changes.remove = {"B"};
  hf_cache::apply_to(changes);
  EXPECT_EQ(changes.set, (std::map<std::string, std::string>{{"A", "1"}, {"HF_HUB_CACHE", "/c/hub"}}));
  EXPECT_EQ(changes.remove, std::vector<std::string>{"B"});
  EXPECT_FALSE(changes.start_empty);
}

TEST(HubCache, ClientConfig) {
  ScratchDir home;
  const std::string h = home.path().string();
  const fs::path hf_home = home.path() / "hf";
  fs::create_directories(hf_home);
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::optional<std::string> token_file;  // written to hf_home/"token"
    std::optional<std::string> token;
    std::optional<std::string> endpoint;
  };
  const Case cases[] = {
      {"HF_TOKEN verbatim", {{"HF_TOKEN", "  tok en  "}}, "file", "  tok en  ", std::nullopt},
      {"token file trimmed", {}, "tok\n", "tok", std::nullopt},
      {"token file blank", {}, " \n\t", std::nullopt, std::nullopt},
      {"no token file", {}, std::nullopt, std::nullopt, std::nullopt},
      {"empty HF_TOKEN reads the file", {{"HF_TOKEN", ""}}, "from-file", "from-file", std::nullopt},
      {"HF_TOKEN_PATH with a tilde", {{"HF_TOKEN_PATH", "~/elsewhere"}}, "unused", "other", std::nullopt},
      {"endpoint", {{"HF_ENDPOINT", "http://127.0.0.1:9"}}, std::nullopt, std::nullopt, "http://127.0.0.1:9"},
      {"empty endpoint keeps the default", {{"HF_ENDPOINT", ""}}, std::nullopt, std::nullopt, std::nullopt},
  };
  std::ofstream(home.path() / "elsewhere") << "other\n";
  for (const Case& c : cases) {
    auto env_values = c.env;
    env_values["HOME"] = h;
    env_values["HF_HOME"] = hf_home.string();
    CacheEnv env(env_values);
    fs::remove(hf_home / "token");
    if (c.token_file) std::ofstream(hf_home / "token") << *c.token_file;
    const auto config = hf_cache::api();
    EXPECT_EQ(config.cache_dir, hf_home / "hub") << c.what;
    EXPECT_EQ(config.token ? std::optional(config.token->reveal()) : std::nullopt, c.token) << c.what;
    EXPECT_EQ(config.endpoint, c.endpoint) << c.what;
  }
}

}  // namespace hf_cache_test
