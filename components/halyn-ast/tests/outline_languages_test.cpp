// One table per language: a small source and the whole outline it gives,
// symbols as outline_test_support describes them, then the imports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "halyn/ast/parse/parse.hpp"
#include "outline_test_support.hpp"

namespace outline_languages_test {

using halyn_ast::SourceLanguage;
using outline_test_support::check;

TEST(RustOutline, ItemsImplsAndUses) {
  check(SourceLanguage::rust, {
      {"use std::io;\npub use self::a::b;\nuse a::{b, c};", {}, {"std::io", "pub use self::a::b", "a::{b, c}"}},
      {"mod net;", {"Module net | mod net | -"}, {}},
      {"mod net { fn inner() {} }", {"Module net | mod net | -"}, {}},
      {"impl<T: Clone> Show for Vec<T> {\n    fn show(&self) {}\n    const X: i32 = 1;\n}",
       {"Impl Vec<T> | impl<T: Clone> Show for Vec<T> | -", "  Method show | fn show(&self) | Vec<T>"}, {}},
      {"impl A {}", {"Impl A | impl A | -"}, {}},
      {"pub fn f(a: i32) -> i32 {\n    a\n}", {"Function f | pub fn f(a: i32) -> i32 | -"}, {}},
      {"const MAX: usize = 10;\nstatic S: &str = \"x\";",
       {"Variable MAX | const MAX: usize = | -", "Variable S | static S: &str = | -"}, {}},
      {"type Id = u64;", {"TypeAlias Id | type Id = u64; | -"}, {}},
      {"trait T { fn f(); }\nenum E { A, B }", {"Trait T | trait T | -", "Enum E | enum E | -"}, {}},
      {"struct P { x: i32 }\nstruct U;", {"Struct P | struct P | -", "Struct U | struct U; | -"}, {}},
      {"macro_rules! m { () => {} }\nextern \"C\" {}\nunion U { a: u8 }\nm!();", {}, {}},
  });
}

TEST(PythonOutline, ClassesFunctionsConstantsAndImports) {
  check(SourceLanguage::python, {
      {"MAX_SIZE = 10\nMAX2 = 1\nMax = 1\nself.X = 1\n_ = 1\na, B = 1, 2",
       {"Variable MAX_SIZE | MAX_SIZE = 10 | -", "Variable _ | _ = 1 | -"}, {}},
      {"LIMIT: int = 5", {"Variable LIMIT | LIMIT: int = 5 | -"}, {}},
      {"class A:\n    @staticmethod\n    @other\n    def m(self):\n        pass\n    class B:\n        pass\n"
       "    X = 1\n    def n(self):\n        pass\n",
       {"Class A | class A: | -", "  Method m | @other\ndef m(self): | A", "  Method n | def n(self): | A"}, {}},
      {"@dataclass\nclass P:\n    x: int", {"Class P | class P: | -"}, {}},
      {"@cache\ndef f(x):\n    return x", {"Function f | @cache\ndef f(x): | -"}, {}},
      {"def f():\n    def g():\n        pass", {"Function f | def f(): | -"}, {}},
      {"def f():\n    \"\"\"Doc.\"\"\"\n    return 1", {"Function f | def f(): | - | doc \"\"\"Doc.\"\"\""}, {}},
      {"## helper\ndef f():\n    return 1\n# plain\ndef g():\n    return 1",
       {"Function f | def f(): | - | doc ## helper", "Function g | def g(): | -"}, {}},
      {"import os\nfrom . import x\nfrom a import b, c\nif x:\n    import y",
       {}, {"import os", "from . import x", "from a import b, c"}},
  });
}

TEST(GoOutline, FunctionsMethodsTypesValuesAndImports) {
  check(SourceLanguage::go, {
      {"package main\nfunc (s *Server) Start() error { return nil }",
       {"Method Start | func (s *Server) Start() error | (s *Server)"}, {}},
      {"package p\nfunc Add(a, b int) int {\n\treturn a + b\n}", {"Function Add | func Add(a, b int) int | -"}, {}},
      {"package p\ntype Reader interface { Read(p []byte) (int, error) }",
       {"Interface Reader | Reader interface { Read(p []byte) (int, error) } | -",
        "  Method Read | Read(p []byte) (int, error) | Reader"}, {}},
      {"package p\ntype Point struct { X, Y int }\ntype ID string\ntype A = B",
       {"Struct Point | Point struct { X, Y int } | -", "TypeAlias ID | ID string | -"}, {}},
      {"package p\nconst (\n\tA = 1\n\tB = 2\n)\nvar (\n\tx = 1\n)\nvar y, z int",
       {"Variable A | A = 1 | -", "Variable B | B = 2 | -", "Variable y | y, z int | -"}, {}},
      {"package p\nimport (\n\t\"a\"\n\t\"b\"\n\t\"c\"\n)", {}, {"import (\n\t\"a\"\n\t\"b\"\n\t\"c\"\n)"}},
      {"package p\n// Start starts\nfunc Start() {}\n/// Stop stops\nfunc Stop() {}",
       {"Function Start | func Start() | -", "Function Stop | func Stop() | - | doc /// Stop stops"}, {}},
  });
}

TEST(COutline, FunctionsTypesMacrosAndIncludes) {
  check(SourceLanguage::c, {
      {"int add(int a, int b);", {"Function add | int add(int a, int b) | -"}, {}},
      {"char *dup(const char *s);\nint count = 0;", {}, {}},
      {"int main(void) {\n  return 0;\n}\nchar *name(void) { return 0; }",
       {"Function main | int main(void) | -", "Function name | char *name(void) | -"}, {}},
      {"typedef struct { int x; } Point;", {"TypeAlias Point | typedef struct { int x; } Point; | -"}, {}},
      {"struct Point { int x; };\nenum Color { RED, GREEN };\nunion U { int a; };",
       {"Struct Point | struct Point { int x; } | -", "Enum Color | enum Color { RED, GREEN } | -"}, {}},
      {"#define MAX 10\n#define SQR(x) ((x)*(x))\n", {"Variable MAX | #define MAX 10\n | -"}, {}},
      {"#include <stdio.h>\n#include \"local.h\"\n", {}, {"<stdio.h>", "\"local.h\""}},
      {"/** Adds. */\nint add(int a, int b);", {"Function add | int add(int a, int b) | - | doc /** Adds. */"}, {}},
  });
}

TEST(CppOutline, ClassesNamespacesTemplatesAndWhatCGives) {
  check(SourceLanguage::cpp, {
      {"class Widget {\n public:\n  int w;\n  void draw();\n  int size() const { return w; }\n  friend class F;\n};",
       {"Class Widget | class Widget | -", "  Variable w | int w | Widget", "  Method draw | void draw() | Widget",
        "  Method size | int size() const | Widget"}, {}},
      {"void Widget::draw() { }", {"Function Widget::draw | void Widget::draw() | -"}, {}},
      {"namespace { int f(); }", {"Module (anonymous) | namespace (anonymous) | -", "  Function f | int f() | -"}, {}},
      {"namespace a {\n#include <x.h>\nnamespace b { void g() {} }\n}\n#include <y.h>\n",
       {"Module a | namespace a | -", "  Module b | namespace b | -", "    Function g | void g() | -"}, {"<y.h>"}},
      {"template <typename T>\nT max(T a, T b) { return a; }", {"Function max | T max(T a, T b) | -"}, {}},
      {"class C {\n  template <typename T> void put(T v) {}\n};",
       {"Class C | class C | -", "  Method put | void put(T v) | C"}, {}},
      {"typedef struct { int x; } Point;\n#define LIMIT 4\n",
       {"TypeAlias Point | typedef struct { int x; } Point; | -", "Variable LIMIT | #define LIMIT 4\n | -"}, {}},
      {"class Outer { class Inner { void f(); }; };\nstruct S { int x; };",
       {"Class Outer | class Outer | -", "Struct S | struct S { int x; } | -"}, {}},
      {"class A {} a;\nint g();", {"Class A | class A | -", "Function g | int g() | -"}, {}},
  });
}

TEST(TypeScriptOutline, DeclarationsExportsAndImports) {
  check(SourceLanguage::typescript, {
      {"export function f() {}\nexport class A {}\nexport const handler = () => {}\nexport interface I {}\n"
       "export default function () {}",
       {"Function f | function f() | -", "Class A | class A | -"}, {}},
      {"const handler = (x) => { return x; };", {"Function handler | const handler = (x) => { return x; }; | -"}, {}},
      {"const f = function () {};", {"Function f | const f = function () {}; | -"}, {}},
      {"const MAX_SIZE = 10, minSize = 2;", {"Variable MAX_SIZE | const MAX_SIZE = 10, minSize = 2; | -"}, {}},
      {"const LIMIT2 = 5;\nlet x;", {}, {}},
      {"class Shape {\n  size = 1;\n  area() { return 0; }\n  static make() { return new Shape(); }\n}",
       {"Class Shape | class Shape | -", "  Method area | area() | Shape", "  Method make | static make() | Shape"},
       {}},
      {"interface Point { x: number }\nenum Color { Red }\ntype Id = string;",
       {"Interface Point | interface Point | -", "Enum Color | enum Color | -", "TypeAlias Id | type Id = string; | -"},
       {}},
      {"import { a } from \"./b\";", {}, {"import { a } from \"./b\";"}},
      {"function outer() { function inner() {} }", {"Function outer | function outer() | -"}, {}},
      {"const App = () => <div>hi</div>;", {"Function App | const App = () => <div>hi</div>; | -"}, {}},
  });
}

TEST(JavaScriptOutline, DeclarationsExportsAndImports) {
  check(SourceLanguage::javascript, {
      {"export function f() {}\nexport class A {}\nexport const handler = () => {}",
       {"Function f | function f() | -", "Class A | class A | -"}, {}},
      {"const handler = (x) => { return x; };", {"Function handler | const handler = (x) => { return x; }; | -"}, {}},
      {"const f = function () {};\nconst MAX = 1;",
       {"Function f | const f = function () {}; | -", "Variable MAX | const MAX = 1; | -"}, {}},
      {"class Shape {\n  area() { return 0; }\n}", {"Class Shape | class Shape | -", "  Method area | area() | Shape"},
       {}},
      {"import x from 'y'", {}, {"import x from 'y'"}},
      {"/** Adds. */\nfunction add(a, b) { return a + b; }",
       {"Function add | function add(a, b) | - | doc /** Adds. */"}, {}},
  });
}

TEST(JavaOutline, PackageImportsAndTypes) {
  check(SourceLanguage::java, {
      {"/** doc */\npackage com.example.app;", {"Module com.example.app | package com.example.app; | -"}, {}},
      {"import java.util.List;\nimport static java.util.Map.entry;\nimport java.util.*;",
       {}, {"java.util.List", "static java.util.Map.entry", "java.util.*"}},
      {"class A {\n  int a, b;\n  A() {}\n  void run() {}\n  class Inner {}\n}",
       {"Class A | class A | -", "  Variable a | int a, b; | A", "  Method A | A() | A", "  Method run | void run() | A"},
       {}},
      {"interface I {\n  void run();\n  int X = 1;\n}", {"Interface I | interface I | -", "  Method run | void run(); | I"},
       {}},
      {"record P(int x) {\n  int y() { return x; }\n}", {"Class P | record P(int x) | -", "  Method y | int y() | P"}, {}},
      {"enum E { A; void m() {} }\n@interface Ann { String value(); }",
       {"Enum E | enum E | -", "Interface Ann | @interface Ann | -"}, {}},
      {"@Deprecated\npublic class D {}", {"Class D | @Deprecated\npublic class D | -"}, {}},
      {"/** Runs. */\nclass R {}", {"Class R | class R | - | doc /** Runs. */"}, {}},
  });
}

}  // namespace outline_languages_test
