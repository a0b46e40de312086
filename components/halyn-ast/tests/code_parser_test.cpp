// The router's code parser under the task-complexity assessment: a fenced
// block is code when one of the router's languages finds a top-level symbol
// in it.
#include <gtest/gtest.h>

#include <string>

#include "halyn/ast/parse/code_parser.hpp"
#include "halyn/inference/adaptive_router/task_complexity.hpp"

namespace code_parser_test {

using halyn_inference::adaptive_router::CodeLanguage;
using halyn_inference::adaptive_router::TaskComplexity;

TEST(CodeParser, FencedBlocksCountAsCodeOnlyWhenTheyDeclareSomething) {
  const halyn_ast::CodeParser parser;
  const struct {
    std::string prompt;
    TaskComplexity expected;
  } cases[] = {
      {"Look at this:\n```\ndef f(): pass\n```\n", TaskComplexity::code},
      {"Look at this:\n```rust\npub struct Point { x: i32 }\n```\n", TaskComplexity::code},
      {"Look at this:\n```\nfunc (s *Server) Start() error { return nil }\n```\n", TaskComplexity::code},
      {"A poem:\n```\nroses are red\nviolets are blue\n```\n", TaskComplexity::simple},
      {"Which is this:\n```\nimport os\n```\n", TaskComplexity::simple},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.prompt);
    EXPECT_EQ(TaskComplexity::assess(row.prompt, parser), row.expected);
  }
}

TEST(CodeParser, AnswersTheNumberOfTopLevelSymbols) {
  const halyn_ast::CodeParser parser;
  EXPECT_EQ(parser.parse("fn a() {}\nfn b() {}", CodeLanguage::rust), 2u);
  EXPECT_EQ(parser.parse("class A:\n    def m(self): pass", CodeLanguage::python), 1u);
  EXPECT_EQ(parser.parse("export class A {}", CodeLanguage::tsx), 1u);
  EXPECT_EQ(parser.parse("function f() {}", CodeLanguage::javascript), 1u);
  EXPECT_EQ(parser.parse("package p\nfunc F() {}", CodeLanguage::go), 1u);
  EXPECT_EQ(parser.parse("", CodeLanguage::rust), 0u);
}

}  // namespace code_parser_test
