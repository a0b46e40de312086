#include "halyn/memgine/graph/text_analysis.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "graph_fixtures.hpp"

namespace text_analysis_test {

using namespace graph_fixtures;
using halyn_memgine::graph::detect_content_type;
using halyn_memgine::graph::stem;
using halyn_memgine::graph::synonym_expand;
using halyn_memgine::graph::TermSet;
using halyn_memgine::graph::tokenize;
using halyn_memgine::graph::tokenize_code;
using halyn_memgine::graph::tokenize_for_content;

std::set<std::string> sorted(const TermSet& terms) { return {terms.begin(), terms.end()}; }

TEST(DetectContentType, RulesApplyInOrder) {
  struct Case {
    std::string text;
    ContentType expected;
  };
  const Case cases[] = {
      {"  [1, 2]\n", ContentType::structured},
      {"{\"a\": 1}", ContentType::structured},
      {"--- title", ContentType::structured},
      {"{ no closing bracket", ContentType::prose},
      {"--", ContentType::prose},
      // Two key-value lines of three (the comment line counts): 0.67.
      {"a = 1\nb = 2\n# note", ContentType::structured},
      {"name: x\r\nport: 80\r\nplain words", ContentType::structured},
      // One of two: 0.5 falls through.
      {"a = 1\ntwo words", ContentType::prose},
      // A space before the separator, or the separator at byte 30 or later.
      {"a b = 1\nc d = 2", ContentType::prose},
      {"abcdefghijklmnopqrstuvwxyz0123 = 1\nabcdefghijklmnopqrstuvwxyz0123 = 2", ContentType::prose},
      // " = " decides alone: ": " is not tried once " = " is there.
      {"k: v = 1\nk: w = 2", ContentType::prose},
      {"// a: b\n// c: d", ContentType::prose},
      // "let " is part of "let mut ": Rust 2, JavaScript 1.
      {"fn a\nlet mut b", ContentType::rust},
      {"func main\nfmt.Println", ContentType::go},
      // Python 2, JavaScript 2: the later language wins.
      {"def a None function b const c", ContentType::javascript},
      // Python scores 1, but one weak marker alone is prose.
      {"import this", ContentType::prose},
      {"x => y", ContentType::prose},
      {"f(x => y);", ContentType::javascript},
      // Rust 1, Sql 1, code by "fn " and "(" ";": the later language.
      {"fn a(b); SELECT c", ContentType::sql},
      // Code with no language marker.
      {"struct A { int b; }; enum C {}", ContentType::code},
      {"Plain words about a meeting.", ContentType::prose},
  };
  for (const Case& c : cases) EXPECT_EQ(detect_content_type(c.text), c.expected) << c.text;
}

TEST(Tokenize, SplitsAtWhiteSpaceAndFiveSeparatorsAndLowerCases) {
  struct Case {
    std::string text;
    std::set<std::string> terms;
  };
  const Case cases[] = {
      {"Alpha, beta-Gamma/delta: Why?", {"alpha", "beta", "gamma", "delta", "why?"}},
      {"snake_case.file\u3000Wide", {"snake", "case", "file", "wide"}},
      {",-./:_ \t\n", {}},
      {"ΟΔΟΣ", {"οδος"}},
      {"a a A", {"a"}},
  };
  for (const Case& c : cases) EXPECT_EQ(sorted(tokenize(c.text)), c.terms) << c.text;
  EXPECT_EQ(*tokenize("ΟΔΟΣ").begin(), "\u03bf\u03b4\u03bf\u03c2");
}

TEST(TokenizeCode, KeepsCaseAndSplitsAtCodePunctuationOnly) {
  const std::vector<std::string_view> expected = {"a", "b", "C", "d", "e$f%g?h@i\\j^k`l~m", "n"};
  EXPECT_EQ(tokenize_code("a_b(C, d)->e$f%g?h@i\\j^k`l~m;{[n]}"), expected);
  EXPECT_TRUE(tokenize_code("!\"#&'()*+,-./:;<=>[]_{|}").empty());
}

TEST(TokenizeForContent, SplitsIdentifiersAndDropsStopWordsOfTheType) {
  struct Case {
    std::string text;
    ContentType type;
    std::set<std::string> terms;
  };
  const Case cases[] = {
      {"fn parseHttpRequest(ab)", ContentType::rust, {"parse", "http", "request", "ab"}},
      {"HTTPServer", ContentType::rust, {"http", "server"}},
      {"getX utf8Decoder x", ContentType::rust, {"get", "utf8decoder"}},
      {"impl Trait for Foo", ContentType::rust, {"foo"}},
      {"def run(self): pass", ContentType::python, {"run"}},
      {"SELECT name FROM users", ContentType::sql, {"name", "users"}},
      {"fn let function export", ContentType::code, {}},
      {"fn let", ContentType::shell, {"fn", "let"}},
      {"déjàVu", ContentType::cpp, {"déjà", "vu"}},
      // Prose and structured text use the prose tokenizer: no splitting of
      // identifiers, no stop words.
      {"parseHttp for-return", ContentType::prose, {"parsehttp", "for", "return"}},
      {"a: b", ContentType::structured, {"a", "b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sorted(tokenize_for_content(c.text, c.type)), c.terms) << c.text;
  }
}

TEST(Stem, CutsTheFirstSuffixThatLeavesThreeBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"configuration", "configur"}, {"running", "runn"}, {"need", "need"}, {"class", "class"}, {"cats", "cat"},
      {"bus", "bus"},                {"Tokens", "token"}, {"nation", "nation"}, {"station", "sta"},
      {"wanted", "want"},            {"ring", "ring"},    {"notes", "not"},
  };
  for (const auto& [word, expected] : cases) EXPECT_EQ(stem(word), expected) << word;
}

TEST(SynonymExpand, MatchesGroupsByWordOrStem) {
  const std::set<std::string> errors = {"err", "error", "exception", "panic", "fail", "failure"};
  const std::set<std::string> format = {"serial", "serialize", "encode", "marshal", "format"};
  const std::set<std::string> auth = {"auth",  "authenticate", "authorization", "credential",
                                      "login", "jwt",          "token",         "verify"};
  EXPECT_EQ(sorted(synonym_expand("errors")), errors);
  EXPECT_EQ(sorted(synonym_expand("Format")), format);
  EXPECT_EQ(sorted(synonym_expand("tokens")), auth);
  EXPECT_TRUE(synonym_expand("zebra").empty());
}

TEST(CorpusIdf, CountsLiveNodesAndReadsCurrentOnes) {
  MemoryGraph one;
  one.insert(fact("Key", "f", "alpha beta"));
  for (const auto& [term, idf] : one.compute_corpus_idf()) EXPECT_FLOAT_EQ(idf, 0.1f) << term;
  EXPECT_EQ(one.compute_corpus_idf().size(), 3u);

  MemoryGraph g;
  g.insert(fact("a", "a", "shared rare"));
  g.insert(fact("b", "b", "shared"));
  g.insert(fact("c", "c", "shared"));
  g.insert(node("d", MemKind::superseded, 2, "retired"));
  const auto idf = g.compute_corpus_idf();
  EXPECT_FLOAT_EQ(idf.at("rare"), std::log(4.0f / 2.0f));
  EXPECT_FLOAT_EQ(idf.at("shared"), 0.1f);
  EXPECT_FALSE(idf.contains("retired"));
  EXPECT_FALSE(idf.contains("d"));
}

}  // namespace text_analysis_test
