#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "agent_basics_fixture.hpp"
#include "halyn/core/fault_injection_file_system.hpp"
#include "halyn/core/text.hpp"

namespace halyn_engine::agent_basics {
namespace {

namespace fs = std::filesystem;
using substrate::CommandOutput;
using substrate::PathState;
using substrate::PtySize;
using substrate::SubstrateAnswer;

// A substrate that is not local: its commands run in real `sh` inside one
// directory, and it has nothing else.
class ShellSubstrate final : public substrate::Substrate {
 public:
  explicit ShellSubstrate(fs::path directory) : directory_(std::move(directory)) {}

  std::string name() const override { return "shell"; }
  SubstrateAnswer<CommandOutput> run_command(std::string command, std::optional<double> timeout) override {
    commands.push_back(command);
    return local_.run_command("cd " + halyn_core::shell_quoted(directory_.string()) + " && " + command, timeout);
  }
  SubstrateAnswer<std::string> read_text(std::string) override { return refuse<std::string>(); }
  SubstrateAnswer<void> write_text(std::string, std::string) override { return refuse<void>(); }
  SubstrateAnswer<PathState> path_state(std::string) override { return refuse<PathState>(); }
  SubstrateAnswer<std::string> read_bytes(std::string, std::optional<std::uint64_t>,
                                          std::optional<std::uint64_t>) override {
    return refuse<std::string>();
  }
  SubstrateAnswer<void> write_bytes(std::string, std::string) override { return refuse<void>(); }
  SubstrateAnswer<substrate::TextForChange> read_text_for_change(std::string) override {
    return refuse<substrate::TextForChange>();
  }
  SubstrateAnswer<void> write_text_if_unchanged(std::string, std::string,
                                                std::optional<substrate::FileIdentity>) override {
    return refuse<void>();
  }
  bool is_local() const override { return false; }
  std::string display_path(std::string_view path) const override { return std::string(path); }
  SubstrateAnswer<std::string> pty_start(std::string, PtySize) override { return refuse<std::string>(); }
  SubstrateAnswer<void> pty_input(std::string, std::string) override { return refuse<void>(); }
  SubstrateAnswer<std::string> pty_read(std::string) override { return refuse<std::string>(); }
  SubstrateAnswer<void> pty_resize(std::string, PtySize) override { return refuse<void>(); }
  SubstrateAnswer<void> pty_kill(std::string) override { return refuse<void>(); }

  std::vector<std::string> commands;

 private:
  template <class T>
  SubstrateAnswer<T> refuse() {
    co_return halyn_core::fail(substrate::SubstrateErrc::pty_unsupported);
  }

  fs::path directory_;
  substrate::LocalSubstrate local_;
};

class SearchTest : public AgentBasicsTest {
 protected:
  void SetUp() override {
    put_file(scratch / "tree/src/main.rs", "fn main() {}\n// TODO main\n");
    put_file(scratch / "tree/src/deep/inner.rs", "// TODO inner\r\n");
    put_file(scratch / "tree/top.rs", "// TODO top\n");
    put_file(scratch / "tree/[x].rs", "");
    put_file(scratch / "tree/.hidden/secret.rs", "// TODO hidden\n");
    put_file(scratch / "tree/node_modules/pkg/index.js", "// TODO module\n");
    put_file(scratch / "tree/target/out.rs", "// TODO target\n");
    put_file(scratch / "tree/__pycache__/m.py", "# TODO cache\n");
    put_file(scratch / "tree/notes.markdown", "TODO markdown\n");
    put_file(scratch / "tree/log.txt", std::string(600 * 1024, 'x') + "\nTODO log\n");
    put_file(scratch / "tree/it's/dir/q.txt", "TODO quote\n-v as text\n");
    put_file(scratch / "tree/-delete/keep.txt", "TODO dash\n");
    fs::create_directory_symlink(scratch / "tree/src", scratch / "tree/src-link");
  }

  std::shared_ptr<ShellSubstrate> shell = std::make_shared<ShellSubstrate>(scratch / "tree");

  ToolResult<Json> through_shell(const std::string& tool, Json parameters) {
    return halyn_core::block_on(execute_inner(shell, tool, std::move(parameters), session));
  }
  std::string tree(const std::string& rest = "") const { return at("tree") + rest; }
};

std::set<std::string> strings_of(const Json& list) {
  std::set<std::string> out;
  for (const Json& item : list) out.insert(item.is_string() ? item.get<std::string>() : item["path"].get<std::string>());
  return out;
}

TEST_F(SearchTest, ListDirKeepsTheDotAndLeavesSkippedNamesOut) {
  auto listed = call("list_dir", {{"path", tree("/.")}});
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ((*listed)["path"], tree("/."));
  std::map<std::string, Json> by_name;
  for (const Json& entry : (*listed)["entries"]) by_name[entry["name"].get<std::string>()] = entry;
  std::vector<std::string> names;
  for (const auto& [name, entry] : by_name) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"-delete", "[x].rs", "it's", "log.txt", "notes.markdown", "src",
                                             "src-link", "top.rs"}));
  EXPECT_EQ(by_name["src"], Json({{"is_dir", true}, {"name", "src"}, {"path", tree("/./src")}, {"size_bytes", nullptr}}));
  EXPECT_EQ(by_name["src-link"]["is_dir"], false);
  EXPECT_EQ(by_name["src-link"]["size_bytes"], nullptr);
  EXPECT_EQ(by_name["top.rs"]["size_bytes"], 12);
}

TEST_F(SearchTest, ListDirDefaultsToTheWorkingDirectory) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto child = [&] {
      fs::current_path(scratch / "tree/src");
      auto listed = call("list_dir", Json::object());
      bool ok = listed && (*listed)["path"] == tree("/src/.") && (*listed)["entries"].size() == 2;
      std::_Exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST_F(SearchTest, MissingDirectoryFailsLocallyAndIsEmptyThroughACommand) {
  EXPECT_EQ(failure("list_dir", {{"path", tree("/none")}}),
            "failed to read dir '" + tree("/none") + "': No such file or directory (os error 2)");
  auto listed = through_shell("list_dir", {{"path", "none"}});
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, Json({{"entries", Json::array()}, {"path", "none"}}));
}

TEST_F(SearchTest, FindFilesMatchesNamesOrPathsBelowTheRoot) {
  struct Case {
    std::string pattern;
    std::set<std::string> local;
  };
  const Case cases[] = {
      {"*.rs", {"/src/main.rs", "/src/deep/inner.rs", "/top.rs", "/[x].rs"}},
      {"src/*.rs", {"/src/main.rs"}},
      {"**/*.rs", {"/src/main.rs", "/src/deep/inner.rs", "/top.rs", "/[x].rs"}},
      {"src/**", {"/src/main.rs", "/src/deep/inner.rs"}},
      {"[x].rs", {"/[x].rs"}},
      {"x.rs", {}},
      {"?op.rs", {"/top.rs"}},
  };
  for (const Case& c : cases) {
    auto found = call("find_files", {{"pattern", c.pattern}, {"path", tree()}});
    ASSERT_TRUE(found) << c.pattern << ": " << found.error().message;
    std::set<std::string> expected;
    for (const std::string& rest : c.local) expected.insert(tree(rest));
    EXPECT_EQ(strings_of((*found)["files"]), expected) << c.pattern;
    EXPECT_EQ((*found)["count"], expected.size());
    EXPECT_EQ((*found)["truncated"], false);
  }
}

TEST_F(SearchTest, MaxResultsZeroTruncates) {
  auto local_found = call("find_files", {{"pattern", "*.rs"}, {"path", tree()}, {"max_results", 0}});
  ASSERT_TRUE(local_found);
  EXPECT_EQ(*local_found, Json({{"count", 0}, {"files", Json::array()}, {"truncated", true}}));
  auto none = through_shell("find_files", {{"pattern", "*.none"}, {"max_results", 0}});
  ASSERT_TRUE(none);
  EXPECT_EQ((*none)["truncated"], false);
  auto some = through_shell("find_files", {{"pattern", "*.rs"}, {"max_results", 0}});
  ASSERT_TRUE(some);
  EXPECT_EQ((*some)["truncated"], true);
}

TEST_F(SearchTest, CommandFormChecksOnlyTheFilesOwnName) {
  auto found = through_shell("find_files", {{"pattern", "*.js"}});
  ASSERT_TRUE(found);
  EXPECT_EQ(strings_of((*found)["files"]), std::set<std::string>{"./node_modules/pkg/index.js"});
  auto local_found = call("find_files", {{"pattern", "*.js"}, {"path", tree()}});
  ASSERT_TRUE(local_found);
  EXPECT_EQ((*local_found)["files"], Json::array());
}

TEST_F(SearchTest, CallerTextIsNeverAnOption) {
  auto quoted = through_shell("find_files", {{"pattern", "**/*.txt"}, {"path", "it's"}});
  ASSERT_TRUE(quoted) << quoted.error().message;
  EXPECT_EQ((*quoted)["files"], Json::array({"it's/dir/q.txt"}));

  auto dashed = through_shell("find_files", {{"pattern", "*.txt"}, {"path", "-delete"}});
  ASSERT_TRUE(dashed);
  EXPECT_EQ((*dashed)["files"], Json::array({"-delete/keep.txt"}));
  EXPECT_TRUE(fs::exists(scratch / "tree/-delete/keep.txt"));
  EXPECT_EQ(shell->commands.back(), "find './-delete' -type f");

  auto listed = through_shell("list_dir", {{"path", "-delete/"}});
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)["entries"],
            Json::array({{{"is_dir", false}, {"name", "keep.txt"}, {"path", "-delete/keep.txt"}, {"size_bytes", nullptr}}}));

  auto grepped = through_shell("grep_files", {{"pattern", "-v"}, {"path", "it's"}});
  ASSERT_TRUE(grepped) << grepped.error().message;
  EXPECT_EQ((*grepped)["matches"], Json::array({{{"line", 2}, {"path", "it's/dir/q.txt"}, {"text", "-v as text"}}}));
  auto in_dash = through_shell("grep_files", {{"pattern", "TODO"}, {"path", "-delete"}});
  ASSERT_TRUE(in_dash);
  EXPECT_EQ((*in_dash)["matches"], Json::array({{{"line", 1}, {"path", "-delete/keep.txt"}, {"text", "TODO dash"}}}));
}

TEST_F(SearchTest, LocalGrepSearchesSmallTextFilesOnly) {
  auto found = call("grep_files", {{"pattern", "TODO \\w+"}, {"path", tree()}});
  ASSERT_TRUE(found) << found.error().message;
  std::set<std::string> texts;
  for (const Json& match : (*found)["matches"]) texts.insert(match["text"].get<std::string>());
  EXPECT_EQ(texts, (std::set<std::string>{"// TODO main", "// TODO inner", "// TODO top", "TODO quote", "TODO dash"}));
  EXPECT_EQ((*found)["truncated"], false);
  auto one = call("grep_files", {{"pattern", "inner"}, {"path", tree("/src/deep/inner.rs")}});
  ASSERT_TRUE(one);
  EXPECT_EQ((*one)["matches"],
            Json::array({{{"line", 1}, {"path", tree("/src/deep/inner.rs")}, {"text", "// TODO inner"}}}));
  EXPECT_EQ(failure("grep_files", {{"pattern", "(unclosed"}, {"path", tree()}}).rfind("invalid regex pattern: ", 0), 0u);
}

TEST_F(SearchTest, GrepStopsAtMaxResults) {
  for (int lines : {60, 50}) {
    std::string text;
    for (int i = 0; i < lines; ++i) text += "hit\n";
    put_file(scratch / "many/a.txt", text);
    auto found = call("grep_files", {{"pattern", "hit"}, {"path", at("many")}});
    ASSERT_TRUE(found);
    EXPECT_EQ((*found)["count"], 50) << lines;
    EXPECT_EQ((*found)["truncated"], true) << lines;
    EXPECT_EQ((*found)["matches"].back()["line"], 50);
  }
}

TEST_F(SearchTest, WalkHandsEachFileItsOpenDirectory) {
  std::set<std::string> seen;
  auto walked = walk_files(halyn_core::default_file_system(), tree(), [&](const WalkedFile& file) {
    struct stat by_name {}, by_path {};
    ASSERT_EQ(::fstatat(file.directory, std::string(file.name).c_str(), &by_name, AT_SYMLINK_NOFOLLOW), 0) << file.path;
    ASSERT_EQ(::lstat(file.path.c_str(), &by_path), 0) << file.path;
    EXPECT_EQ(by_name.st_ino, by_path.st_ino) << file.path;
    EXPECT_TRUE(seen.insert(file.path).second) << file.path;
  });
  ASSERT_TRUE(walked) << walked.error().message;
  std::set<std::string> expected;
  for (std::string rest : {"/src/main.rs", "/src/deep/inner.rs", "/top.rs", "/[x].rs", "/notes.markdown", "/log.txt",
                           "/it's/dir/q.txt", "/-delete/keep.txt"}) {
    expected.insert(tree(rest));
  }
  EXPECT_EQ(seen, expected);
}

TEST_F(SearchTest, ADeepTreeIsWalkedWithAFewDescriptors) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  fs::path deep = scratch / "deep";
  for (int level = 0; level < 64; ++level) deep /= "d";
  put_file(deep / "bottom.txt", "x");
  auto child = [&] {
    // Four free descriptor numbers are all the walk may use.
    int spare[4];
    for (int& fd : spare) fd = ::dup(0);
    for (int fd : spare) ::close(fd);
    rlimit limit{static_cast<rlim_t>(spare[3] + 1), static_cast<rlim_t>(spare[3] + 1)};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(2);
    std::vector<std::string> found;
    auto walked = walk_files(halyn_core::default_file_system(), at("deep"),
                             [&](const WalkedFile& file) { found.push_back(file.path); });
    std::_Exit(walked && found == std::vector<std::string>{(deep / "bottom.txt").string()} ? 0 : 1);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST_F(SearchTest, ADirectoryThatCannotBeListedFailsTheWalkByItsPath) {
  halyn_core::FaultInjectionFileSystem faulty(scratch.path());
  faulty.inject({.call = halyn_core::FsCall::list, .file = scratch / "tree/src", .error = EACCES});
  auto on_faulty = std::make_shared<substrate::LocalSubstrate>(faulty);
  auto found = halyn_core::block_on(
      execute_inner(on_faulty, "find_files", {{"pattern", "*.rs"}, {"path", tree()}}, session));
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message,
            "failed to read dir '" + tree("/src") + "': Permission denied (os error 13)");
}

TEST(AgentBasicsHelpers, NamesExtensionsQuotesAndGlobs) {
  for (std::string name : {".git", ".x", "target", "node_modules", "__pycache__"}) EXPECT_TRUE(should_skip_name(name));
  for (std::string name : {"", "src", "targets", "Target"}) EXPECT_FALSE(should_skip_name(name)) << name;
  for (std::string path : {"a.rs", "d/x.yaml", "x.tar.json", "f.h"}) EXPECT_TRUE(is_text_file(path)) << path;
  for (std::string path : {"Makefile", ".rs", "a.RS", "n.markdown", "d.rs/file"}) EXPECT_FALSE(is_text_file(path)) << path;
  EXPECT_EQ(halyn_core::shell_quoted("it's"), "'it'\\''s'");
  EXPECT_EQ(glob_to_regex("**/src/*.r?"), "^(?:.*/)?src\\/[^/]*\\.r[^/]$");
  EXPECT_EQ(glob_to_regex("a**b"), "^a.*b$");
  EXPECT_EQ(glob_haystack(false, "a/b\\c.rs", "a"), "c.rs");
  EXPECT_EQ(glob_haystack(true, "/r\\s/x.rs", "/r/"), "s/x.rs");
  EXPECT_EQ(glob_haystack(true, "//x", "/y"), "x");
}

}  // namespace
}  // namespace halyn_engine::agent_basics
