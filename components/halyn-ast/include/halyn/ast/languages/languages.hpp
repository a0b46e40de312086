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

}  // namespace halyn_ast::languages
