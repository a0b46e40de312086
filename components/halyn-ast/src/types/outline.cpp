#include "halyn/ast/types/outline.hpp"

#include <tree_sitter/api.h>

namespace halyn_ast {

Span Span::from_node(const TSNode& node) {
  const TSPoint start = ts_node_start_point(node);
  const TSPoint end = ts_node_end_point(node);
  return Span{.start_byte = ts_node_start_byte(node),
              .end_byte = ts_node_end_byte(node),
              .start_line = start.row,
              .start_column = start.column,
              .end_line = end.row,
              .end_column = end.column};
}

Symbol::~Symbol() {
  if (children.empty()) return;
  // Every descendant is moved into one flat list before it is destroyed, so
  // each destructor below sees no children.
  std::vector<Symbol> pending = std::move(children);
  while (!pending.empty()) {
    Symbol last = std::move(pending.back());
    pending.pop_back();
    for (Symbol& child : last.children) pending.push_back(std::move(child));
    last.children.clear();
  }
}

}  // namespace halyn_ast
