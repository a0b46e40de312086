// The operations every language's extractor shares, the dispatch from a
// language to its extractor, and the node helpers the extractors read the
// syntax tree with.
//
// The terms the extractors use: the *text* of a node is its source bytes as
// UTF-8, the empty text when they are not valid UTF-8; *trimmed* removes
// leading and trailing Unicode White_Space; the *first line* of a text stops
// before its first line feed (and a carriage return just before it); the
// *children* of a node are all of them, named and anonymous, in order; a
// node's *field* F is its first child labelled F. Kinds are compared as
// exact, case-sensitive grammar names.
//
// No extractor recurses once per level of the input's nesting where its
// output nests: those walks keep an explicit stack, so a deeply nested
// source cannot exhaust the calling thread's stack.
//
// Thread-safety: pure functions of their arguments.
#pragma once

#include <tree_sitter/api.h>

#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "halyn/ast/types/outline.hpp"

namespace halyn_ast::languages {

struct Extracted {
  std::vector<Symbol> symbols;
  std::vector<Import> imports;
};

// Runs the extractor of `language` on `tree`, parsed from `source`.
Extracted extract_symbols(SourceLanguage language, const TSTree* tree, std::string_view source);

// The text of `node`; empty when its bytes are not valid UTF-8.
std::string_view node_text(TSNode node, std::string_view source);

// With a field `body_field`: the text from the node's start to that field's
// start, trimmed. Without: the node's whole text, untrimmed.
std::string extract_signature(TSNode node, std::string_view body_field, std::string_view source);

// The siblings ahead of a node, nearest last, as the walk that met the node
// holds them. Lookups that look back from a node (its doc comment, a
// decorator or signature just above it) read these and never ask the tree:
// tree-sitter finds a previous sibling by descending from the root and
// scanning the parent from its first child, a cost that grows with the
// node's depth and position, so an outline built on it is quadratic in the
// input.
using Preceding = std::span<const TSNode>;

// The "///", "/**" and "## " comments directly above the node whose
// siblings ahead are `before` (decorators and attribute items passed over),
// in source order joined by "\n"; absent when there are none.
std::optional<std::string> extract_doc_comment(Preceding before, std::string_view source);

// The nearest sibling ahead, when there is one.
inline std::optional<TSNode> previous_sibling(Preceding before) {
  if (before.empty()) return std::nullopt;
  return before.back();
}

std::string_view first_line(std::string_view text);

// The bytes from `from` up to `to` as text (empty when not valid UTF-8).
std::string_view text_between(std::size_t from, std::size_t to, std::string_view source);

// While one lives, the extraction on this thread knows that `source` is
// valid UTF-8 as a whole, so the text of a range of it is valid exactly when
// neither end falls inside a character, which is checked in constant time.
// Checking every node's bytes instead costs the size of its subtree, and
// the enclosing levels of a nested source hold all of it: quadratic in the
// depth. A source that is not valid UTF-8 is checked range by range.
class WholeSourceCheck {
 public:
  explicit WholeSourceCheck(std::string_view source);
  ~WholeSourceCheck();
  WholeSourceCheck(const WholeSourceCheck&) = delete;
  WholeSourceCheck& operator=(const WholeSourceCheck&) = delete;

 private:
  std::string_view previous_;
};

// A node's kind, its grammar name, compared with a name without being
// measured first (kinds are compared on every node a walk visits).
class Kind {
 public:
  explicit Kind(const char* name) : name_(name) {}
  friend bool operator==(Kind kind, std::string_view name) {
    return std::strncmp(kind.name_, name.data(), name.size()) == 0 && kind.name_[name.size()] == '\0';
  }
  operator std::string_view() const { return name_; }

 private:
  const char* name_;
};

inline Kind kind(TSNode node) { return Kind(ts_node_type(node)); }

std::optional<TSNode> field(TSNode node, std::string_view name);

// Calls `visit(child)` for each child in order. A visitor that returns bool
// stops the walk by returning false.
template <class Visit>
void for_each_child(TSNode node, Visit&& visit) {
  struct Cursor {
    TSTreeCursor cursor;
    ~Cursor() { ts_tree_cursor_delete(&cursor); }
  } walk{ts_tree_cursor_new(node)};
  if (!ts_tree_cursor_goto_first_child(&walk.cursor)) return;
  do {
    TSNode child = ts_tree_cursor_current_node(&walk.cursor);
    if constexpr (std::is_same_v<std::invoke_result_t<Visit&, TSNode>, bool>) {
      if (!visit(child)) return;
    } else {
      visit(child);
    }
  } while (ts_tree_cursor_goto_next_sibling(&walk.cursor));
}

std::vector<TSNode> children(TSNode node);

// Calls `visit(child, before)` for each child in order, `before` holding the
// children ahead of it.
template <class Visit>
void for_each_child_with_preceding(TSNode node, Visit&& visit) {
  const std::vector<TSNode> all = children(node);
  for (std::size_t i = 0; i < all.size(); ++i) visit(all[i], Preceding(all.data(), i));
}

std::optional<TSNode> first_child_of_kind(TSNode node, std::string_view wanted);

bool has_child_of_kind(TSNode node, std::string_view wanted);

// The text of the node's first "identifier" child.
std::optional<std::string_view> first_identifier(TSNode node, std::string_view source);

// The text of the node's field "name", else of its first "identifier" child.
std::optional<std::string_view> declared_name(TSNode node, std::string_view source);

// True when every character is "_" or has the Unicode Uppercase property
// (true for the empty text).
bool is_upper_snake(std::string_view text);

// The optional copy of an optional name.
inline std::optional<std::string> owned(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

// `text` without every trailing `c`.
std::string_view without_trailing(std::string_view text, char c);

// A package or import statement's text without its leading `keyword`s and
// trailing ";"s, trimmed.
std::string_view declared_path(std::string_view text, std::string_view keyword);

// `text` without every leading `prefix`.
std::string_view without_leading(std::string_view text, std::string_view prefix);

// `text` without every leading and trailing double quote, then every leading
// and trailing single quote.
std::string_view without_quotes(std::string_view text);

// A symbol whose span is `node`'s, its other members as given.
Symbol make_symbol(TSNode node, SymbolKind kind, std::string_view name, std::string signature,
                   std::optional<std::string> doc_comment = std::nullopt,
                   std::optional<std::string_view> parent = std::nullopt);

Import make_import(TSNode node, std::string_view path, std::optional<std::string_view> alias = std::nullopt);

// The walk of extractors whose output nests as deep as the source (types in
// types, modules in modules), with its own stack instead of recursion.
// `handle(node, before, place, walk)` is called for each node in the order
// the recursive definition visits them, `before` being the node's siblings
// ahead of it: a handler that would recurse into nodes calls
// `walk.descend(...)` instead and, when it appended the symbol those nodes
// fill, appends nothing more in that call: the descended nodes are handled
// next, before the rest of the current list, so a list is only appended to
// while its walk is the innermost one.
struct Place {
  std::vector<Symbol>* symbols;
  std::vector<Import>* imports;  // nullptr: imports found here are dropped
  std::optional<std::string_view> parent;
  // Which of a language's walks handles these nodes, for a language whose
  // definition walks a subtree in more than one way.
  unsigned rule = 0;
};

// A node as a walk met it, with its siblings ahead of it.
struct Met {
  TSNode node;
  Preceding before;
};

class NestedWalk {
 public:
  // The children of `node`, kept as long as the walk: the `before` of a node
  // met among them points into this list.
  Preceding children_of(TSNode node) {
    kept_.push_back(children(node));
    return kept_.back();
  }

  // Each of `siblings`, with the ones ahead of it.
  static std::vector<Met> each_of(Preceding siblings) {
    std::vector<Met> met;
    met.reserve(siblings.size());
    for (std::size_t i = 0; i < siblings.size(); ++i) met.push_back(Met{siblings[i], siblings.first(i)});
    return met;
  }

  // Walks the children of `node` next. The frame owns them, so the walk
  // holds only the lists of the frames still open.
  void descend(TSNode node, Place place) { frames_.push_back(Frame{children(node), {}, 0, place}); }

  // Walks `nodes` next (a selection of kept children, or several lists of
  // them in a row).
  void descend(std::vector<Met> nodes, Place place) { frames_.push_back(Frame{{}, std::move(nodes), 0, place}); }

  template <class Handle>
  void run(Handle&& handle) {
    while (!frames_.empty()) {
      Frame& top = frames_.back();
      if (top.next == top.size()) {
        frames_.pop_back();
        continue;
      }
      // Moving a frame moves its lists whole, their elements staying where
      // they are, so `met.before` stays valid while handlers push frames.
      const Met met = top.at(top.next++);
      const Place here = top.place;  // `top` moves when a handler descends
      handle(met.node, met.before, here, *this);
    }
  }

 private:
  struct Frame {
    std::vector<TSNode> siblings;  // all the children of one node, or
    std::vector<Met> selection;    // nodes met elsewhere
    std::size_t next;
    Place place;

    std::size_t size() const { return siblings.empty() ? selection.size() : siblings.size(); }
    Met at(std::size_t i) const {
      if (siblings.empty()) return selection[i];
      return Met{siblings[i], Preceding(siblings.data(), i)};
    }
  };
  std::vector<Frame> frames_;
  // Moving a list keeps its elements where they are, so the spans into
  // these stay valid as more are kept.
  std::vector<std::vector<TSNode>> kept_;
};

// The nested walk over the children of `node`, from `place`.
template <class Handle>
void walk_children(TSNode node, Place place, Handle&& handle) {
  NestedWalk walk;
  walk.descend(node, place);
  walk.run(handle);
}

// The nested walk over the root's children, filling a fresh outline.
template <class Handle>
Extracted walk_top_level(const TSTree* tree, Handle&& handle) {
  Extracted out;
  walk_children(ts_tree_root_node(tree), Place{&out.symbols, &out.imports, std::nullopt}, handle);
  return out;
}

// Appends an import where imports are kept.
inline void keep_import(const Place& place, Import import) {
  if (place.imports != nullptr) place.imports->push_back(std::move(import));
}

}  // namespace halyn_ast::languages
