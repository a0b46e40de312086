// Parse and extraction of a generated 1 MB source per language beside the
// bare tree-sitter parse of the same text (parser made, language set, text
// parsed, tree and parser released: the floor `parse` cannot go under). One
// more HTML row nests 20,000 elements: the grammar's scanner reads its stack
// of open tags back before every token, so this row shows whether that work
// grows with the depth. The C++, C# and Elixir "deep" rows nest 100,000
// namespaces or modules, each under a doc comment: an extraction that grows
// faster than the input shows there as a share far above the flat rows'.
// Per language: milliseconds (min, median) of both, the share extraction
// adds, and the peak resident size of the outline run.
#include <tree_sitter/api.h>

#include <functional>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "halyn/ast/parse/parse.hpp"

namespace {

using halyn_ast::SourceLanguage;

struct Sample {
  SourceLanguage language;
  std::string unit;  // repeated to about 1 MB
  std::string_view row = {};  // the row's name, when not the language's
};

const std::vector<Sample>& samples() {
  static const std::vector<Sample> kSamples = {
      {SourceLanguage::rust, "/// Doc.\npub fn f(a: i32) -> i32 { a + 1 }\nstruct P { x: i32 }\nimpl P { fn m(&self) {} }\nuse std::io;\n"},
      {SourceLanguage::python, "import os\nMAX = 1\nclass A:\n    def m(self):\n        return 1\ndef f(x):\n    return x\n"},
      {SourceLanguage::typescript, "import { a } from './b';\nexport class A { m() { return 1; } }\ninterface I { x: number }\nconst F = () => 1;\n"},
      {SourceLanguage::javascript, "import x from 'y';\nclass A { m() { return 1; } }\nfunction f(a) { return a; }\nconst G = 1;\n"},
      {SourceLanguage::go, "func (s *S) M() error { return nil }\ntype R interface { Read() }\nconst A = 1\n"},
      {SourceLanguage::csharp,
       "using System;\nnamespace N {\n  /// Doc.\n  class A { int x; void M() { } }\n  enum E { A, B }\n}\n"},
      {SourceLanguage::java, "class A { int a; void m() { } }\ninterface I { void r(); }\n"},
      {SourceLanguage::c, "#include <stdio.h>\nint add(int a, int b) { return a + b; }\nstruct P { int x; };\n#define M 1\n"},
      {SourceLanguage::cpp, "namespace n { class W { int w; void d(); }; int f() { return 1; } }\n"},
      {SourceLanguage::kotlin, "class A {\n  fun m() {}\n  val x = 1\n}\nfun f() = 1\n"},
      {SourceLanguage::scala, "object A { def m(): Int = 1 }\nclass B { val x = 1 }\n"},
      {SourceLanguage::zig, "const std = @import(\"std\");\npub fn f() void {}\nconst S = struct { a: u8 };\n"},
      {SourceLanguage::r, "library(x)\nf <- function(a) a + 1\nn = 10\n"},
      {SourceLanguage::bash, "source ./a.sh\nexport A=1\nf() { echo hi; }\n"},
      {SourceLanguage::lua, "local json = require(\"json\")\nfunction M.f(a) return a end\nlocal x = 1\n"},
      {SourceLanguage::ruby, "require 'x'\nclass A\n  def m\n  end\nend\nMAX = 1\n"},
      {SourceLanguage::haskell, "f :: Int -> Int\nf x = x\ndata T = A | B\n"},
      {SourceLanguage::swift, "import Foundation\nstruct P {\n  var x: Int\n  func m() -> Int { return x }\n}\nfunc f() {}\n"},
      {SourceLanguage::dart, "import 'a.dart' as a;\nclass P {\n  int x = 1;\n  int m() => x;\n}\nvoid f() {}\n"},
      {SourceLanguage::php, "<?php\nnamespace N;\nuse A\\B;\nclass P {\n  public $x = 1;\n  function m() { return 1; }\n}\nfunction f() {}\n?>\n"},
      {SourceLanguage::elixir, "defmodule P do\n  use G\n  def m(x), do: x\n  defp n(y) do\n    y\n  end\nend\n"},
      {SourceLanguage::html, "<div id=\"a\"><p>x</p><script src=\"a.js\"></script></div>\n"},
      {SourceLanguage::css, ".a, #b { color: red; }\n@media (x) { .c { } }\n"},
  };
  return kSamples;
}

void bare_parse(const std::string& text, SourceLanguage language) {
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, halyn_ast::grammar(language));
  TSTree* tree = ts_parser_parse_string(parser, nullptr, text.data(), static_cast<std::uint32_t>(text.size()));
  ts_tree_delete(tree);
  ts_parser_delete(parser);
}

}  // namespace

int main() {
  constexpr int kRounds = 5;
  fmt::print("outline_languages: 1 MB per language, {} rounds, ms (min, median)\n\n", kRounds);
  fmt::print("{:<11} {:>19} {:>19}  {:>8}  {:>7}\n", "language", "parse + extract", "bare parse", "extract", "RSS MB");
  std::vector<Sample> all = samples();
  // JSON: one object of many keys, so that the top level holds them.
  std::string json = "{";
  for (int i = 0; json.size() < 1'000'000; ++i) json += "\"k" + std::to_string(i) + "\": {\"a\": [1, 2], \"b\": \"x\"},\n";
  json += "\"end\": 0}";
  for (Sample& sample : all) {
    std::string text;
    while (text.size() < 1'000'000) text += sample.unit;
    sample.unit = std::move(text);
  }
  all.push_back({SourceLanguage::json, std::move(json)});
  constexpr int kDepth = 20'000;
  std::string nested;
  for (int i = 0; i < kDepth; ++i) nested += "<div>";
  nested += "x";
  for (int i = 0; i < kDepth; ++i) nested += "</div>";
  all.push_back({SourceLanguage::html, std::move(nested), "html deep"});
  constexpr int kLevels = 100'000;
  const auto deep = [&](std::string_view open, std::string_view inner, std::string_view close) {
    std::string text;
    for (int i = 0; i < kLevels; ++i) text += open;
    text += inner;
    for (int i = 0; i < kLevels; ++i) text += close;
    return text;
  };
  all.push_back({SourceLanguage::cpp, deep("/// n\nnamespace n {\n", "void f();\n", "}\n"), "cpp deep"});
  all.push_back({SourceLanguage::csharp, deep("/// n\nnamespace N {\n", "class C {}\n", "}\n"), "csharp deep"});
  all.push_back({SourceLanguage::elixir, deep("## e\ndefmodule E do\n", "def f, do: 1\n", "end\n"), "elixir deep"});
  for (const Sample& sample : all) {
    halyn_bench::reset_peak();
    (void)halyn_ast::parse(sample.unit, sample.language);
    const long peak_kb = halyn_bench::status_kb("VmHWM");
    std::vector<std::function<void()>> runs = {
        [&] { (void)halyn_ast::parse(sample.unit, sample.language); },
        [&] { bare_parse(sample.unit, sample.language); },
    };
    const auto spreads = halyn_bench::interleaved_spreads(runs, kRounds);
    const std::string_view row = sample.row.empty() ? halyn_ast::language_name(sample.language) : sample.row;
    fmt::print("{:<11} {:>9.1f} {:>9.1f} {:>9.1f} {:>9.1f}  {:>7.1f}%  {:>7.1f}\n", row,
               spreads[0].min * 1e3, spreads[0].median * 1e3, spreads[1].min * 1e3, spreads[1].median * 1e3,
               (spreads[0].min / spreads[1].min - 1) * 100, static_cast<double>(peak_kb) / 1024);
  }
  fmt::print("\ngoal: extraction adds no more than 50% to the bare parse for any language\n");
  return 0;
}
