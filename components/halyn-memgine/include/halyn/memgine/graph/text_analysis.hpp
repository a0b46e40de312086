// The text rules of retrieval: what kind of text a node holds, how text
// becomes terms, and how terms are stemmed and widened to synonyms.
//
// Retrieval is lexical: a query and every node are turned into sets of
// lower-case terms and compared (memory_graph.hpp). Lengths are in bytes of
// UTF-8; character classes (white space, letters, digits, case) are
// Unicode's, from halyn/core/text.hpp.
//
// Thread-safety: every function is pure.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "halyn/memgine/graph/mem_node.hpp"

namespace halyn_memgine::graph {

using TermSet = std::unordered_set<std::string>;

// The content type of `text`, first rule that applies:
// 1. trimmed, it is bracketed by "{"/"[" and "}"/"]", or starts with "---":
//    structured;
// 2. of two or more lines, more than 0.6 are key-value lines ("k = v" or
//    "k: v" with a space-free key before byte 30): structured;
// 3. a language scores 2 or more of its markers: that language (the later
//    language in declaration order wins ties);
// 4. it does not look like code (bracket and marker counts): prose;
// 5. code whose best language scored 1: that language; otherwise code.
ContentType detect_content_type(std::string_view text);

// The prose tokenizer: pieces between white space and the characters
// , - . / : _ , each lower-cased; empty pieces dropped. Other punctuation
// stays part of its term.
TermSet tokenize(std::string_view text);

// The code tokenizer: pieces between white space and the characters
// ! " # & ' ( ) * + , - . / : ; < = > [ ] _ { | } , case kept, in order,
// empty pieces dropped.
std::vector<std::string_view> tokenize_code(std::string_view text);

// Terms of a node's text: the prose tokenizer for prose and structured
// types; for code, the code pieces split at identifier boundaries
// (camelCase, an acronym before a capitalised word), lower-cased, keeping
// parts of at least 2 bytes that are not stop words of the type.
TermSet tokenize_for_content(std::string_view text, ContentType type);

// A light suffix stemmer on the lower-cased word: words under 4 bytes stay;
// the first listed suffix that leaves at least 3 bytes is cut; else a final
// "s" (not "ss") is.
std::string stem(std::string_view word);

// Every word of every synonym group that holds the lower-cased term or a
// word of the same stem; empty when no group does.
TermSet synonym_expand(std::string_view term);

}  // namespace halyn_memgine::graph
