// One table per language of the Apple, Flutter, web-server and BEAM family:
// a small source and the whole outline it gives.
#include <gtest/gtest.h>

#include "halyn/ast/parse/parse.hpp"
#include "outline_test_support.hpp"

namespace outline_languages_last_test {

using halyn_ast::SourceLanguage;
using outline_test_support::check;

TEST(SwiftOutline, TypesMembersPropertiesAndImports) {
  check(SourceLanguage::swift, {
      {"import Foundation\n@testable import Mod", {}, {"Foundation", "@testable import Mod"}},
      {"struct Point {\n  var x: Int\n  func norm() -> Int { return 1 }\n}",
       {"Struct Point | struct Point | -", "  Variable x | var x: Int | Point",
        "  Method norm | func norm() -> Int | Point"}, {}},
      {"protocol Shape {\n  func draw()\n}", {"Interface Shape | protocol Shape | -", "  Method draw | func draw() | Shape"},
       {}},
      {"func top() {}\nclass C: Base {\n  func m() {}\n}",
       {"Function top | func top() | -", "Class C | class C: Base | -", "  Method m | func m() | C"}, {}},
      {"let (a, b) = (1, 2)\nvar total =\n  40 + 2", {"Variable a | let (a, b) = (1, 2) | -", "Variable total | var total = | -"},
       {}},
      {"enum Color {\n  case red, green\n  func f() {}\n}",
       {"Enum Color | enum Color | -", "  Method f | func f() | Color"}, {}},
      {"typealias Handler = (Int) -> Void", {"TypeAlias Handler | typealias Handler = (Int) -> Void | -"}, {}},
      {"class Outer {\n  struct Inner {\n    import Nope\n    let n = 1\n  }\n}",
       {"Class Outer | class Outer | -", "  Struct Inner | struct Inner | Outer", "    Variable n | let n = 1 | Inner"},
       {}},
      {"/// Doc.\nfunc documented() {}", {"Function documented | func documented() | - | doc /// Doc."}, {}},
  });
}

TEST(DartOutline, ClassesFunctionsAliasesAndDirectives) {
  check(SourceLanguage::dart, {
      {"import 'package:json_kit/codec.dart' as codec;\nimport \"dart:math\";\nimport 'a.dart' show B;\n"
       "export 'src/a.dart';",
       {}, {"package:json_kit/codec.dart as codec", "dart:math", "a.dart' show B", "src/a.dart"}},
      {"class Point extends Base {\n  int x = 1;\n  Point(this.x);\n  int norm() => x;\n}",
       {"Class Point | class Point extends Base | -", "  Method norm | int norm() | Point"}, {}},
      {"int top(int a) { return a; }", {"Function top | int top(int a) | -"}, {}},
      {"mixin M on A { void m() {} }\nenum E { a, b; void f() {} }",
       {"Trait M | mixin M on A | -", "  Method m | void m() | M", "Enum E | enum E | -", "  Method f | void f() | E"},
       {}},
      {"typedef Cb = void Function(int);", {"TypeAlias Cb | typedef Cb = void Function(int); | -"}, {}},
      {"abstract class I { void h(); }", {"Class I | abstract class I | -", "  Method h | void h() | I"}, {}},
      {"/// Doc.\nvoid f() {}", {"Function f | void f() | - | doc /// Doc."}, {}},
  });
}

TEST(PhpOutline, NamespacesTypesMembersAndUses) {
  check(SourceLanguage::php, {
      {"<?php\nnamespace App\\Models;\nuse Vendor\\Support\\Str;\nclass User extends Model {}",
       {"Module App\\Models | namespace App\\Models | -", "  Class User | class User extends Model | App\\Models"},
       {"use Vendor\\Support\\Str;"}},
      {"<?php\nnamespace A;\nfunction f() {}\nnamespace B;\nfunction g() {}\nconst C = 1;",
       {"Module A | namespace A | -", "  Function f | function f() | A", "Module B | namespace B | -",
        "  Function g | function g() | B", "  Variable C | const C = 1 | B"}, {}},
      {"<?php\nnamespace { function f() {} }\nfunction g() {}",
       {"Module (anonymous) | namespace (anonymous) | -", "  Function f | function f() | (anonymous)",
        "Function g | function g() | -"}, {}},
      {"<?php\nabstract class Job {\n  use HasName;\n  public int $a = 1, $b = 2;\n"
       "  abstract public function run();\n  public function go(): int { return 1; }\n}",
       {"Class Job | abstract class Job | -", "  Variable $a | public int $a = 1, $b = 2 | Job",
        "  Variable $b | public int $a = 1, $b = 2 | Job", "  Method run | abstract public function run() | Job",
        "  Method go | public function go(): int | Job"}, {}},
      {"<?php\nconst A = 1, B = 2;", {"Variable A | const A = 1, B = 2 | -", "Variable B | const A = 1, B = 2 | -"}, {}},
      {"<?php\nenum Suit: string { case Hearts = 'H'; }\ninterface I { public function h(); }\ntrait T {}",
       {"Enum Suit | enum Suit: string { case Hearts = 'H'; } | -", "Interface I | interface I | -",
        "  Method h | public function h() | I", "Trait T | trait T | -"}, {}},
      {"<?php\nfunction f() { use_it(); }\n/** Doc. */\nfunction g() {}", {"Function f | function f() | -",
        "Function g | function g() | - | doc /** Doc. */"}, {}},
  });
}

TEST(ElixirOutline, ModulesDefinitionsStructsAndDirectives) {
  check(SourceLanguage::elixir, {
      {"defmodule MyApp.Accounts.User do\n  def get(id), do: id\n  defp check(x) when x > 0 do\n    x\n  end\nend",
       {"Module MyApp.Accounts.User | defmodule MyApp.Accounts.User do | -",
        "  Function get | def get(id), do: id | MyApp.Accounts.User",
        "  Function check | defp check(x) when x > 0 do | MyApp.Accounts.User"}, {}},
      {"defmodule M do\n  defmacro __using__(opts) do\n    :ok\n  end\nend",
       {"Module M | defmodule M do | -", "  Function __using__ | defmacro __using__(opts) do | M"}, {}},
      {"defmodule User do\n  defstruct [:name, :age]\nend\ndefstruct [:x]",
       {"Module User | defmodule User do | -", "  Struct User | defstruct [:name, :age] | User"}, {}},
      {"alias MyApp.Repo\nimport Ecto.Query, only: [from: 2]\nimport :math\ndefmodule S do\n  use GenServer\nend",
       {"Module S | defmodule S do | -"}, {"MyApp.Repo", "Ecto.Query", ":math", "GenServer"}},
      {"defmodule Outer do\n  defmodule Inner do\n    def f, do: 1\n  end\n  def g, do: 2\nend",
       {"Module Outer | defmodule Outer do | -", "  Module Inner | defmodule Inner do | -",
        "    Function f | def f, do: 1 | Inner", "  Function g | def g, do: 2 | Outer"}, {}},
      {"def top(a), do: a", {"Function top | def top(a), do: a | -"}, {}},
      {"defmodule(Paren, do: nil)\ndef(add(a, b), do: a + b)\nimport(Foo)",
       {"Module Paren | defmodule(Paren, do: nil) | -", "Function add | def(add(a, b), do: a + b) | -"}, {"Foo"}},
      {"defmodule B do\n  def outer do\n    def inner, do: 1\n  end\n  if true do\n    def guarded, do: 1\n  end\nend",
       {"Module B | defmodule B do | -", "  Function outer | def outer do | B", "  Function guarded | def guarded, do: 1 | B"},
       {}},
  });
}

}  // namespace outline_languages_last_test
