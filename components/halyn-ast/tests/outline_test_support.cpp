#include "outline_test_support.hpp"

#include <gtest/gtest.h>

#include <array>

namespace outline_test_support {

std::string_view kind_name(halyn_ast::SymbolKind kind) {
  static constexpr std::array<std::string_view, 11> kNames{"Function", "Method",   "Struct", "Class",
                                                           "Enum",     "Trait",    "Interface", "Variable",
                                                           "Module",   "TypeAlias", "Impl"};
  return kNames[static_cast<std::size_t>(kind)];
}

namespace {

void describe_into(const std::vector<halyn_ast::Symbol>& symbols, const std::string& indent,
                   std::vector<std::string>& lines) {
  for (const halyn_ast::Symbol& symbol : symbols) {
    std::string line = indent + std::string(kind_name(symbol.kind)) + " " + symbol.name + " | " + symbol.signature +
                       " | " + symbol.parent.value_or("-");
    if (symbol.doc_comment) line += " | doc " + *symbol.doc_comment;
    lines.push_back(std::move(line));
    describe_into(symbol.children, indent + "  ", lines);
  }
}

}  // namespace

std::vector<std::string> describe(const std::vector<halyn_ast::Symbol>& symbols) {
  std::vector<std::string> lines;
  describe_into(symbols, "", lines);
  return lines;
}

std::vector<std::string> describe(const std::vector<halyn_ast::Import>& imports) {
  std::vector<std::string> lines;
  for (const halyn_ast::Import& import : imports) {
    lines.push_back(import.alias ? import.path + " as " + *import.alias : import.path);
  }
  return lines;
}

void check(halyn_ast::SourceLanguage language, const std::vector<Case>& cases) {
  for (const Case& row : cases) {
    SCOPED_TRACE(row.source);
    const auto outline = halyn_ast::parse(row.source, language);
    ASSERT_TRUE(outline.has_value());
    EXPECT_EQ(describe(outline->symbols), row.symbols);
    EXPECT_EQ(describe(outline->imports), row.imports);
  }
}

void run_with_stack(std::size_t bytes, const std::function<void()>& body) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
  pthread_t thread;
  auto start = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, start, const_cast<std::function<void()>*>(&body)), 0);
  pthread_attr_destroy(&attributes);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

}  // namespace outline_test_support
