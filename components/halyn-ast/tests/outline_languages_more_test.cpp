// One table per language of the JVM, scripting, systems and markup family:
// a small source and the whole outline it gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "halyn/ast/parse/parse.hpp"
#include "outline_test_support.hpp"

namespace outline_languages_more_test {

using halyn_ast::SourceLanguage;
using outline_test_support::check;

TEST(KotlinOutline, PackagesImportsAndNestedTypes) {
  check(SourceLanguage::kotlin, {
      {"package com.example\nimport foo.bar.Baz as B\n",
       {"Module com.example | package com.example | -"}, {"foo.bar.Baz as B"}},
      {"fun main() {}", {"Function main | fun main() | -"}, {}},
      {"class Outer {\n  fun run() {}\n  class Inner {\n    fun go() {}\n  }\n}",
       {"Class Outer | class Outer | -", "  Method run | fun run() | Outer", "  Class Inner | class Inner | Outer",
        "    Method go | fun go() | Inner"}, {}},
      {"val answer: Int =\n  42", {"Variable answer | val answer: Int = | -"}, {}},
      {"interface Shape {\n  fun area(): Double\n}",
       {"Interface Shape | interface Shape | -", "  Method area | fun area(): Double | Shape"}, {}},
      {"enum class Color { RED, GREEN }", {"Enum Color | enum class Color | -"}, {}},
      {"object Registry {\n  val items = 1\n}",
       {"Class Registry | object Registry | -", "  Variable items | val items = 1 | Registry"}, {}},
      {"/** Doc. */\nfun documented() = 1", {"Function documented | fun documented() | - | doc /** Doc. */"}, {}},
  });
}

TEST(ScalaOutline, PackagesImportsAndNestedTypes) {
  check(SourceLanguage::scala, {
      {"object Main { def run(): Unit = () }",
       {"Class Main | object Main | -", "  Method run | def run(): Unit = | Main"}, {}},
      {"val (a, b) = pair", {"Variable (a, b) | val (a, b) = pair | -"}, {}},
      {"type Id = String", {"TypeAlias Id | type Id = String | -"}, {}},
      {"import scala.collection.mutable.{Map, Set}", {}, {"scala.collection.mutable.{Map, Set}"}},
      {"class C {\n  import scala.collection.mutable.{Map, Set}\n  var n = 1\n}",
       {"Class C | class C | -", "  Variable n | var n = 1 | C"}, {}},
      {"package a.b\ntrait T {\n  def f: Int\n  def g(): Int = 1\n}",
       {"Module a.b | package a.b | -", "Trait T | trait T | -", "  Method g | def g(): Int = | T"}, {}},
  });
}

TEST(ZigOutline, FunctionsTestsValuesAndImports) {
  check(SourceLanguage::zig, {
      {"const std = @import(\"std\");\nconst fs = @import(\"std\").fs;", {}, {"std as std", "std as fs"}},
      {"const n = @sizeOf(u8);", {"Variable n | const n = @sizeOf(u8); | -"}, {}},
      {"const S = struct {\n  a: u8,\n};\nconst E = enum { a };",
       {"Struct S | const S = struct { | -", "Enum E | const E = enum { a }; | -"}, {}},
      {"test \"adds\" {}\ntest {}", {"Function adds | test \"adds\" {} | -", "Function test | test {} | -"}, {}},
      {"pub fn main() void {\n}\nextern fn f() void;",
       {"Function main | pub fn main() void | -", "Function f | extern fn f() void; | -"}, {}},
      {"/// Doc.\nconst x: u8 = 1;", {"Variable x | const x: u8 = 1; | - | doc /// Doc."}, {}},
  });
}

TEST(ROutline, AssignmentsAndLoadedPackages) {
  check(SourceLanguage::r, {
      {"f <- function(x) x + 1", {"Function f | f <- function(x) | -"}, {}},
      {"f = function(x, y) x", {"Function f | f = function(x, y) | -"}, {}},
      {"x <- library(dplyr)\nsuppressMessages(library(x))\na + b", {}, {}},
      {"n = 10\n1 -> m", {"Variable n | n = 10 | -", "Variable m | 1 -> m | -"}, {}},
      {"library(dplyr)\nrequire('x')\nsource(\"a.R\")\nlibrary(package = \"p\")", {}, {"dplyr", "x", "a.R", "p"}},
  });
}

TEST(BashOutline, FunctionsVariablesAndSourcedFiles) {
  check(SourceLanguage::bash, {
      {"source ./lib.sh\n. \"x.sh\"\necho hi", {}, {"./lib.sh", "x.sh"}},
      {"export PATH=/usr/bin", {"Variable PATH | export PATH=/usr/bin | -"}, {}},
      {"readonly A=1 B=2", {"Variable A | readonly A=1 B=2 | -", "Variable B | readonly A=1 B=2 | -"}, {}},
      {"# comment\nf() { :; }\n## doc\nfunction g {\n  :\n}",
       {"Function f | f() { :; } | -", "Function g | function g { | - | doc ## doc"}, {}},
      {"X=3", {"Variable X | X=3 | -"}, {}},
  });
}

TEST(LuaOutline, FunctionsTablesAndRequires) {
  check(SourceLanguage::lua, {
      {"local json = require(\"json\")", {}, {"json as json"}},
      {"local lib = require(name)", {"Variable lib | local lib = require(name) | -"}, {}},
      {"require \"socket\"", {}, {"socket"}},
      {"local M = {}", {"Variable M | local M = {} | -"}, {}},
      {"function M.new(opts) return 1 end\nfunction M:draw() return 1 end\nfunction a.b.c:d() end",
       {"Function new | function M.new(opts) | M", "Method draw | function M:draw() | M",
        "Method d | function a.b.c:d() end | a"}, {}},
      {"local function clamp(x) return x end", {"Function clamp | local function clamp(x) | -"}, {}},
      {"handler = function()\n  return 1\nend", {"Function handler | handler = function() | -"}, {}},
      {"function outer()\n  local inner = 1\nend", {"Function outer | function outer() | -"}, {}},
  });
}

TEST(HtmlOutline, BlocksIdsAndLinkedResources) {
  check(SourceLanguage::html, {
      {"<div id=\"main\"><p id=\"inner\">x</p></div>",
       {"Variable main | <div> | -", "Variable inner | <p> | -"}, {}},
      {"<DIV id=\"main\"></DIV>", {"Variable main | <div> | -"}, {}},
      {"<div ID=\"main\"></div><div id=main></div>", {}, {}},
      {"<script src=\"app.js\"></script><script>let a;</script>", {"Module script |  | -"}, {"app.js"}},
      {"<link rel=\"stylesheet\" href=\"style.css\"><link href=\"x\"/>", {}, {"style.css"}},
      {"<style>a {}</style><template id=\"row\"><b></b></template>",
       {"Module style |  | -", "Module template |  | -", "Variable row | <template> | -"}, {}},
  });
}

TEST(CssOutline, SelectorsMediaKeyframesAndImports) {
  check(SourceLanguage::css, {
      {".btn, #main, div > p { }", {"Variable .btn | .btn | -", "Variable #main | #main | -"}, {}},
      {".nav .item { }", {"Variable .nav .item | .nav .item | -"}, {}},
      {"@media (max-width: 600px) { .a { } }",
       {"Module @media (max-width: 600px) | @media (max-width: 600px) | -"}, {}},
      {"@keyframes spin { from { } }", {"Function spin | @keyframes spin | -"}, {}},
      {"@import url(theme.css);\n@import url(\"theme.css\");\n@import 'print.css' print;\n@import url();", {},
       {"theme.css", "theme.css", "print.css", ""}},
  });
}

TEST(JsonOutline, TopLevelKeysTwoLevelsDeep) {
  check(SourceLanguage::json, {
      {"{\"name\": \"app\", \"version\": 2, \"scripts\": {\"build\": \"make\", \"deps\": {\"a\": 1}}}",
       {"Variable name | \"app\" | -", "Variable version | 2 | -", "Module scripts |  | -",
        "  Variable build | \"make\" | -", "  Module deps |  | -"}, {}},
      {"[1, {\"a\": 2}]", {}, {}},
  });
}

TEST(RubyOutline, NestedModulesClassesAndRequires) {
  check(SourceLanguage::ruby, {
      {"require \"json\"\nrequire_relative('lib/util')\nrequire File.join(dir, name)", {},
       {"json", "lib/util", "File.join(dir, name"}},
      {"module A\n  class B\n    def c\n    end\n  end\nend",
       {"Module A | module A | -", "  Class B | class B | A", "    Method c | def c\n    end | B"}, {}},
      {"def greet\nend\ndef self.build\nend", {"Function greet | def greet\nend | -", "Method build | def self.build\nend | -"},
       {}},
      {"MAX = 10\nmax = 10\nFoo::BAR = 1\n::MAX = 10",
       {"Variable MAX | MAX = 10 | -", "Variable Foo::BAR | Foo::BAR = 1 | -"}, {}},
      {"class Foo; end\nclass Bar < Base\n  X = 1\n  require 'inside'\nend",
       {"Class Foo | class Foo; end | -", "Class Bar | class Bar < Base | -", "  Variable X | X = 1 | Bar"}, {}},
  });
}

TEST(HaskellOutline, FunctionsTypesClassesInstancesAndImports) {
  check(SourceLanguage::haskell, {
      {"add :: Int -> Int -> Int\n-- adds\nadd x y = x + y", {"Function add | add :: Int -> Int -> Int | -"}, {}},
      {"fact 0 = 1\nfact n = n * fact (n - 1)", {"Function fact | fact 0 = 1 | -"}, {}},
      {"data Shape = Circle Double | Square Double",
       {"Enum Shape | data Shape = Circle Double | Square Double | -", "  Variable Circle | Circle Double | Shape",
        "  Variable Square | Square Double | Shape"}, {}},
      {"instance Show Shape where\n  show _ = \"\"", {"Impl Show Shape | instance Show Shape where | -"}, {}},
      {"class Container f where\n  empty :: f a\n  empty = undefined",
       {"Trait Container | class Container f where | -", "  Method empty | empty :: f a | Container"}, {}},
      {"import qualified Data.Map as M\nimport Data.List (sortBy)", {}, {"Data.Map as M", "Data.List"}},
      {"type Id = Int\nlen :: Int", {"TypeAlias Id | type Id = Int | -"}, {}},
  });
}

TEST(CSharpOutline, NamespacesTypesMembersAndUsings) {
  check(SourceLanguage::csharp, {
      {"using System.Text;\nusing static System.Math;", {}, {"using System.Text;", "using static System.Math;"}},
      {"namespace App.Core { using System.IO; class A { void M() {} } }",
       {"Module App.Core | namespace App.Core | -", "  Class A | class A | App.Core", "    Method M | void M() | A"},
       {"using System.IO;"}},
      {"class P {\n  private int a = 1, b;\n  public event Action Changed, Closed;\n}",
       {"Class P | class P | -", "  Variable a | private int a = 1, b | P", "  Variable b | private int a = 1, b | P",
        "  Variable Changed | public event Action Changed, Closed | P",
        "  Variable Closed | public event Action Changed, Closed | P"},
       {}},
      {"interface IRunner { void Run(); }",
       {"Interface IRunner | interface IRunner | -", "  Method Run | void Run() | IRunner"}, {}},
      {"public delegate void Handler(object sender);",
       {"TypeAlias Handler | public delegate void Handler(object sender) | -"}, {}},
      {"enum Color { Red, Green = 2 }",
       {"Enum Color | enum Color | -", "  Variable Red | Red | Color", "  Variable Green | Green = 2 | Color"}, {}},
      {"public record Point(int X, int Y);", {"Class Point | public record Point(int X, int Y); | -"}, {}},
      {"struct S {\n  public S(int x) { }\n  ~S() { }\n  public int X { get; set; }\n  int Twice() => X * 2;\n}",
       {"Struct S | struct S | -", "  Method S | public S(int x) | S", "  Method S | ~S() | S",
        "  Variable X | public int X { get; set; } | S", "  Method Twice | int Twice() | S"},
       {}},
      {"/// <summary>Doc.</summary>\n// plain\nclass Plain {}\n/// <summary>Doc.</summary>\n[Serializable]\nclass Kept {}",
       {"Class Plain | class Plain | -", "Class Kept | [Serializable]\nclass Kept | - | doc /// <summary>Doc.</summary>"},
       {}},
      {"namespace Outer { namespace Inner { struct T {} } }",
       {"Module Outer | namespace Outer | -", "  Module Inner | namespace Inner | Outer", "    Struct T | struct T | Inner"},
       {}},
      {"namespace Flat;\nusing System;\nclass C {}",
       {"Module Flat | namespace Flat | -", "Class C | class C | -"}, {"using System;"}},
      {"class Box { using X = System.Int32; class Inner { } }",
       {"Class Box | class Box | -", "  Class Inner | class Inner | Box"}, {}},
      // The grammar gives a namespace without a name a missing, empty one,
      // so the "(anonymous)" of a namespace without the field never shows.
      {"namespace { class A {} }", {"Module  | namespace  | -", "  Class A | class A | "}, {}},
  });
}

// The symbols of one field declaration all span the whole declaration.
TEST(CSharpOutline, AFieldsDeclaratorsShareTheDeclarationsSpan) {
  const std::string source = "class P { private int a = 1, b; }";
  auto outline = halyn_ast::parse(source, SourceLanguage::csharp);
  ASSERT_TRUE(outline.has_value());
  ASSERT_EQ(outline->symbols.size(), 1u);
  const auto& members = outline->symbols[0].children;
  ASSERT_EQ(members.size(), 2u);
  const std::size_t start = source.find("private");
  for (const halyn_ast::Symbol& member : members) {
    EXPECT_EQ(member.span.start_byte, start) << member.name;
    EXPECT_EQ(member.span.end_byte, source.find(';') + 1) << member.name;
  }
}

}  // namespace outline_languages_more_test
