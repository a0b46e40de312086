// The outline of one source text: the declarations a language's extractor
// recognises (each with its kind, name, span, signature, doc comment, parent
// and nested children) and its imports.
//
// An outline owns all its strings and lists; it refers neither to the source
// text nor to the syntax tree it was read from, both gone once `parse`
// returns. Rows and columns are tree-sitter's zero-based points, narrowed to
// 32 bits; columns count bytes.
//
// Thread-safety: plain values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TSNode;

namespace halyn_ast {

// What a symbol declares. Nothing outside the extractors reads the number.
enum class SymbolKind : std::uint8_t {
  function,    // also a test block or a function-valued assignment
  method,      // a function declared inside a type
  struct_,     // struct or record-like value type
  class_,
  enum_,
  trait,       // trait, mixin or type class
  interface,   // interface or protocol
  variable,    // constant, static, variable, object-like macro, field, property, data key
  module,      // module, namespace or package-like container
  type_alias,  // type alias, typedef or type synonym
  impl,        // implementation block or instance declaration
};

// The languages an outline can be made for. The value indexes the grammar
// table and selects the extractor; the order is fixed.
enum class SourceLanguage : std::uint8_t {
  rust,
  python,
  typescript,  // parsed with the TSX grammar, so JSX parses as well
  javascript,
  go,
  csharp,      // no grammar in this build: `parse` answers absent
  java,
  c,
  cpp,
  ruby,
  php,
  swift,
  kotlin,
  scala,
  dart,
  zig,
  lua,
  elixir,
  haskell,
  r,
  bash,
  html,
  css,
  json,
};

inline constexpr std::size_t kSourceLanguageCount = 24;

struct Span {
  std::size_t start_byte = 0;
  std::size_t end_byte = 0;  // just past the node's last byte
  std::uint32_t start_line = 0;
  std::uint32_t start_column = 0;
  std::uint32_t end_line = 0;
  std::uint32_t end_column = 0;

  static Span from_node(const TSNode& node);

  bool operator==(const Span&) const = default;
};

// Children nest as deep as the source does, so a symbol is destroyed
// without recursing once per level.
struct Symbol {
  Symbol() = default;
  Symbol(const Symbol&) = default;
  Symbol(Symbol&&) noexcept = default;
  Symbol& operator=(const Symbol&) = default;
  Symbol& operator=(Symbol&&) noexcept = default;
  ~Symbol();

  std::string name;
  std::string signature;  // as the language defines it; may be empty
  std::vector<Symbol> children;
  std::optional<std::string> doc_comment;  // markers included
  std::optional<std::string> parent;       // the enclosing type's name
  Span span;
  SymbolKind kind = SymbolKind::function;

  bool operator==(const Symbol&) const = default;
};

struct Import {
  std::string path;  // for some languages the whole statement text
  std::optional<std::string> alias;
  Span span;

  bool operator==(const Import&) const = default;
};

struct ParsedFile {
  std::vector<Symbol> symbols;  // top level, in source order
  std::vector<Import> imports;  // in source order
  SourceLanguage language = SourceLanguage::rust;
};

}  // namespace halyn_ast
