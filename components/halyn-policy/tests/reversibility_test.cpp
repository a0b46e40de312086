#include "halyn/policy/reversibility.hpp"

#include <gtest/gtest.h>

#include "action_fixture.hpp"
#include "halyn/policy/haystack.hpp"
#include "halyn/policy/keyword_tables.hpp"

namespace halyn_policy::permission {
namespace {

using halyn_ir::Reversibility;
using testing::action_of;

TEST(ReversibilityTables, HoldTheirFixedNumberOfEntries) {
  EXPECT_EQ(kCompensableTextMarkers.size(), 10u);
  EXPECT_EQ(kIrreversibleTextMarkers.size(), 12u);
  EXPECT_EQ(kMutationTextMarkers.size(), 27u);
  EXPECT_EQ(kReadVerbs.size(), 32u);
  EXPECT_EQ(kIrreversibleVerbs.size(), 33u);
  EXPECT_EQ(kCompensableVerbs.size(), 29u);
  EXPECT_EQ(kFileWords.size(), 14u);
  EXPECT_EQ(kScratchPathPrefixes.size(), 10u);
  EXPECT_EQ(kScratchPathPrefixes.back().size(), 12u);
  EXPECT_EQ(kPathTokenTrim.size(), 7u);
}

TEST(Reversibility, ClassifiesEachEdgeCase) {
  struct Row {
    std::string_view action;
    Reversibility reversibility;
  };
  const Row rows[] = {
      {R"({"type":"state_write","parameters":{"key":"k","value":"rm -rf /"}})", Reversibility::reversible},
      {R"({"type":"state_read"})", Reversibility::reversible},
      {R"({"type":"assertion"})", Reversibility::reversible},
      {R"({"type":"tool_call","tool":"read_secret","parameters":{"name":"db"}})", Reversibility::reversible},
      {R"({"type":"tool_call","tool":"send_email","parameters":{"to":"a@b"}})", Reversibility::irreversible},
      {R"({"type":"tool_call","tool":"deploy_service"})", Reversibility::compensable},
      {R"({"type":"tool_call","tool":"git_commit"})", Reversibility::compensable},
      {R"({"type":"tool_call","tool":"shell","parameters":{"command":"git push origin main"}})",
       Reversibility::compensable},
      {R"({"type":"tool_call","tool":"shell","parameters":{"command":"rm -rf build"}})", Reversibility::irreversible},
      {R"({"type":"tool_call","tool":"shell","parameters":{"command":"ls -la"}})", Reversibility::irreversible},
      {R"({"type":"tool_call","tool":"query_db","parameters":{"sql":"SELECT * FROM t"}})", Reversibility::reversible},
      {R"({"type":"tool_call","tool":"query_db","parameters":{"sql":"UPDATE t SET x = 1"}})",
       Reversibility::irreversible},
      {R"j({"type":"tool_call","tool":"query_db","parameters":{"sql":"INSERT INTO t VALUES (1)"}})j",
       Reversibility::compensable},
      {R"({"type":"tool_call","tool":"run_sql","parameters":{"sql":"DELETE FROM t"}})", Reversibility::irreversible},
      {R"({"type":"tool_call","tool":"write_file","parameters":{"path":"/tmp/out.txt","content":"hello"}})",
       Reversibility::reversible},
      {R"({"type":"tool_call","tool":"write_file","parameters":{"path":"/Users/me/notes.txt"}})",
       Reversibility::irreversible},
      {R"({"type":"tool_call","tool":"write_file","parameters":{"path":"notes.txt"}})", Reversibility::irreversible},
      {R"({"type":"tool_call","tool":"write_file","parameters":{"path":"/tmp/a.txt","content":"see /etc/hosts"}})",
       Reversibility::irreversible},
      {R"({"type":"tool_call","tool":"edit_file","parameters":{"path":"C:\\Temp\\a.txt"}})", Reversibility::reversible},
      {R"({"type":"tool_call","tool":"edit_file","parameters":{"path":"D:\\a.txt"}})", Reversibility::irreversible},
      {R"({"type":"tool_call","tool":"edit_file","parameters":{"path":"\"/tmp/quoted.txt\","}})",
       Reversibility::reversible},
      {R"({"type":"tool_call","tool":"edit_file","parameters":{"path":"/"}})", Reversibility::irreversible},
      {R"({"type":"tool_call","parameters":{"command":"terraform apply"}})", Reversibility::compensable},
      {R"({"type":"tool_call"})", Reversibility::irreversible},
  };
  for (const auto& row : rows) {
    const auto action = action_of(row.action);
    EXPECT_EQ(classify_reversibility_with_haystack(action), row.reversibility) << row.action;
    EXPECT_EQ(classify_reversibility_with_haystack(action, action_haystack(action)), row.reversibility) << row.action;
  }
}

TEST(Reversibility, AbsolutePathTokens) {
  struct Row {
    std::string_view token;
    bool absolute;
  };
  const Row rows[] = {{"/", true},     {"\\\\server\\x", true}, {"c:\\x", true}, {"c:/x", true},
                      {"c:", false},   {"c:x", false},          {"a/b", false},  {"", false},
                      {"é:/x", true}};
  for (const auto& row : rows) EXPECT_EQ(is_absolute_path_token(row.token), row.absolute) << row.token;
}

}  // namespace
}  // namespace halyn_policy::permission
