// What the outline tests share: outlines written as one line per symbol, so
// a table row states a whole outline, and a thread with a small stack.
#pragma once

#include <pthread.h>

#include <functional>
#include <string>
#include <vector>

#include "halyn/ast/parse/parse.hpp"

namespace outline_test_support {

std::string_view kind_name(halyn_ast::SymbolKind kind);

// "Kind name | signature | parent" (parent "-" when absent; then
// " | doc " and the doc comment when there is one), each child indented by
// two blanks beneath its symbol.
std::vector<std::string> describe(const std::vector<halyn_ast::Symbol>& symbols);

// "path" or "path as alias".
std::vector<std::string> describe(const std::vector<halyn_ast::Import>& imports);

// A table row: a source and the whole outline it gives, described as above.
struct Case {
  std::string source;
  std::vector<std::string> symbols;
  std::vector<std::string> imports;
};

// Parses each row's source as `language` and compares the outline.
void check(halyn_ast::SourceLanguage language, const std::vector<Case>& cases);

// Runs `body` on a thread with a stack of `bytes` and waits for it.
void run_with_stack(std::size_t bytes, const std::function<void()>& body);

}  // namespace outline_test_support
