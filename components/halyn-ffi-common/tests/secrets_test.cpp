// The secret operations of the runtime's secret methods: the reserved-name
// refusal, the error objects, and the name index (its exact form, its
// privacy and its lock). Store-backed cases run on the fake keychain tool;
// index cases on a store kept in memory.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "halyn/core/json_codec.hpp"
#include "halyn/ffi_common/secrets.hpp"
#include "halyn/testing/fake_security.hpp"
#include "halyn/testing/file_fixtures.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace secrets_test {

using halyn_core::SecretText;
using halyn_core::json::Json;
using halyn_secrets::SecretErrc;
using halyn_secrets::SecretError;
using halyn_secrets::SecretRef;
using halyn_testing::ScopedEnv;
namespace secrets = halyn_ffi_common::secrets;

#if defined(HALYN_CHECKING_BUILD)
constexpr bool kCheckingBuild = true;
#else
constexpr bool kCheckingBuild = false;
#endif

const std::string kReserved =
    "reserved_private_secret: this daemon-owned credential metadata is available only through its dedicated "
    "connection surface";

// A store in memory; `failing_status` keys fail their existence check.
class MemoryStore final : public halyn_secrets::SecretStore {
 public:
  std::set<std::string> failing_status;

  halyn_secrets::SecretResult<SecretText> get(const SecretRef& ref) override {
    std::lock_guard lock(mutex_);
    auto it = items_.find({ref.service, ref.key});
    if (it == items_.end()) return std::unexpected(SecretError::not_found(ref.service, ref.key));
    return it->second;
  }
  halyn_secrets::SecretResult<void> put(const SecretRef& ref, const SecretText& value) override {
    std::lock_guard lock(mutex_);
    items_[{ref.service, ref.key}] = value;
    return {};
  }
  halyn_secrets::SecretResult<void> remove(const SecretRef& ref) override {
    std::lock_guard lock(mutex_);
    items_.erase({ref.service, ref.key});
    return {};
  }
  halyn_secrets::SecretResult<halyn_secrets::SecretStatus> status(const SecretRef& ref) override {
    if (failing_status.contains(ref.key)) return halyn_core::fail(SecretErrc::backend, "boom");
    std::lock_guard lock(mutex_);
    return halyn_secrets::SecretStatus{ref.service, ref.key, items_.contains({ref.service, ref.key})};
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, SecretText> items_;
};

struct Home {
  halyn_testing::ScratchDir dir;
  ScopedEnv halyn_home{"HALYN_HOME", dir.path().string()};
  MemoryStore store;
  secrets::Backends backends{.store = &store};
  std::filesystem::path index() const { return dir.path() / "secret_index.json"; }
  std::string index_text() const { return halyn_testing::read_file(index()); }
};

std::string text_of(const secrets::SecretsResult<Json>& r) {
  return r ? halyn_core::json::write(*r) : r.error().message;
}
std::string text_of(const secrets::SecretsResult<SecretText>& r) { return r ? r->reveal() : r.error().message; }

std::string index_of(std::initializer_list<std::pair<std::string, std::string>> entries) {
  secrets::SecretIndex index;
  for (const auto& [service, key] : entries) index.entries.push_back({service, key});
  return halyn_core::json::write_pretty(index);
}

TEST(SecretsApi, DaemonOwnedNamesAreRefusedBeforeTheStoreIsAsked) {
  if (!kCheckingBuild) GTEST_SKIP() << "not a checking build: no fake keychain";
  halyn_testing::FakeSecurityTool tool;
  ScopedEnv path("HALYN_TEST_SECURITY_TOOL", tool.wrapper().string());
  halyn_testing::ScratchDir home;
  ScopedEnv halyn_home("HALYN_HOME", home.path().string());
  tool.store(Json{{"other\nOSTREL_AUTH_STATE_V2", "visible"}}.dump());
  const std::string value = "OSTREL_AUTH_STATE_V2";
  const std::optional<std::string> halyn = std::nullopt;
  EXPECT_EQ(text_of(secrets::get(halyn, value)), kReserved);
  EXPECT_EQ(text_of(secrets::get(std::string("halyn"), "OSTREL_TOKENS_acct")), kReserved);
  EXPECT_EQ(text_of(secrets::read_raw(halyn, value)), kReserved);
  EXPECT_EQ(text_of(secrets::put(halyn, value, SecretText("x"))), kReserved);
  EXPECT_EQ(text_of(secrets::remove(halyn, "OPENROUTER_OAUTH_API_KEY#chunk1")), kReserved);
  EXPECT_EQ(text_of(secrets::status(halyn, value)), kReserved);
  EXPECT_TRUE(tool.log().empty());
  EXPECT_FALSE(std::filesystem::exists(home.path() / "secret_index.json"));

  EXPECT_EQ(text_of(secrets::get(std::string("other"), value)),
            R"({"key":"OSTREL_AUTH_STATE_V2","service":"other","value":"visible"})");
  halyn_ffi_common::BridgeError raised = secrets::get(halyn, value).error();
  EXPECT_EQ(raised.kind, halyn_ffi_common::BridgeErrc::runtime_error);
  EXPECT_EQ(raised.message, kReserved);
}

TEST(SecretsApi, StoreBackedOperationsAnswerTheirObjects) {
  if (!kCheckingBuild) GTEST_SKIP() << "not a checking build: no fake keychain";
  halyn_testing::FakeSecurityTool tool;
  ScopedEnv path("HALYN_TEST_SECURITY_TOOL", tool.wrapper().string());
  ScopedEnv status_bits("HALYN_TEST_KEYCHAIN_STATUS", nullptr);
  halyn_testing::ScratchDir home;
  ScopedEnv halyn_home("HALYN_HOME", home.path().string());
  const std::optional<std::string> halyn = std::nullopt;

  EXPECT_EQ(text_of(secrets::get(halyn, "K")),
            R"({"code":"not_found","context":{"key":"K","service":"halyn"},"message":"no entry for service=\"halyn\" key=\"K\""})");
  EXPECT_EQ(text_of(secrets::put(halyn, "K", SecretText("v \"1\""))), R"({"key":"K","service":"halyn","stored":true})");
  EXPECT_EQ(text_of(secrets::get(halyn, "K")), R"({"key":"K","service":"halyn","value":"v \"1\""})");
  EXPECT_EQ(text_of(secrets::read_raw(std::string("halyn"), "K")), "v \"1\"");
  EXPECT_EQ(text_of(secrets::status(halyn, "K")), R"({"exists":true,"key":"K","service":"halyn"})");
  EXPECT_EQ(text_of(secrets::put(std::string(""), "K", SecretText("e"))), R"({"key":"K","service":"","stored":true})");
  EXPECT_EQ(halyn_core::json::write(secrets::list()),
            R"({"secrets":[{"exists":true,"key":"K","service":""},{"exists":true,"key":"K","service":"halyn"}]})");
  EXPECT_EQ(text_of(secrets::remove(halyn, "K")), R"({"deleted":true,"key":"K","service":"halyn"})");
  EXPECT_EQ(text_of(secrets::remove(halyn, "K")), R"({"deleted":true,"key":"K","service":"halyn"})");
  EXPECT_EQ(text_of(secrets::status(halyn, "K")), R"({"exists":false,"key":"K","service":"halyn"})");
  EXPECT_EQ(halyn_core::json::write(secrets::is_available()), R"({"available":true})");

  tool.script(R"([{"exit": 51, "stderr": "no access"}])");
  EXPECT_EQ(text_of(secrets::put(halyn, "L", SecretText("v"))),
            R"({"code":"access_denied","message":"secret store access denied"})");
  EXPECT_EQ(halyn_testing::read_file(home.path() / "secret_index.json"), index_of({{"", "K"}}));
}

TEST(SecretsApi, ErrorObjectsCarryTheStableCodes) {
  struct Case {
    SecretError error;
    std::string expected;
  };
  const Case cases[] = {
      {halyn_core::make_error(SecretErrc::unavailable, "no keychain"),
       R"({"code":"unavailable","message":"secret store unavailable: no keychain"})"},
      {SecretError::not_found("s\"", "k"),
       R"({"code":"not_found","context":{"key":"k","service":"s\""},"message":"no entry for service=\"s\\\"\" key=\"k\""})"},
      {halyn_core::make_error(SecretErrc::access_denied, "detail"),
       R"({"code":"access_denied","message":"secret store access denied"})"},
      {halyn_core::make_error(SecretErrc::user_cancelled, "detail"),
       R"({"code":"user_cancelled","message":"secret store access cancelled"})"},
      {halyn_core::make_error(SecretErrc::helper_timed_out, "find"),
       R"({"code":"helper_timed_out","message":"secret store helper timed out"})"},
      {halyn_core::make_error(SecretErrc::backend, "boom"), R"({"code":"backend","message":"secret store error: boom"})"},
      {halyn_core::make_error(SecretErrc::invalid_json, "eof"),
       R"({"code":"invalid_json","message":"stored value is not valid JSON: eof"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(secrets::json_err(c.error).to_json_text(), c.expected);
}

TEST(SecretIndex, IsWrittenPrettyAndPrivateAndListsEachNameOnce) {
  Home home;
  ::umask(022);
  ASSERT_TRUE(secrets::put(std::nullopt, "k", SecretText("v"), home.backends));
  EXPECT_EQ(home.index_text(),
            "{\n  \"entries\": [\n    {\n      \"service\": \"halyn\",\n      \"key\": \"k\"\n    }\n  ]\n}");
  EXPECT_EQ(halyn_testing::mode_of(home.index()), 0600u);
  EXPECT_EQ(halyn_testing::mode_of(home.dir.path() / "secret_index.json.lock"), 0600u);
  ASSERT_TRUE(secrets::put(std::nullopt, "k", SecretText("w"), home.backends));
  EXPECT_EQ(home.index_text(), index_of({{"halyn", "k"}}));
  ASSERT_TRUE(secrets::remove(std::nullopt, "k", home.backends));
  EXPECT_EQ(home.index_text(), "{\n  \"entries\": []\n}");
}

TEST(SecretIndex, DeletingANameNotListedLeavesTheFileUntouched) {
  Home home;
  ASSERT_TRUE(secrets::put(std::nullopt, "k", SecretText("v"), home.backends));
  struct stat before {};
  ASSERT_EQ(::stat(home.index().c_str(), &before), 0);
  ASSERT_TRUE(secrets::remove(std::nullopt, "other", home.backends));
  struct stat after {};
  ASSERT_EQ(::stat(home.index().c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(home.index_text(), index_of({{"halyn", "k"}}));
}

TEST(SecretIndex, ListsSortedEntriesWithTheirLiveStatus) {
  Home home;
  for (const char* key : {"b", "a", "broken"}) ASSERT_TRUE(secrets::put(std::string("s2"), key, SecretText("v"), home.backends));
  ASSERT_TRUE(secrets::put(std::string("s1"), "z", SecretText("v"), home.backends));
  ASSERT_TRUE(home.store.remove(SecretRef("s2", "a")));  // deleted by other means
  home.store.failing_status.insert("broken");
  EXPECT_EQ(home.index_text(), index_of({{"s2", "b"}, {"s2", "a"}, {"s2", "broken"}, {"s1", "z"}}));
  EXPECT_EQ(halyn_core::json::write(secrets::list(home.backends)),
            R"({"secrets":[{"exists":true,"key":"z","service":"s1"},{"exists":false,"key":"a","service":"s2"},)"
            R"({"exists":true,"key":"b","service":"s2"},{"exists":null,"key":"broken","service":"s2"}]})");
}

TEST(SecretIndex, AnUnreadableOrMissingIndexListsNothing) {
  struct Case {
    std::optional<std::string> index;
  };
  const Case cases[] = {{std::nullopt}, {"{}"}, {"{\"entries\": 3}"}, {"not json"}, {"{\"other\": [], \"entries\": []}"}};
  for (const Case& c : cases) {
    Home home;
    if (c.index) halyn_testing::write_file(home.index(), *c.index);
    EXPECT_EQ(halyn_core::json::write(secrets::list(home.backends)), R"({"secrets":[]})") << c.index.value_or("none");
  }
  ScopedEnv halyn_home("HALYN_HOME", nullptr);
  ScopedEnv user_home("HOME", nullptr);
  ScopedEnv profile("USERPROFILE", nullptr);
  MemoryStore store;
  EXPECT_EQ(halyn_core::json::write(secrets::list({.store = &store})), R"({"secrets":[]})");
  EXPECT_TRUE(secrets::put(std::nullopt, "k", SecretText("v"), {.store = &store}));
}

TEST(SecretIndex, AMissingStateRootIsCreated) {
  halyn_testing::ScratchDir dir;
  ScopedEnv halyn_home("HALYN_HOME", (dir.path() / "a" / "root").string());
  MemoryStore store;
  ASSERT_TRUE(secrets::put(std::nullopt, "k", SecretText("v"), {.store = &store}));
  EXPECT_EQ(halyn_testing::read_file(dir.path() / "a" / "root" / "secret_index.json"), index_of({{"halyn", "k"}}));
}

TEST(SecretIndex, ALinkAtTheIndexIsNeitherReadNorFollowed) {
  Home home;
  halyn_testing::ScratchDir outside;
  auto target = outside.path() / "victim.json";
  const std::string planted = index_of({{"halyn", "planted"}});
  halyn_testing::write_file(target, planted);
  std::filesystem::create_symlink(target, home.index());
  EXPECT_EQ(halyn_core::json::write(secrets::list(home.backends)), R"({"secrets":[]})");
  ASSERT_TRUE(secrets::put(std::nullopt, "k", SecretText("v"), home.backends));
  EXPECT_EQ(halyn_testing::read_file(target), planted);
  EXPECT_EQ(home.store.get(SecretRef("halyn", "k"))->reveal(), "v");
  EXPECT_FALSE(std::filesystem::is_symlink(home.index()));
  EXPECT_EQ(home.index_text(), index_of({{"halyn", "k"}}));
}

TEST(SecretIndex, AHeldLockSkipsTheIndexUpdateAfterTwoSeconds) {
  Home home;
  ASSERT_TRUE(secrets::put(std::nullopt, "first", SecretText("v"), home.backends));
  // flock locks belong to the open file: this descriptor contends with the
  // operations exactly as another process's would.
  int held = ::open((home.dir.path() / "secret_index.json.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(text_of(secrets::put(std::nullopt, "second", SecretText("v"), home.backends)),
            R"({"key":"second","service":"halyn","stored":true})");
  EXPECT_GE(std::chrono::steady_clock::now() - start, secrets::kIndexLockWait.timeout);
  EXPECT_EQ(home.index_text(), index_of({{"halyn", "first"}}));
  EXPECT_EQ(home.store.get(SecretRef("halyn", "second"))->reveal(), "v");
  ::close(held);
}

// The child side of the next test: puts its share of keys once the parent
// lets every child go at once.
TEST(SecretIndex, ChildPutsItsShare) {
  const char* prefix = std::getenv("SECRETS_TEST_CHILD_PREFIX");
  const char* gate = std::getenv("SECRETS_TEST_CHILD_GATE");
  if (!prefix || !gate) GTEST_SKIP() << "run by TwoProcessesKeepEachOthersEntries";
  char signal = 0;
  (void)::read(std::atoi(gate), &signal, 1);  // returns once the parent closes its end
  MemoryStore store;
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(secrets::put(std::nullopt, std::string(prefix) + std::to_string(i), SecretText("v"), {.store = &store}));
  }
}

TEST(SecretIndex, TwoProcessesKeepEachOthersEntries) {
  Home home;
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  for (std::string prefix : {"a-", "b-"}) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(gate[1]);
      ::setenv("SECRETS_TEST_CHILD_PREFIX", prefix.c_str(), 1);
      ::setenv("SECRETS_TEST_CHILD_GATE", std::to_string(gate[0]).c_str(), 1);
      ::execl("/proc/self/exe", "secrets_child", "--gtest_filter=SecretIndex.ChildPutsItsShare", nullptr);
      ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    children.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);  // both children start their puts from here
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  auto index = halyn_core::json::read<secrets::SecretIndex>(home.index_text());
  ASSERT_TRUE(index.has_value());
  std::set<std::string> keys;
  for (const auto& entry : index->entries) keys.insert(entry.key);
  EXPECT_EQ(index->entries.size(), 100u);
  EXPECT_EQ(keys.size(), 100u);
}

}  // namespace secrets_test
