#include "halyn/ast/parse/parse.hpp"

#include <tree_sitter/api.h>

#include <array>
#include <atomic>

#include "halyn/ast/languages/shared.hpp"
#include "halyn/core/log.hpp"

extern "C" {
const TSLanguage* tree_sitter_rust(void);
const TSLanguage* tree_sitter_python(void);
const TSLanguage* tree_sitter_tsx(void);
const TSLanguage* tree_sitter_javascript(void);
const TSLanguage* tree_sitter_go(void);
const TSLanguage* tree_sitter_c_sharp(void);
const TSLanguage* tree_sitter_java(void);
const TSLanguage* tree_sitter_c(void);
const TSLanguage* tree_sitter_cpp(void);
const TSLanguage* tree_sitter_ruby(void);
const TSLanguage* tree_sitter_php(void);
const TSLanguage* tree_sitter_swift(void);
const TSLanguage* tree_sitter_kotlin(void);
const TSLanguage* tree_sitter_scala(void);
const TSLanguage* tree_sitter_dart(void);
const TSLanguage* tree_sitter_zig(void);
const TSLanguage* tree_sitter_lua(void);
const TSLanguage* tree_sitter_elixir(void);
const TSLanguage* tree_sitter_haskell(void);
const TSLanguage* tree_sitter_r(void);
const TSLanguage* tree_sitter_bash(void);
const TSLanguage* tree_sitter_html(void);
const TSLanguage* tree_sitter_css(void);
const TSLanguage* tree_sitter_json(void);
}

namespace halyn_ast {
namespace {

using GrammarEntry = const TSLanguage* (*)();

struct LanguageRow {
  std::string_view name;
  GrammarEntry entry;
};

// In the order of SourceLanguage.
constexpr std::array<LanguageRow, kSourceLanguageCount> kLanguages{{
    {"rust", tree_sitter_rust},
    {"python", tree_sitter_python},
    {"typescript", tree_sitter_tsx},
    {"javascript", tree_sitter_javascript},
    {"go", tree_sitter_go},
    {"csharp", tree_sitter_c_sharp},
    {"java", tree_sitter_java},
    {"c", tree_sitter_c},
    {"cpp", tree_sitter_cpp},
    {"ruby", tree_sitter_ruby},
    {"php", tree_sitter_php},
    {"swift", tree_sitter_swift},
    {"kotlin", tree_sitter_kotlin},
    {"scala", tree_sitter_scala},
    {"dart", tree_sitter_dart},
    {"zig", tree_sitter_zig},
    {"lua", tree_sitter_lua},
    {"elixir", tree_sitter_elixir},
    {"haskell", tree_sitter_haskell},
    {"r", tree_sitter_r},
    {"bash", tree_sitter_bash},
    {"html", tree_sitter_html},
    {"css", tree_sitter_css},
    {"json", tree_sitter_json},
}};

constexpr std::string_view kTarget = "halyn_ast::parse";

std::array<std::atomic<bool>, kSourceLanguageCount> refusal_logged{};

void report_refused_grammar(SourceLanguage language, const TSLanguage* grammar) {
  if (refusal_logged[static_cast<std::size_t>(language)].exchange(true)) return;
  halyn_core::log::error(kTarget, "the grammar cannot be set on a parser: every text of this language is left unparsed",
                         {{"language", std::string(language_name(language))},
                          {"abi_version", ts_language_abi_version(grammar)}});
}

struct ParserHandle {
  TSParser* parser = ts_parser_new();
  ~ParserHandle() { ts_parser_delete(parser); }
};

struct TreeHandle {
  TSTree* tree;
  ~TreeHandle() { ts_tree_delete(tree); }
};

}  // namespace

const TSLanguage* grammar(SourceLanguage language) {
  return kLanguages[static_cast<std::size_t>(language)].entry();
}

std::string_view language_name(SourceLanguage language) {
  return kLanguages[static_cast<std::size_t>(language)].name;
}

std::optional<ParsedFile> parse(std::string_view source, SourceLanguage language) {
  return detail::parse_with_grammar(source, language, grammar(language));
}

namespace detail {

std::optional<ParsedFile> parse_with_grammar(std::string_view source, SourceLanguage language,
                                             const TSLanguage* grammar) {
  // Tree-sitter addresses a text by 32-bit offsets: a longer one cannot be
  // parsed whole.
  if (grammar == nullptr || source.size() > UINT32_MAX) return std::nullopt;
  ParserHandle handle;
  if (!ts_parser_set_language(handle.parser, grammar)) {
    report_refused_grammar(language, grammar);
    return std::nullopt;
  }
  TreeHandle parsed{ts_parser_parse_string_encoding(handle.parser, nullptr, source.data(),
                                                    static_cast<std::uint32_t>(source.size()), TSInputEncodingUTF8)};
  if (parsed.tree == nullptr) return std::nullopt;
  const languages::WholeSourceCheck checked(source);
  languages::Extracted extracted = languages::extract_symbols(language, parsed.tree, source);
  return ParsedFile{.symbols = std::move(extracted.symbols),
                    .imports = std::move(extracted.imports),
                    .language = language};
}

}  // namespace detail
}  // namespace halyn_ast
