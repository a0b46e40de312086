// The rules C and C++ share: named structs and enums, object-like macros,
// includes, typedefs and the prototype signature. The two differ in how a
// declarator's name is found, which the caller passes.
#pragma once

#include "halyn/ast/languages/shared.hpp"

namespace halyn_ast::languages::c_family {

using NameSearch = std::optional<std::string_view> (*)(TSNode node, std::string_view source);

// The declarator-name search over the given kinds: `names` are taken as
// they are, `wrappers` answer for their "declarator" field alone.
std::optional<std::string_view> find_declarator_name(TSNode node, std::string_view source,
                                                     std::initializer_list<std::string_view> names,
                                                     std::initializer_list<std::string_view> wrappers);

// "struct_specifier" or "enum_specifier" with a non-empty name; `before`
// holds its siblings ahead of it, as for every symbol below.
std::optional<Symbol> extract_struct_or_enum(TSNode node, Preceding before, std::string_view source);

// "preproc_def" without parameters.
std::optional<Symbol> extract_macro(TSNode node, Preceding before, std::string_view source);

Import extract_include(TSNode node, std::string_view source);

std::optional<Symbol> extract_typedef(TSNode node, Preceding before, std::string_view source, NameSearch search);

// A declaration's text without its trailing ";"s, trimmed.
std::string prototype_signature(TSNode node, std::string_view source);

}  // namespace halyn_ast::languages::c_family
