// The accounts bridge as Python receives it: the listing as a value with its
// keys in byte order, {"opened":true}, and failures as the structured error
// object's text.
#include <string>

#include <gtest/gtest.h>

#include "bridge_result_text.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/ffi_common/accounts.hpp"
#include "halyn/testing/fake_macos_tool.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace accounts_bridge_test {

using halyn_testing::FakeMacosTool;
using halyn_testing::ScopedEnv;
using halyn_testing::ScratchDir;

std::string text_of(const auto& result) { return halyn_ffi_common::testing::json_text_of(result); }

TEST(AccountsBridge, AnswersTheListingTheOpenedObjectOrTheErrorObject) {
  FakeMacosTool swift("swift");
  FakeMacosTool open("open");
  ScratchDir temporary;
  ScopedEnv tmpdir("TMPDIR", temporary.path().string());
  ScopedEnv path("PATH", open.dir().path().string());
  struct Case {
    const char* answer;
    std::string expected;
  };
  const Case cases[] = {
      {R"({"stdout":"{\"available\":true,\"provider\":\"apple_internet_accounts\",\"accounts\":[]}"})",
       R"({"accounts":[],"available":true,"provider":"apple_internet_accounts","reason":null})"},
      {R"({"stdout":"{\"available\":true,\"accounts\":[{\"id\":\"L\",\"provider\":\"caldav\",\"label\":\"L\",)"
       R"(\"capabilities\":[\"calendar\"],\"authenticated\":true}]}"})",
       R"({"accounts":[{"authenticated":true,"capabilities":["calendar"],"id":"L","identifier":null,"label":"L",)"
       R"("provider":"caldav"}],"available":true,"provider":"apple_internet_accounts","reason":null})"},
      {R"({"stderr":"boom\n","exit":1})",
       R"(error: {"code":"backend","message":"accounts backend failed: internet accounts swift failed: boom"})"},
  };
  for (const auto& c : cases) {
    swift.script(fmt::format("[{}]", c.answer));
    EXPECT_EQ(text_of(halyn_ffi_common::accounts::list()), c.expected) << c.answer;
  }
  EXPECT_EQ(text_of(halyn_ffi_common::accounts::open_settings()), R"({"opened":true})");
  ScratchDir empty;
  ScopedEnv no_open("PATH", empty.path().string());
  EXPECT_EQ(text_of(halyn_ffi_common::accounts::open_settings()),
            R"x(error: {"code":"backend","message":"accounts backend failed: open: No such file or directory (os error 2)"})x");
}

}  // namespace accounts_bridge_test
