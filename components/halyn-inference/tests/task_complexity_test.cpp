#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "adaptive_router/needle_set.hpp"
#include "halyn/inference/adaptive_router/task_complexity.hpp"

namespace task_complexity_test {

using halyn_inference::adaptive_router::CodeLanguage;
using halyn_inference::adaptive_router::CodeSymbolParser;
using halyn_inference::adaptive_router::no_code_symbol_parser;
using halyn_inference::adaptive_router::TaskComplexity;
using halyn_inference::schema::ModelCapability;

// Answers from a script of (source, language) → symbol count and records
// every call; anything unscripted gives no result.
class ScriptedParser final : public CodeSymbolParser {
 public:
  std::map<std::pair<std::string, CodeLanguage>, std::size_t> symbols;
  mutable std::vector<std::pair<std::string, CodeLanguage>> calls;

  std::optional<std::size_t> parse(std::string_view source, CodeLanguage language) const override {
    calls.emplace_back(std::string(source), language);
    const auto it = symbols.find({std::string(source), language});
    if (it == symbols.end()) return std::nullopt;
    return it->second;
  }
};

std::string words(std::size_t count, std::string_view separator = " ") {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += separator;
    text += "word";
  }
  return text;
}

TEST(TaskComplexity, ClassifiesByCodeKeywordsAndLength) {
  struct Case {
    const char* name;
    std::string prompt;
    TaskComplexity expected;
  };
  const Case cases[] = {
      // length: words x 1.3, truncated
      {"empty", "", TaskComplexity::simple},
      {"23 words: 29 tokens", words(23), TaskComplexity::simple},
      {"24 words: 31 tokens", words(24), TaskComplexity::medium},
      {"385 words: 500 tokens", words(385), TaskComplexity::medium},
      {"386 words: 501 tokens", words(386), TaskComplexity::complex},
      {"surrounding and repeated white space makes no words", "  \t" + words(24, " \n ") + "\r\n",
       TaskComplexity::medium},
      {"Unicode white space separates words", words(24, "\u3000"), TaskComplexity::medium},
      {"no-break space separates words", words(24, "\u00a0"), TaskComplexity::medium},
      {"a zero-width space does not", words(24, "\u200b"), TaskComplexity::simple},
      // markers: case-sensitive, on the prompt itself
      {"a capital Let is no marker", "Let x be five", TaskComplexity::simple},
      {"let with its space is", "let x be five", TaskComplexity::code},
      {"an unclosed fence", "look at this ```\nhello there", TaskComplexity::code},
      {"an inline pair is skipped when the line feed lies past it", "```x``` then\nmore", TaskComplexity::code},
      {"one complete block of prose", "```\nhello world\n```", TaskComplexity::simple},
      {"a complete block turns the markers off", "def foo\n```\nprose here\n```", TaskComplexity::simple},
      {"an empty block", "```\n   \n```", TaskComplexity::simple},
      // keywords, on the lower-cased copy
      {"Define x", "Define x", TaskComplexity::simple},
      {"upper-case debugging words", "PLEASE REPAIR " + words(30), TaskComplexity::code},
      {"a substring counts", "add a prefix " + words(30), TaskComplexity::code},
      {"600 words with error", words(300) + " error " + words(299), TaskComplexity::code},
      {"a 10-word design question", "How should we design the storage layer for this service?",
       TaskComplexity::complex},
      {"a look-up question of 30 words", "what is " + words(28), TaskComplexity::simple},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TaskComplexity::assess(c.prompt, no_code_symbol_parser()), c.expected) << c.name;
  }
}

TEST(TaskComplexity, FencedBlocksAreTriedInFiveLanguagesUntilOneGivesASymbol) {
  using L = CodeLanguage;
  const std::vector<std::pair<std::string, L>> all_five = {
      {"let x = 1;", L::rust}, {"let x = 1;", L::python}, {"let x = 1;", L::tsx},
      {"let x = 1;", L::javascript}, {"let x = 1;", L::go}};
  struct Case {
    const char* name;
    std::string prompt;
    std::map<std::pair<std::string, L>, std::size_t> script;
    TaskComplexity expected;
    std::vector<std::pair<std::string, L>> calls;
  };
  const Case cases[] = {
      {"no language gives a symbol: prose", "```js\n  let x = 1;  \n```", {}, TaskComplexity::simple, all_five},
      {"a parse without symbols counts as none", "```js\nlet x = 1;\n```", {{{"let x = 1;", L::tsx}, 0}},
       TaskComplexity::simple, all_five},
      {"the second language settles it", "```\nlet x = 1;\n```", {{{"let x = 1;", L::python}, 2}},
       TaskComplexity::code, {{"let x = 1;", L::rust}, {"let x = 1;", L::python}}},
      {"each complete block in turn, stopping at the first with symbols",
       "```\nplain\n``` and ```\nfn a() {}\n``` and ```\nnever tried\n```", {{{"fn a() {}", L::rust}, 1}},
       TaskComplexity::code,
       {{"plain", L::rust}, {"plain", L::python}, {"plain", L::tsx}, {"plain", L::javascript}, {"plain", L::go},
        {"fn a() {}", L::rust}}},
      {"the body starts after the line feed, which may lie past the closing fence", "```a```\nbody```",
       {}, TaskComplexity::simple,
       {{"body", L::rust}, {"body", L::python}, {"body", L::tsx}, {"body", L::javascript}, {"body", L::go}}},
      {"a block with only white space is not parsed", "```\n \t\n```", {}, TaskComplexity::simple, {}},
  };
  for (const auto& c : cases) {
    ScriptedParser parser;
    parser.symbols = c.script;
    EXPECT_EQ(TaskComplexity::assess(c.prompt, parser), c.expected) << c.name;
    EXPECT_EQ(parser.calls, c.calls) << c.name;
  }
}

TEST(TaskComplexity, RequiresOneCapabilityPerClass) {
  EXPECT_EQ(TaskComplexity(TaskComplexity::simple).required_capabilities(),
            std::vector<ModelCapability>{ModelCapability::generate});
  EXPECT_EQ(TaskComplexity(TaskComplexity::medium).required_capabilities(),
            std::vector<ModelCapability>{ModelCapability::generate});
  EXPECT_EQ(TaskComplexity(TaskComplexity::code).required_capabilities(),
            std::vector<ModelCapability>{ModelCapability::code});
  EXPECT_EQ(TaskComplexity(TaskComplexity::complex).required_capabilities(),
            std::vector<ModelCapability>{ModelCapability::reasoning});
  EXPECT_EQ(TaskComplexity(TaskComplexity::complex).debug_name(), "Complex");
}

TEST(NeedleSet, FindsWhatAFindOfEachNeedleWould) {
  using halyn_inference::adaptive_router::NeedleSet;
  const NeedleSet needles = {"fn ", "fix", "f", "abc"};
  const NeedleSet long_ones = {"abcd", "bcde"};
  struct Case {
    const NeedleSet* set;
    std::string_view text;
    bool found;
  };
  const Case cases[] = {
      {&needles, "", false},          {&needles, "xyz", false},     {&needles, "f", true},
      {&needles, "xyf", true},
      {&needles, "xxab", false},      {&needles, "xxabc", true},    {&long_ones, "abc", false},
      {&long_ones, "zabcd", true},    {&long_ones, "abce", false},  {&long_ones, "xbcde", true},
      {&long_ones, "bcd\0e", false}, {&long_ones, std::string_view("\0abcd", 5), true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.set->found_in(c.text), c.found) << c.text;
}

}  // namespace task_complexity_test
