// The entry of the outline component: one source text in one language in,
// its outline out.
//
// Each call creates its own parser, parses the whole text in one pass (no
// previous tree, no time limit) and releases parser and tree before it
// returns; nothing is cached between calls. A text with syntax errors still
// gives a tree, and so a present, possibly empty, outline.
//
// The answer is absent when the language's grammar cannot be set on the
// parser or no tree results, and only then. A grammar that cannot be set
// (an ABI the runtime refuses) is a fault of the build, which would turn
// every text of that language into "no symbols": its first refusal in the
// process logs one ERROR event, target "halyn_ast::parse", with the fields
// "language" and "abi_version".
//
// Thread-safety: `parse` may run on any number of threads at once.
#pragma once

#include <optional>
#include <string_view>

#include "halyn/ast/types/outline.hpp"

struct TSLanguage;

namespace halyn_ast {

std::optional<ParsedFile> parse(std::string_view source, SourceLanguage language);

// The grammar of `language`.
const TSLanguage* grammar(SourceLanguage language);

// The name of a language as the log writes it ("rust", "cpp", ...).
std::string_view language_name(SourceLanguage language);

namespace detail {
// `parse` with the grammar given: how the log of a refused grammar is
// tested.
std::optional<ParsedFile> parse_with_grammar(std::string_view source, SourceLanguage language,
                                             const TSLanguage* grammar);
}  // namespace detail

}  // namespace halyn_ast
