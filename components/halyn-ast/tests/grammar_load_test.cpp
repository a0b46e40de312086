// Every grammar of the table loads, parses a one-line sample without an
// error, and holds the node kinds and field names its extractor reads. The
// silent "absent" of a grammar that cannot be set hides a broken build, so
// this is its guard, and the one refusal event is checked on a grammar
// copied with an ABI the runtime refuses.
#include <gtest/gtest.h>
#include <tree_sitter/api.h>
#include <tree_sitter/parser.h>

#include <memory>
#include <string>
#include <vector>

#include "halyn/ast/parse/parse.hpp"
#include "halyn/core/log.hpp"

namespace grammar_load_test {

using halyn_ast::SourceLanguage;

struct Sample {
  SourceLanguage language;
  std::string_view source;
};

const Sample kSamples[] = {
    {SourceLanguage::rust, "fn main() {}"},
    {SourceLanguage::python, "def f(): pass"},
    {SourceLanguage::typescript, "const a: number = <b>x</b>;"},
    {SourceLanguage::javascript, "function f() {}"},
    {SourceLanguage::go, "package main"},
    {SourceLanguage::csharp, "namespace A { class B { void M() {} } }"},
    {SourceLanguage::java, "class A {}"},
    {SourceLanguage::c, "int main(void) { return 0; }"},
    {SourceLanguage::cpp, "namespace a { class B {}; }"},
    {SourceLanguage::ruby, "def f; end"},
    {SourceLanguage::php, "<?php function f() {}"},
    {SourceLanguage::swift, "func f() {}"},
    {SourceLanguage::kotlin, "fun f() {}"},
    {SourceLanguage::scala, "object A"},
    {SourceLanguage::dart, "void f() {}"},
    {SourceLanguage::zig, "const a = 1;"},
    {SourceLanguage::lua, "local a = 1"},
    {SourceLanguage::elixir, "defmodule A do end"},
    {SourceLanguage::haskell, "f x = x"},
    {SourceLanguage::r, "f <- function(x) x"},
    {SourceLanguage::bash, "echo hi"},
    {SourceLanguage::html, "<p>hi</p>"},
    {SourceLanguage::css, "a { color: red; }"},
    {SourceLanguage::json, "{\"a\": 1}"},
};

TEST(GrammarLoad, EveryGrammarLoadsAndParsesItsSample) {
  ASSERT_EQ(std::size(kSamples), halyn_ast::kSourceLanguageCount);
  for (const Sample& sample : kSamples) {
    SCOPED_TRACE(std::string(halyn_ast::language_name(sample.language)));
    const TSLanguage* grammar = halyn_ast::grammar(sample.language);
    ASSERT_NE(grammar, nullptr);
    const std::uint32_t abi = ts_language_abi_version(grammar);
    EXPECT_GE(abi, TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION);
    EXPECT_LE(abi, TREE_SITTER_LANGUAGE_VERSION);
    std::unique_ptr<TSParser, decltype(&ts_parser_delete)> parser(ts_parser_new(), ts_parser_delete);
    ASSERT_TRUE(ts_parser_set_language(parser.get(), grammar));
    std::unique_ptr<TSTree, decltype(&ts_tree_delete)> tree(
        ts_parser_parse_string(parser.get(), nullptr, sample.source.data(),
                               static_cast<std::uint32_t>(sample.source.size())),
        ts_tree_delete);
    ASSERT_NE(tree, nullptr);
    const TSNode root = ts_tree_root_node(tree.get());
    EXPECT_FALSE(ts_node_has_error(root)) << ts_node_string(root);
    EXPECT_TRUE(halyn_ast::parse(sample.source, sample.language).has_value());
  }
}

TEST(GrammarLoad, CSharpTextsGiveOutlinesAndLogNothing) {
  halyn_core::log::ScopedCapture capture;
  auto outline = halyn_ast::parse("class A {}", SourceLanguage::csharp);
  ASSERT_TRUE(outline.has_value());
  ASSERT_EQ(outline->symbols.size(), 1u);
  EXPECT_EQ(outline->symbols[0].name, "A");
  EXPECT_EQ(outline->language, SourceLanguage::csharp);
  EXPECT_TRUE(capture.sink().events().empty());
}

TEST(GrammarLoad, AGrammarTheRuntimeRefusesIsAbsentAndLoggedOncePerLanguage) {
  halyn_core::log::ScopedCapture capture;
  TSLanguage refused = *halyn_ast::grammar(SourceLanguage::json);
  refused.abi_version = TREE_SITTER_LANGUAGE_VERSION + 1;
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_FALSE(halyn_ast::detail::parse_with_grammar("{}", SourceLanguage::json, &refused).has_value());
  }
  const auto events = capture.sink().events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, halyn_core::log::Level::error);
  EXPECT_EQ(events[0].target, "halyn_ast::parse");
  ASSERT_NE(events[0].field("language"), nullptr);
  EXPECT_EQ(*events[0].field("language"), "json");
  ASSERT_NE(events[0].field("abi_version"), nullptr);
  EXPECT_EQ(*events[0].field("abi_version"), TREE_SITTER_LANGUAGE_VERSION + 1);
  // The language itself still parses with its real grammar.
  EXPECT_TRUE(halyn_ast::parse("{}", SourceLanguage::json).has_value());
}

// The kinds and field names an extractor compares with, per grammar. A
// "a|b" entry is a construct the extractor accepts under either name: one
// of them must exist.
struct Vocabulary {
  SourceLanguage language;
  std::vector<std::string_view> kinds;
  std::vector<std::string_view> fields;
};

bool has_kind(const TSLanguage* grammar, std::string_view name) {
  return ts_language_symbol_for_name(grammar, name.data(), static_cast<std::uint32_t>(name.size()), true) != 0;
}

bool has_any_kind(const TSLanguage* grammar, std::string_view names) {
  for (std::size_t start = 0;;) {
    const std::size_t bar = names.find('|', start);
    if (has_kind(grammar, names.substr(start, bar - start))) return true;
    if (bar == std::string_view::npos) return false;
    start = bar + 1;
  }
}

const std::vector<Vocabulary>& vocabularies() {
  static const std::vector<Vocabulary> kVocabularies = {
      {SourceLanguage::rust,
       {"source_file", "function_item", "struct_item", "enum_item", "trait_item", "impl_item", "mod_item",
        "type_item", "const_item", "static_item", "use_declaration", "attribute_item", "line_comment",
        "block_comment"},
       {"name", "body", "type", "value"}},
      {SourceLanguage::python,
       {"module", "class_definition", "function_definition", "decorated_definition", "expression_statement",
        "import_statement", "import_from_statement", "decorator", "string", "assignment", "comment"},
       {"name", "body", "left"}},
      {SourceLanguage::go,
       {"source_file", "function_declaration", "method_declaration", "type_declaration", "type_spec",
        "const_declaration", "var_declaration", "const_spec", "var_spec", "import_declaration", "interface_type",
        "struct_type", "method_elem", "type_elem", "type_alias", "var_spec_list", "package_clause", "comment"},
       {"name", "body", "receiver", "type"}},
      {SourceLanguage::c,
       {"translation_unit", "function_definition", "declaration", "struct_specifier", "enum_specifier",
        "type_definition", "preproc_def", "preproc_include", "preproc_params", "identifier", "type_identifier",
        "field_identifier", "pointer_declarator", "function_declarator", "parenthesized_declarator", "comment"},
       {"declarator", "name", "body", "path"}},
      {SourceLanguage::cpp,
       {"translation_unit", "function_definition", "declaration", "struct_specifier", "enum_specifier",
        "class_specifier", "type_definition", "preproc_def", "preproc_include", "preproc_params",
        "namespace_definition", "template_declaration", "template_parameter_list", "declaration_list",
        "field_declaration", "identifier", "type_identifier", "field_identifier", "qualified_identifier",
        "destructor_name", "operator_name", "pointer_declarator", "reference_declarator", "function_declarator",
        "parenthesized_declarator", "comment"},
       {"declarator", "name", "body", "path"}},
      {SourceLanguage::typescript,
       {"program", "import_statement", "export_statement", "function_declaration", "class_declaration",
        "method_definition", "lexical_declaration", "variable_declarator", "function|function_expression",
        "arrow_function", "enum_declaration", "interface_declaration", "type_alias_declaration", "decorator",
        "comment"},
       {"name", "body", "value"}},
      {SourceLanguage::javascript,
       {"program", "import_statement", "export_statement", "function_declaration", "class_declaration",
        "method_definition", "lexical_declaration", "variable_declarator", "function|function_expression",
        "arrow_function", "decorator", "comment"},
       {"name", "body", "value"}},
      {SourceLanguage::csharp,
       {"compilation_unit", "namespace_declaration", "file_scoped_namespace_declaration", "using_directive",
        "declaration_list", "class_declaration", "record_declaration", "struct_declaration",
        "interface_declaration", "enum_declaration", "enum_member_declaration", "method_declaration",
        "constructor_declaration", "destructor_declaration", "property_declaration", "field_declaration",
        "event_field_declaration", "variable_declaration", "variable_declarator", "delegate_declaration",
        "identifier", "comment"},
       {"name", "body"}},
      {SourceLanguage::java,
       {"program", "package_declaration", "import_declaration", "class_declaration", "record_declaration",
        "interface_declaration", "annotation_type_declaration", "enum_declaration", "method_declaration",
        "constructor_declaration", "field_declaration", "line_comment", "block_comment"},
       {"name", "body", "declarator"}},
      {SourceLanguage::kotlin,
       {"import", "package_header", "class_declaration", "object_declaration", "function_declaration",
        "property_declaration", "class_body", "enum_class_body", "function_body", "variable_declaration",
        "identifier", "modifiers", "class_modifier"},
       {"name"}},
      {SourceLanguage::scala,
       {"template_body", "val_definition", "var_definition", "package_clause", "type_definition",
        "class_definition", "object_definition", "trait_definition", "import_declaration", "function_definition",
        "identifier", "type_identifier"},
       {"pattern", "name", "body"}},
      {SourceLanguage::zig,
       {"function_declaration", "test_declaration", "variable_declaration", "identifier", "block", "string",
        "string_content", "builtin_function", "struct_declaration", "enum_declaration", "field_expression"},
       {"object"}},
      {SourceLanguage::r,
       {"call", "binary_operator", "function_definition", "parameters", "arguments", "argument", "comma"},
       {"parameters", "function", "arguments"}},
      {SourceLanguage::bash,
       {"command", "function_definition", "variable_assignment", "declaration_command", "word", "string",
        "raw_string", "concatenation", "string_content", "simple_expansion", "comment"},
       {"name", "argument"}},
      {SourceLanguage::lua,
       {"assignment|assignment_statement", "variable_declaration|local_variable_declaration",
        "function_call|function_call_statement", "function_declaration", "function_name|function_name_field|dot_index_expression|method_index_expression",
        "identifier|IDENTIFIER", "variable_list", "comment"},
       {"name", "body"}},
      {SourceLanguage::ruby,
       {"call", "class", "module", "method", "singleton_method", "assignment", "comment"},
       {"method", "arguments", "name", "body", "left"}},
      {SourceLanguage::html,
       {"script_element", "style_element", "element", "start_tag", "tag_name", "attribute", "attribute_name",
        "quoted_attribute_value"},
       {}},
      {SourceLanguage::css,
       {"media_statement", "keyframes_statement", "keyframes_name", "rule_set", "selectors", "import_statement"},
       {}},
      {SourceLanguage::json, {"document", "object", "pair"}, {"key", "value"}},
      {SourceLanguage::haskell,
       {"import", "imports", "declarations", "class", "newtype", "function", "instance", "signature", "data_type",
        "type_synomym", "comment", "variable", "name", "constructor", "data_constructors", "data_constructor",
        "class_declarations", "module"},
       {"name"}},
      {SourceLanguage::swift,
       {"source_file", "class_body", "protocol_body", "enum_class_body", "import_declaration",
        "function_declaration", "protocol_function_declaration", "class_declaration", "protocol_declaration",
        "property_declaration", "typealias_declaration", "type_identifier", "simple_identifier", "function_body",
        "pattern", "directly_assignable_expression", "comment"},
       {}},
      {SourceLanguage::dart,
       {"class_body", "declaration", "class_member|declaration", "type_alias", "type_identifier", "identifier",
        "function_signature", "method_signature", "class_definition|class_declaration", "enum_declaration",
        "mixin_declaration", "import_or_export", "enum_body", "documentation_comment"},
       {"name", "body"}},
      {SourceLanguage::php,
       {"program", "declaration_list", "class_declaration", "interface_declaration", "trait_declaration",
        "enum_declaration", "function_definition", "method_declaration", "const_declaration", "const_element",
        "property_declaration", "property_element", "namespace_use_declaration", "namespace_definition",
        "compound_statement", "name", "comment"},
       {"name", "body"}},
      {SourceLanguage::elixir,
       {"call", "atom", "identifier", "special_identifier|identifier", "dot", "alias", "do_block", "arguments", "body",
        "stab_clause", "comment"},
       {"target"}},
  };
  return kVocabularies;
}

// Names the extractors accept that the pinned grammars lack (the README's
// list): they never match, the alternative beside them does.
struct Lacking {
  SourceLanguage language;
  std::string_view kind;
};

const Lacking kLacking[] = {
    {SourceLanguage::typescript, "function"},
    {SourceLanguage::javascript, "function"},
    {SourceLanguage::lua, "assignment"},
    {SourceLanguage::lua, "local_variable_declaration"},
    {SourceLanguage::lua, "function_call_statement"},
    {SourceLanguage::lua, "expression_statement"},
    {SourceLanguage::lua, "local_function"},
    {SourceLanguage::lua, "local_function_definition_statement"},
    {SourceLanguage::lua, "function_name"},
    {SourceLanguage::lua, "function_name_field"},
    {SourceLanguage::lua, "IDENTIFIER"},
    {SourceLanguage::ruby, "constant_assignment"},
    {SourceLanguage::haskell, "data_constructor_record"},
    {SourceLanguage::haskell, "type_alias"},
    {SourceLanguage::haskell, "identifier"},
    {SourceLanguage::dart, "class_member"},
    {SourceLanguage::dart, "class_declaration"},
    {SourceLanguage::elixir, "special_identifier"},
    {SourceLanguage::elixir, "do"},
    {SourceLanguage::elixir, "def"},
    {SourceLanguage::elixir, "defp"},
    {SourceLanguage::elixir, "defmacro"},
    {SourceLanguage::elixir, "defmacrop"},
    {SourceLanguage::elixir, "defmodule"},
};

TEST(GrammarLoad, TheKindsListedAsLackingAreLacking) {
  for (const Lacking& lacking : kLacking) {
    SCOPED_TRACE(std::string(halyn_ast::language_name(lacking.language)) + " " + std::string(lacking.kind));
    EXPECT_FALSE(has_kind(halyn_ast::grammar(lacking.language), lacking.kind));
  }
  // Fields the extractors read under another form: Elixir's call arguments
  // are a child of kind "arguments", PHP's constant name an unlabelled
  // "name" child.
  const TSLanguage* elixir = halyn_ast::grammar(SourceLanguage::elixir);
  EXPECT_EQ(ts_language_field_id_for_name(elixir, "arguments", 9), 0);
  const TSLanguage* php = halyn_ast::grammar(SourceLanguage::php);
  ASSERT_NE(ts_language_field_id_for_name(php, "name", 4), 0);
  const std::string source = "<?php const A = 1;";
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, php);
  TSTree* tree = ts_parser_parse_string(parser, nullptr, source.data(), static_cast<std::uint32_t>(source.size()));
  const TSNode declaration = ts_node_named_child(ts_tree_root_node(tree), 1);
  const TSNode element = ts_node_named_child(declaration, 0);
  EXPECT_EQ(std::string_view(ts_node_type(element)), "const_element");
  EXPECT_TRUE(ts_node_is_null(ts_node_child_by_field_name(element, "name", 4)));
  ts_tree_delete(tree);
  ts_parser_delete(parser);
}

TEST(GrammarLoad, EachGrammarHoldsTheKindsAndFieldsItsExtractorReads) {
  for (const Vocabulary& vocabulary : vocabularies()) {
    SCOPED_TRACE(std::string(halyn_ast::language_name(vocabulary.language)));
    const TSLanguage* grammar = halyn_ast::grammar(vocabulary.language);
    ASSERT_NE(grammar, nullptr);
    for (std::string_view name : vocabulary.kinds) EXPECT_TRUE(has_any_kind(grammar, name)) << "kind " << name;
    for (std::string_view name : vocabulary.fields) {
      EXPECT_NE(ts_language_field_id_for_name(grammar, name.data(), static_cast<std::uint32_t>(name.size())), 0)
          << "field " << name;
    }
  }
}

}  // namespace grammar_load_test
