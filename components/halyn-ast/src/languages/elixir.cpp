// Elixir: definitions and directives are calls, so the extractor reads
// "call" nodes by their call name: modules nest to any depth with their
// functions, macros, structs and inner modules as children; `use`, `alias`,
// `import` and `require` anywhere reached are imports of the file. Bodies
// of functions and macros are not read. Two walks share one stack: the
// node walk of the top level and the walk inside a module.
#include "halyn/ast/languages/languages.hpp"
#include "halyn/core/text.hpp"

#include <algorithm>

namespace halyn_ast::languages::elixir {
namespace {

enum Rule : unsigned { node_walk = 0, module_walk = 1 };

std::string_view trimmed(std::string_view text) { return halyn_core::trim_whitespace(text); }

std::string_view first_word(std::string_view text) {
  const std::size_t end = text.find_first_of(" \t\n\r\f\v");
  return end == std::string_view::npos ? text : text.substr(0, end);
}

std::optional<std::string_view> call_name(TSNode call, std::string_view source) {
  if (auto target = field(call, "target")) {
    const std::string_view name = trimmed(node_text(*target, source));
    if (!name.empty()) return name;
  }
  if (ts_node_child_count(call) > 0) {
    const TSNode first = ts_node_child(call, 0);
    const Kind first_kind = kind(first);
    if (first_kind == "atom" || first_kind == "identifier" || first_kind == "special_identifier") {
      const std::string_view name = trimmed(node_text(first, source));
      if (!name.empty()) return name;
    }
  }
  const std::string_view word = first_word(trimmed(node_text(call, source)));
  if (word.empty()) return std::nullopt;
  return word;
}

// The trimmed text of the first child of `node` of one of `kinds` whose
// trimmed text is non-empty and passes `accept`.
template <class Accept>
std::optional<std::string_view> first_named_child(TSNode node, std::initializer_list<std::string_view> kinds,
                                                  std::string_view source, Accept&& accept) {
  std::optional<std::string_view> found;
  for_each_child(node, [&](TSNode child) {
    const Kind child_kind = kind(child);
    bool wanted = false;
    for (std::string_view k : kinds) wanted = wanted || child_kind == k;
    if (!wanted) return true;
    const std::string_view text = trimmed(node_text(child, source));
    if (text.empty() || !accept(text)) return true;
    found = text;
    return false;
  });
  return found;
}

bool any(std::string_view) { return true; }

// A call's arguments: this grammar gives them no field label but a child of
// kind "arguments", which stands in for the field.
std::optional<TSNode> arguments_of(TSNode call) {
  if (auto arguments = field(call, "arguments")) return arguments;
  return first_child_of_kind(call, "arguments");
}

std::string_view directive_path(TSNode call, std::string_view source) {
  if (auto arguments = arguments_of(call)) {
    if (auto path = first_named_child(*arguments, {"dot", "atom", "alias", "identifier"}, source, any)) return *path;
  }
  const std::string_view text = trimmed(node_text(call, source));
  for (std::string_view prefix : {"use ", "import ", "alias ", "require "}) {
    if (!text.starts_with(prefix)) continue;
    std::string_view rest = text.substr(prefix.size());
    rest = rest.substr(0, rest.find_first_of(",\n"));
    return trimmed(rest);
  }
  return text;
}

std::optional<std::string_view> name_after_keyword(std::string_view text) {
  for (std::string_view keyword : {"defmacrop ", "defmacro ", "defp ", "def "}) {
    if (!text.starts_with(keyword)) continue;
    std::string_view rest = text.substr(keyword.size());
    const std::string_view name = trimmed(rest.substr(0, rest.find_first_of(" (,\n")));
    if (name.empty()) return std::nullopt;
    return name;
  }
  return std::nullopt;
}

bool is_def_keyword(std::string_view text) {
  return text == "def" || text == "defp" || text == "defmacro" || text == "defmacrop";
}

std::optional<std::string_view> extract_def_name(TSNode call, std::string_view source) {
  if (auto arguments = arguments_of(call)) {
    std::optional<std::string_view> found;
    for_each_child(*arguments, [&](TSNode child) {
      const Kind child_kind = kind(child);
      if (child_kind == "identifier") {
        const std::string_view text = trimmed(node_text(child, source));
        if (!text.empty()) found = text;
      } else if (child_kind == "call") {
        auto target = field(child, "target");
        const std::string_view text = target ? trimmed(node_text(*target, source)) : std::string_view{};
        if (!text.empty()) {
          found = text;
        } else if (ts_node_child_count(child) > 0) {
          const std::string_view first = trimmed(node_text(ts_node_child(child, 0), source));
          if (!first.empty() && first != "(") found = first;
        }
      }
      return !found;
    });
    if (found) return found;
  }
  bool keyword_seen = false;
  std::optional<std::string_view> found;
  for_each_child(call, [&](TSNode child) {
    const std::string_view text = trimmed(node_text(child, source));
    if (is_def_keyword(text)) {
      keyword_seen = true;
      return true;
    }
    if (!keyword_seen || (kind(child) != "call" && kind(child) != "identifier")) return true;
    if (auto target = field(child, "target")) {
      found = trimmed(node_text(*target, source));
      return false;
    }
    const std::string_view before_paren = trimmed(text.substr(0, text.find('(')));
    if (before_paren.empty()) return true;
    found = before_paren;
    return false;
  });
  if (found) return found;
  return name_after_keyword(trimmed(node_text(call, source)));
}

std::string_view module_name(TSNode call, std::string_view source) {
  if (auto arguments = arguments_of(call)) {
    auto name = first_named_child(*arguments, {"dot", "identifier", "alias"}, source,
                                  [](std::string_view text) { return text != "do"; });
    if (name) return *name;
  }
  bool keyword_seen = false;
  std::optional<std::string_view> found;
  for_each_child(call, [&](TSNode child) {
    const std::string_view text = trimmed(node_text(child, source));
    if (text == "defmodule") {
      keyword_seen = true;
      return true;
    }
    if (!keyword_seen || kind(child) == "do_block" || node_text(child, source).empty() || text == "do") return true;
    found = first_word(text);
    return false;
  });
  if (found) return *found;
  const std::string_view text = node_text(call, source);
  if (text.size() >= 10 && text.starts_with("defmodule ")) {
    const std::size_t end = text.find_first_of(" \n", 10);
    if (end != std::string_view::npos) return trimmed(text.substr(0, end).substr(10));
  }
  return "?";
}

Symbol definition(TSNode call, Preceding before, SymbolKind symbol_kind, std::string_view name,
                  std::string_view source, std::optional<std::string_view> parent) {
  return make_symbol(call, symbol_kind, name, std::string(first_line(node_text(call, source))),
                     extract_doc_comment(before, source), parent);
}

void extract_def(TSNode call, Preceding before, std::string_view source, const Place& place) {
  if (auto name = extract_def_name(call, source)) {
    place.symbols->push_back(definition(call, before, SymbolKind::function, *name, source, place.parent));
  }
}

// The children of `node` of one of `kinds`, each with all its siblings
// ahead of it.
std::vector<Met> children_of_kinds(TSNode node, std::initializer_list<std::string_view> kinds, NestedWalk& walk) {
  std::vector<Met> found;
  for (const Met& child : NestedWalk::each_of(walk.children_of(node))) {
    const Kind child_kind = kind(child.node);
    if (std::any_of(kinds.begin(), kinds.end(), [&](std::string_view k) { return child_kind == k; })) {
      found.push_back(child);
    }
  }
  return found;
}

// The module's symbol is appended first and its inside walked next, into
// its children; its imports are the file's, in the order they are met.
void extract_defmodule(TSNode call, Preceding before, std::string_view source, const Place& place,
                       NestedWalk& walk) {
  const std::string_view name = module_name(call, source);
  place.symbols->push_back(definition(call, before, SymbolKind::module, name, source, std::nullopt));
  walk.descend(call, Place{&place.symbols->back().children, place.imports, name, module_walk});
}

void extract_call(TSNode call, Preceding before, std::string_view source, const Place& place, NestedWalk& walk) {
  auto name = call_name(call, source);
  if (name && is_def_keyword(*name)) {
    extract_def(call, before, source, place);
  } else if (name == "defmodule") {
    extract_defmodule(call, before, source, place, walk);
  } else if (name == "defstruct") {
    if (place.parent) {
      place.symbols->push_back(
          definition(call, before, SymbolKind::struct_, *place.parent, source, place.parent));
    }
  } else if (name == "use" || name == "alias" || name == "import" || name == "require") {
    keep_import(place, make_import(call, directive_path(call, source)));
  } else {
    walk.descend(children_of_kinds(call, {"call", "do_block", "arguments"}, walk),
                 Place{place.symbols, place.imports, place.parent, node_walk});
  }
}

void handle(TSNode node, Preceding before, std::string_view source, const Place& place, NestedWalk& walk) {
  const Kind node_kind = kind(node);
  if (node_kind == "call") {
    extract_call(node, before, source, place, walk);
  } else if (node_kind == "def" || node_kind == "defp" || node_kind == "defmacro" || node_kind == "defmacrop") {
    extract_def(node, before, source, place);
  } else if (place.rule == node_walk && node_kind == "defmodule") {
    extract_defmodule(node, before, source, place, walk);
  } else if (place.rule == node_walk) {
    walk.descend(node, place);
  } else if (node_kind == "do" || node_kind == "body" || node_kind == "arguments" || node_kind == "do_block" ||
             node_kind == "stab_clause") {
    walk.descend(node, place);
  } else {
    // Any other node: the inside of its calls, blocks and bodies is walked
    // as the module's (one list, so they are visited in order).
    std::vector<Met> inside;
    for (const Met& child : children_of_kinds(node, {"call", "do_block", "body"}, walk)) {
      const std::vector<Met> grandchildren = NestedWalk::each_of(walk.children_of(child.node));
      inside.insert(inside.end(), grandchildren.begin(), grandchildren.end());
    }
    walk.descend(std::move(inside), place);
  }
}

}  // namespace

Extracted extract(const TSTree* tree, std::string_view source) {
  return walk_top_level(tree, [&](TSNode node, Preceding before, const Place& place, NestedWalk& walk) {
    handle(node, before, source, place, walk);
  });
}

}  // namespace halyn_ast::languages::elixir
