// One extractor per language, each a pure function of a parsed tree and its
// source, called through `extract_symbols` (shared.hpp). What each finds is
// the documentation of its source file.
#pragma once

#include "halyn/ast/languages/shared.hpp"

namespace halyn_ast::languages {

namespace rust { Extracted extract(const TSTree* tree, std::string_view source); }
namespace python { Extracted extract(const TSTree* tree, std::string_view source); }
namespace typescript { Extracted extract(const TSTree* tree, std::string_view source); }
namespace javascript {
Extracted extract(const TSTree* tree, std::string_view source);
// The one walk of both languages; TypeScript adds its type declarations.
enum class Dialect { javascript, typescript };
Extracted extract_script(const TSTree* tree, std::string_view source, Dialect dialect);
}  // namespace javascript
namespace go { Extracted extract(const TSTree* tree, std::string_view source); }
namespace java { Extracted extract(const TSTree* tree, std::string_view source); }
namespace c { Extracted extract(const TSTree* tree, std::string_view source); }
namespace cpp { Extracted extract(const TSTree* tree, std::string_view source); }
namespace kotlin { Extracted extract(const TSTree* tree, std::string_view source); }
namespace scala { Extracted extract(const TSTree* tree, std::string_view source); }
namespace zig { Extracted extract(const TSTree* tree, std::string_view source); }
namespace r { Extracted extract(const TSTree* tree, std::string_view source); }
namespace bash { Extracted extract(const TSTree* tree, std::string_view source); }
namespace lua { Extracted extract(const TSTree* tree, std::string_view source); }
namespace css { Extracted extract(const TSTree* tree, std::string_view source); }
namespace json { Extracted extract(const TSTree* tree, std::string_view source); }
namespace haskell { Extracted extract(const TSTree* tree, std::string_view source); }
namespace dart { Extracted extract(const TSTree* tree, std::string_view source); }
namespace elixir { Extracted extract(const TSTree* tree, std::string_view source); }
namespace html {
// The walk of every node below `node`, entering all but script and style
// elements.
void visit_node(TSNode node, std::string_view source, std::vector<Symbol>& symbols, std::vector<Import>& imports);
// The value of the quoted attribute `attribute` (matched exactly) of a start tag.
std::optional<std::string_view> find_attribute_value(TSNode start_tag, std::string_view attribute,
                                                     std::string_view source);
}  // namespace html
namespace ruby {
// Appends what the children of `node` declare, each with `parent`.
void extract_children(TSNode node, std::string_view source, std::vector<Symbol>& symbols,
                      std::vector<Import>& imports, std::optional<std::string_view> parent);
}  // namespace ruby
namespace php {
// Appends what the children of `node` declare, each with `parent`.
void extract_children(TSNode node, std::string_view source, std::vector<Symbol>& symbols,
                      std::vector<Import>& imports, std::optional<std::string_view> parent);
}  // namespace php
namespace csharp {
// Appends what the children of `node` declare, each with `parent`.
void extract_children(TSNode node, std::string_view source, std::vector<Symbol>& symbols,
                      std::vector<Import>& imports, std::optional<std::string_view> parent);
}  // namespace csharp
namespace swift {
// Appends what the children of `node` declare, each with `parent`.
void extract_children(TSNode node, std::string_view source, std::vector<Symbol>& symbols,
                      std::vector<Import>& imports, std::optional<std::string_view> parent);
}  // namespace swift

}  // namespace halyn_ast::languages
