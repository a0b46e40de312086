// C++: what C gives, plus classes with their members, namespaces with their
// contents (an unnamed one as "(anonymous)"), and templates, read as the
// declaration they introduce. "#include" lines count only outside
// namespaces and classes.
//
// Namespaces, classes and templates nest as deep as the source writes
// them, so the walk keeps its own stack of frames instead of recursing. A
// frame fills one list; a nested namespace or class is appended to that list
// when it is met (where the recursive definition appends it once complete,
// which gives the same order) and filled by the frame pushed for it. Only
// the top frame appends, so the list a frame fills stays where it is for as
// long as the frame lives. A frame walks all the children of one node, so
// the siblings ahead of the node it handles are the ones before it in its
// list.
#include "halyn/ast/languages/languages.hpp"
#include "languages/c_family.hpp"

namespace halyn_ast::languages::cpp {
namespace {

std::optional<std::string_view> find_declarator_name(TSNode node, std::string_view source) {
  return c_family::find_declarator_name(
      node, source,
      {"identifier", "type_identifier", "field_identifier", "qualified_identifier", "destructor_name", "operator_name"},
      {"pointer_declarator", "reference_declarator", "function_declarator", "parenthesized_declarator"});
}

std::optional<Symbol> extract_function(TSNode node, Preceding before, std::string_view source,
                                       std::optional<std::string_view> parent) {
  auto declarator = field(node, "declarator");
  if (!declarator) return std::nullopt;
  auto name = find_declarator_name(*declarator, source);
  if (!name) return std::nullopt;
  return make_symbol(node, parent ? SymbolKind::method : SymbolKind::function, *name,
                     extract_signature(node, "body", source), extract_doc_comment(before, source), parent);
}

std::optional<Symbol> class_member(TSNode member, Preceding before, std::string_view source,
                                   std::string_view class_name) {
  std::optional<TSNode> declarator = field(member, "declarator");
  if (!declarator) {
    for_each_child(member, [&](TSNode child) {
      const Kind child_kind = kind(child);
      if (child_kind != "function_declarator" && child_kind != "identifier" && child_kind != "field_identifier") {
        return true;
      }
      declarator = child;
      return false;
    });
  }
  if (!declarator) return std::nullopt;
  auto name = find_declarator_name(*declarator, source);
  if (!name) return std::nullopt;
  return make_symbol(member, kind(*declarator) == "function_declarator" ? SymbolKind::method : SymbolKind::variable,
                     *name, c_family::prototype_signature(member, source), extract_doc_comment(before, source),
                     class_name);
}

enum class FrameKind {
  nodes,        // each node handled as a namespace body or the top level handles it
  declaration,  // the specifiers of one declaration, then its prototype
  class_body,   // the members of one class
};

struct Frame {
  FrameKind frame_kind;
  std::vector<TSNode> nodes;
  std::size_t next = 0;
  std::vector<Symbol>* symbols;
  std::vector<Import>* imports;  // nullptr: includes here are not reported
  std::optional<std::string_view> parent;
  TSNode owner{};  // the declaration of a declaration frame
  Preceding owner_before{};  // its siblings ahead, in the frame below
};

class Walk {
 public:
  explicit Walk(std::string_view source) : source_(source) {}

  void run(TSNode root, Extracted& out) {
    frames_.push_back(Frame{FrameKind::nodes, children(root), 0, &out.symbols, &out.imports, std::nullopt});
    while (!frames_.empty()) {
      Frame& top = frames_.back();
      if (top.next == top.nodes.size()) {
        finish(top);
        frames_.pop_back();
        continue;
      }
      // The list's elements stay where they are while frames are pushed
      // (moving a frame moves its list whole), so `before` stays valid.
      const std::size_t at = top.next++;
      const TSNode node = top.nodes[at];
      const Preceding before(top.nodes.data(), at);
      switch (top.frame_kind) {
        case FrameKind::nodes: extract_node(node, before, top); break;
        case FrameKind::declaration: declaration_part(node, before, top); break;
        case FrameKind::class_body: class_body_member(node, before, top); break;
      }
    }
  }

 private:
  void append(std::vector<Symbol>* symbols, std::optional<Symbol> symbol) {
    if (symbol) symbols->push_back(std::move(*symbol));
  }

  void finish(const Frame& frame) {
    if (frame.frame_kind != FrameKind::declaration) return;
    auto declarator = field(frame.owner, "declarator");
    if (!declarator || kind(*declarator) != "function_declarator") return;
    auto name = find_declarator_name(*declarator, source_);
    if (!name) return;
    frame.symbols->push_back(make_symbol(frame.owner, frame.parent ? SymbolKind::method : SymbolKind::function, *name,
                                         c_family::prototype_signature(frame.owner, source_),
                                         extract_doc_comment(frame.owner_before, source_), frame.parent));
  }

  // Pushing moves the frames: a caller holding a reference to one reads what
  // it needs of it first.
  void push(FrameKind frame_kind, std::vector<TSNode> nodes, std::vector<Symbol>* symbols,
            std::vector<Import>* imports, std::optional<std::string_view> parent, TSNode owner = {},
            Preceding owner_before = {}) {
    frames_.push_back(Frame{frame_kind, std::move(nodes), 0, symbols, imports, parent, owner, owner_before});
  }

  void start_class(TSNode node, Preceding before, std::vector<Symbol>* symbols) {
    auto name_node = field(node, "name");
    if (!name_node) return;
    const std::string_view name = node_text(*name_node, source_);
    if (name.empty()) return;
    symbols->push_back(make_symbol(node, SymbolKind::class_, name, extract_signature(node, "body", source_),
                                   extract_doc_comment(before, source_)));
    if (auto body = field(node, "body")) {
      push(FrameKind::class_body, children(*body), &symbols->back().children, nullptr, name);
    }
  }

  // The declaration a template introduces is read as if it stood in the
  // template's place; the parameter list is of no kind a frame reads.
  void start_template(TSNode node, std::vector<Symbol>* symbols, std::vector<Import>* imports,
                      std::optional<std::string_view> parent) {
    push(FrameKind::nodes, children(node), symbols, imports, parent);
  }

  void start_namespace(TSNode node, Preceding before, std::vector<Symbol>* symbols) {
    auto name_node = field(node, "name");
    const std::string_view name = name_node ? node_text(*name_node, source_) : std::string_view("(anonymous)");
    symbols->push_back(make_symbol(node, SymbolKind::module, name, "namespace " + std::string(name),
                                   extract_doc_comment(before, source_)));
    std::optional<TSNode> body = field(node, "body");
    if (!body) body = first_child_of_kind(node, "declaration_list");
    if (body) push(FrameKind::nodes, children(*body), &symbols->back().children, nullptr, std::nullopt);
  }

  void extract_node(TSNode node, Preceding before, const Frame& frame) {
    std::vector<Symbol>* symbols = frame.symbols;
    std::vector<Import>* imports = frame.imports;
    const std::optional<std::string_view> parent = frame.parent;
    const Kind node_kind = kind(node);
    if (node_kind == "declaration") {
      push(FrameKind::declaration, children(node), symbols, imports, parent, node, before);
    } else if (node_kind == "preproc_def") {
      append(symbols, c_family::extract_macro(node, before, source_));
    } else if (node_kind == "enum_specifier" || node_kind == "struct_specifier") {
      append(symbols, c_family::extract_struct_or_enum(node, before, source_));
    } else if (node_kind == "class_specifier") {
      start_class(node, before, symbols);
    } else if (node_kind == "type_definition") {
      append(symbols, c_family::extract_typedef(node, before, source_, find_declarator_name));
    } else if (node_kind == "preproc_include") {
      if (imports != nullptr) imports->push_back(c_family::extract_include(node, source_));
    } else if (node_kind == "function_definition") {
      append(symbols, extract_function(node, before, source_, parent));
    } else if (node_kind == "namespace_definition") {
      start_namespace(node, before, symbols);
    } else if (node_kind == "template_declaration") {
      start_template(node, symbols, imports, parent);
    }
  }

  void declaration_part(TSNode node, Preceding before, const Frame& frame) {
    const Kind node_kind = kind(node);
    if (node_kind == "enum_specifier" || node_kind == "struct_specifier") {
      append(frame.symbols, c_family::extract_struct_or_enum(node, before, source_));
    } else if (node_kind == "class_specifier") {
      start_class(node, before, frame.symbols);
    }
  }

  void class_body_member(TSNode member, Preceding before, const Frame& frame) {
    std::vector<Symbol>* members = frame.symbols;
    const std::string_view class_name = *frame.parent;
    const Kind member_kind = kind(member);
    if (member_kind == "declaration" || member_kind == "field_declaration") {
      append(members, class_member(member, before, source_, class_name));
    } else if (member_kind == "function_definition") {
      append(members, extract_function(member, before, source_, class_name));
    } else if (member_kind == "template_declaration") {
      start_template(member, members, nullptr, class_name);
    }
  }

  std::string_view source_;
  std::vector<Frame> frames_;
};

}  // namespace

Extracted extract(const TSTree* tree, std::string_view source) {
  Extracted out;
  Walk(source).run(ts_tree_root_node(tree), out);
  return out;
}

}  // namespace halyn_ast::languages::cpp
