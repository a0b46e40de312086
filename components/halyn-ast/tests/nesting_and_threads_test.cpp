// Deeply nested sources parse on a small stack, outlines take time linear
// in the input however deep or wide it is, and parses of different
// languages run at once (the ThreadSanitizer build checks them).
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "halyn/ast/parse/parse.hpp"
#include "halyn/core/sanitizers.hpp"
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
      {SourceLanguage::csharp, nested(10000, "namespace N {\n", "class C {}\n", "}\n"), "N"},
      {SourceLanguage::csharp, nested(10000, "class T {\n", "void M() {}\n", "}\n"), "T"},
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

// A parse whose time is printed and held to a bound that only an outline
// quadratic in the input misses (100,000 levels of it took minutes): the
// figure itself belongs to the benchmark and the report. Builds with a
// sanitizer run many times slower and are held to no bound.
template <class Body>
void within_linear_time(std::string_view what, Body&& body) {
  constexpr auto kBound = std::chrono::seconds(60);
  const auto start = std::chrono::steady_clock::now();
  outline_test_support::run_with_stack(kSmallStack, body);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  std::cout << "[ outline  ] " << what << ": "
            << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms\n";
  if (!HALYN_ADDRESS_SANITIZER && !HALYN_THREAD_SANITIZER) EXPECT_LT(elapsed, kBound) << what;
}

constexpr std::size_t kLevels = 100000;

TEST(Nesting, AHundredThousandNestedNamespacesGiveTheWholeModuleChain) {
  const std::string source = nested(kLevels, "namespace n {\n", "/// doc\nvoid f();\n", "}\n");
  std::size_t modules = 0;
  std::string innermost;
  within_linear_time("cpp, 100000 nested namespaces", [&] {
    auto outline = halyn_ast::parse(source, SourceLanguage::cpp);
    ASSERT_TRUE(outline.has_value());
    const std::vector<halyn_ast::Symbol>* level = &outline->symbols;
    while (level->size() == 1 && (*level)[0].kind == halyn_ast::SymbolKind::module) {
      EXPECT_EQ((*level)[0].name, "n");
      ++modules;
      level = &(*level)[0].children;
    }
    if (level->size() == 1) innermost = outline_test_support::describe(*level)[0];
  });
  EXPECT_EQ(modules, kLevels);
  EXPECT_EQ(innermost, "Function f | void f() | - | doc /// doc");
}

// Every language whose walk follows the nesting, a hundred thousand levels
// deep: the outline follows the levels the grammar builds, from the top.
TEST(Nesting, AHundredThousandLevelsTakeLinearTimeInEveryNestingLanguage) {
  const struct {
    SourceLanguage language;
    std::string source;
    std::string outermost;
  } cases[] = {
      {SourceLanguage::csharp, nested(kLevels, "/// n\nnamespace N {\n", "class C {}\n", "}\n"), "N"},
      {SourceLanguage::ruby, nested(kLevels, "## m\nmodule M\n", "X = 1\n", "end\n"), "M"},
      {SourceLanguage::kotlin, nested(kLevels, "/// k\nclass K {\n", "fun f() {}\n", "}\n"), "K"},
      {SourceLanguage::scala, nested(kLevels, "/** o */\nobject O {\n", "def f() = 1\n", "}\n"), "O"},
      {SourceLanguage::elixir, nested(kLevels, "## e\ndefmodule E do\n", "def f, do: 1\n", "end\n"), "E"},
      {SourceLanguage::php, "<?php\n" + nested(kLevels, "/** n */\nnamespace N {\n", "function f() {}\n", "}\n"), "N"},
      {SourceLanguage::swift, nested(kLevels, "/// s\nstruct S {\n", "func f() {}\n", "}\n"), "S"},
      {SourceLanguage::dart, nested(kLevels, "/// d\nclass D {\n", "void f() {}\n", "}\n"), "D"},
  };
  for (const auto& row : cases) {
    const std::string name(halyn_ast::language_name(row.language));
    SCOPED_TRACE(name);
    std::vector<std::string> chain;
    within_linear_time(name + ", 100000 levels", [&] {
      auto outline = halyn_ast::parse(row.source, row.language);
      ASSERT_TRUE(outline.has_value());
      chain = leading_chain(outline->symbols);
    });
    ASSERT_GE(chain.size(), 2u);
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) ASSERT_EQ(chain[i], row.outermost) << i;
  }
}

// `prefix`, then `count` declarations, the "%" of each `declaration`
// replaced by its number.
std::string repeated(std::size_t count, std::string_view prefix, std::string_view declaration) {
  std::string text(prefix);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string number = std::to_string(i);
    for (char c : declaration) {
      if (c == '%') text += number;
      else text += c;
    }
  }
  return text;
}

// Every language whose outline reads its declarations in a row, a hundred
// thousand of them, each under its doc comment (or, for Python and Haskell,
// its decorator and type signature): the last one still has what stands
// above it.
TEST(Nesting, AHundredThousandDeclarationsInARowTakeLinearTime) {
  const struct {
    SourceLanguage language;
    std::string source;
    std::string last;
  } cases[] = {
      {SourceLanguage::rust, repeated(kLevels, "", "/// d\nfn f%() {}\n"), "Function f99999 | fn f99999() | - | doc /// d"},
      {SourceLanguage::python, repeated(kLevels, "", "@d\ndef f%(): pass\n"), "Function f99999 | @d\ndef f99999(): | -"},
      {SourceLanguage::python, repeated(kLevels, "class A:\n", "  @d\n  def m%(self): pass\n"), "  Method m99999 | @d\ndef m99999(self): | A"},
      {SourceLanguage::typescript, repeated(kLevels, "", "/** d */\nfunction f%() {}\n"),
       "Function f99999 | function f99999() | - | doc /** d */"},
      {SourceLanguage::javascript, repeated(kLevels, "", "/** d */\nfunction f%() {}\n"),
       "Function f99999 | function f99999() | - | doc /** d */"},
      {SourceLanguage::go, repeated(kLevels, "package p\n", "/// d\nfunc F%() {}\n"),
       "Function F99999 | func F99999() | - | doc /// d"},
      {SourceLanguage::java, repeated(kLevels, "", "/** d */\nclass C% {}\n"), "Class C99999 | class C99999 | - | doc /** d */"},
      {SourceLanguage::c, repeated(kLevels, "", "/// d\nint f%(void);\n"), "Function f99999 | int f99999(void) | - | doc /// d"},
      {SourceLanguage::cpp, repeated(kLevels, "", "/// d\nint f%();\n"), "Function f99999 | int f99999() | - | doc /// d"},
      {SourceLanguage::zig, repeated(kLevels, "", "/// d\nconst c% = 1;\n"), "Variable c99999 | const c99999 = 1; | - | doc /// d"},
      {SourceLanguage::r, repeated(kLevels, "", "## d\nv% <- 1\n"), "Variable v99999 | v99999 <- 1 | - | doc ## d"},
      {SourceLanguage::bash, repeated(kLevels, "", "## d\nv%=1\n"), "Variable v99999 | v99999=1 | - | doc ## d"},
      {SourceLanguage::lua, repeated(kLevels, "", "--- d\nlocal v% = 1\n"), "Variable v99999 | local v99999 = 1 | -"},
      {SourceLanguage::haskell, repeated(kLevels, "", "f% :: Int -> Int\n-- n\nf% x = x\n"), "Function f99999 | f99999 :: Int -> Int | -"},
      {SourceLanguage::csharp, repeated(kLevels, "", "/// d\nclass C% {}\n"), "Class C99999 | class C99999 | - | doc /// d"},
  };
  for (const auto& row : cases) {
    const std::string name(halyn_ast::language_name(row.language));
    SCOPED_TRACE(name);
    std::vector<std::string> outline_lines;
    within_linear_time(name + ", 100000 declarations in a row", [&] {
      auto outline = halyn_ast::parse(row.source, row.language);
      ASSERT_TRUE(outline.has_value());
      if (!outline->symbols.empty()) {
        outline_lines = outline_test_support::describe(std::vector<halyn_ast::Symbol>{outline->symbols.back()});
      }
    });
    // The last line: the last symbol, or its last child.
    ASSERT_FALSE(outline_lines.empty());
    EXPECT_EQ(outline_lines.back(), row.last);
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
      {SourceLanguage::csharp, "namespace A {}\nclass B {}", 2},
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
