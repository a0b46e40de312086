// Deeply nested sources parse on a small stack, and parses of different
// languages run at once (the ThreadSanitizer build checks them).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "halyn/ast/parse/parse.hpp"
#include "outline_test_support.hpp"

namespace nesting_and_threads_test {

using halyn_ast::SourceLanguage;

constexpr std::size_t kSmallStack = 256 * 1024;

std::string nested(std::size_t depth, std::string_view open, std::string_view inner, std::string_view close) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += inner;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(Nesting, TwentyThousandNamespacesGiveTheNestedModuleChainOnASmallStack) {
  constexpr std::size_t kDepth = 20000;
  const std::string source = nested(kDepth, "namespace n {\n", "void f();\n", "}\n");
  std::size_t modules = 0;
  bool innermost_function = false;
  outline_test_support::run_with_stack(kSmallStack, [&] {
    auto outline = halyn_ast::parse(source, SourceLanguage::cpp);
    ASSERT_TRUE(outline.has_value());
    const std::vector<halyn_ast::Symbol>* level = &outline->symbols;
    while (level->size() == 1 && (*level)[0].kind == halyn_ast::SymbolKind::module) {
      EXPECT_EQ((*level)[0].name, "n");
      ++modules;
      level = &(*level)[0].children;
    }
    innermost_function = level->size() == 1 && (*level)[0].name == "f";
  });
  EXPECT_EQ(modules, kDepth);
  EXPECT_TRUE(innermost_function);
}

TEST(Nesting, DeepTemplatesAndClassesStayOnTheStack) {
  const std::string source =
      nested(5000, "template <typename T> class C { ", "int x; ", "}; ") + "\n";
  outline_test_support::run_with_stack(kSmallStack, [&] {
    auto outline = halyn_ast::parse(source, SourceLanguage::cpp);
    ASSERT_TRUE(outline.has_value());
    ASSERT_FALSE(outline->symbols.empty());
    EXPECT_EQ(outline->symbols[0].name, "C");
  });
}

// The chain of single-symbol levels an outline starts with, as deep as it
// goes, with each level's name.
std::vector<std::string> leading_chain(const std::vector<halyn_ast::Symbol>& symbols) {
  std::vector<std::string> names;
  const std::vector<halyn_ast::Symbol>* level = &symbols;
  while (!level->empty()) {
    names.push_back((*level)[0].name);
    level = &(*level)[0].children;
  }
  return names;
}

TEST(Nesting, DeeplyNestedTypesAndModulesParseOnASmallStack) {
  const struct {
    SourceLanguage language;
    std::string source;
    std::string outermost;
  } cases[] = {
      {SourceLanguage::ruby, nested(10000, "module M\n", "X = 1\n", "end\n"), "M"},
      {SourceLanguage::kotlin, nested(10000, "class K {\n", "fun f() {}\n", "}\n"), "K"},
      {SourceLanguage::scala, nested(10000, "object O {\n", "def f() = 1\n", "}\n"), "O"},
      {SourceLanguage::elixir, nested(10000, "defmodule E do\n", "def f, do: 1\n", "end\n"), "E"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(halyn_ast::language_name(row.language)));
    std::vector<std::string> chain;
    outline_test_support::run_with_stack(kSmallStack, [&] {
      auto outline = halyn_ast::parse(row.source, row.language);
      ASSERT_TRUE(outline.has_value());
      chain = leading_chain(outline->symbols);
    });
    // A grammar may turn the deepest levels into error nodes: the chain
    // starts at the outermost level and follows the nesting from there.
    ASSERT_GE(chain.size(), 2u);
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) EXPECT_EQ(chain[i], row.outermost) << i;
  }
}

TEST(Nesting, HundredThousandNestedDivsParseOnASmallStack) {
  const std::string source = "<div id=\"top\">" + nested(100000, "<div>", "x", "</div>") + "</div>";
  std::size_t symbols = 0;
  std::string first;
  outline_test_support::run_with_stack(kSmallStack, [&] {
    auto outline = halyn_ast::parse(source, SourceLanguage::html);
    ASSERT_TRUE(outline.has_value());
    symbols = outline->symbols.size();
    if (!outline->symbols.empty()) first = outline_test_support::describe(outline->symbols)[0];
  });
  EXPECT_EQ(symbols, 1u);
  EXPECT_EQ(first, "Variable top | <div> | -");
}

TEST(Threads, DifferentLanguagesParseAtOnce) {
  const struct {
    SourceLanguage language;
    std::string source;
    std::size_t symbols;
  } cases[] = {
      {SourceLanguage::rust, "fn a() {}\nstruct B;", 2},
      {SourceLanguage::python, "def a():\n    pass\nclass B:\n    pass", 2},
      {SourceLanguage::typescript, "function a() {}\ninterface B {}", 2},
      {SourceLanguage::javascript, "function a() {}\nclass B {}", 2},
      {SourceLanguage::go, "package p\nfunc A() {}\ntype B int", 2},
      {SourceLanguage::java, "class A {}\ninterface B {}", 2},
      {SourceLanguage::c, "int a(void);\nstruct B { int x; };", 2},
      {SourceLanguage::cpp, "namespace a {}\nclass B {};", 2},
      {SourceLanguage::kotlin, "fun a() {}\nclass B", 2},
      {SourceLanguage::scala, "object A\ntrait B", 2},
      {SourceLanguage::zig, "fn a() void {}\nconst B = 1;", 2},
      {SourceLanguage::r, "a <- 1\nb = function(x) x", 2},
      {SourceLanguage::bash, "a=1\nb() { :; }", 2},
      {SourceLanguage::lua, "local a = 1\nfunction b() end", 2},
      {SourceLanguage::ruby, "class A\nend\nmodule B\nend", 2},
      {SourceLanguage::html, "<p id=\"a\"></p><style></style>", 2},
      {SourceLanguage::css, ".a {}\n#b {}", 2},
      {SourceLanguage::json, "{\"a\": 1, \"b\": {}}", 2},
      {SourceLanguage::swift, "func a() {}\nstruct B {}", 2},
      {SourceLanguage::dart, "void a() {}\nclass B {}", 2},
      {SourceLanguage::php, "<?php function a() {}\nclass B {}", 2},
      {SourceLanguage::elixir, "defmodule A do\nend\ndef b, do: 1", 2},
  };
  std::vector<std::size_t> found(std::size(cases));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 50; ++round) {
        auto outline = halyn_ast::parse(cases[i].source, cases[i].language);
        found[i] = outline ? outline->symbols.size() : 0;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(found[i], cases[i].symbols) << i;
}

}  // namespace nesting_and_threads_test
