// The operations every extractor shares, seen through outlines: doc
// comments, signatures, spans and names that are not UTF-8; and what `parse`
// answers for empty and foreign texts.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "halyn/ast/parse/parse.hpp"

namespace shared_operations_test {

using halyn_ast::SourceLanguage;

struct DocCase {
  SourceLanguage language;
  std::string source;
  std::optional<std::string> doc;  // of the outline's last symbol
};

TEST(SharedOperations, DocCommentsAreTheMarkedCommentsDirectlyAbove) {
  const DocCase cases[] = {
      {SourceLanguage::rust, "/// one\n/// two\nfn f() {}", "/// one\n/// two"},
      {SourceLanguage::rust, "// plain\nfn f() {}", std::nullopt},
      {SourceLanguage::rust, "/// doc\n#[inline]\nfn f() {}", "/// doc"},
      {SourceLanguage::rust, "/// doc\n//\nfn f() {}", std::nullopt},
      {SourceLanguage::rust, "/// doc\n\n\nfn f() {}", "/// doc"},
      {SourceLanguage::rust, "/** block */\nfn f() {}", "/** block */"},
      {SourceLanguage::rust, "/// far\n// near\nfn f() {}", std::nullopt},
      {SourceLanguage::rust, "//! inner\nfn f() {}", std::nullopt},
      {SourceLanguage::python, "## counts\ndef f():\n    return 1", "## counts"},
      {SourceLanguage::python, "# plain\ndef f():\n    return 1", std::nullopt},
      {SourceLanguage::python, "##\ndef f():\n    return 1", std::nullopt},
  };
  for (const DocCase& row : cases) {
    SCOPED_TRACE(row.source);
    const auto outline = halyn_ast::parse(row.source, row.language);
    ASSERT_TRUE(outline.has_value());
    ASSERT_FALSE(outline->symbols.empty());
    EXPECT_EQ(outline->symbols.back().doc_comment, row.doc);
  }
}

TEST(SharedOperations, SignaturesStopBeforeTheBodyOrTakeTheWholeText) {
  const struct {
    std::string source;
    std::string signature;
  } cases[] = {
      {"fn f(a: i32) -> i32   \n{\n}", "fn f(a: i32) -> i32"},
      {"struct P { x: i32 }", "struct P"},
      {"struct U;", "struct U;"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.source);
    const auto outline = halyn_ast::parse(row.source, SourceLanguage::rust);
    ASSERT_TRUE(outline.has_value());
    ASSERT_EQ(outline->symbols.size(), 1u);
    EXPECT_EQ(outline->symbols[0].signature, row.signature);
  }
}

TEST(SharedOperations, SpansAreZeroBasedBytesRowsAndColumns) {
  const auto outline = halyn_ast::parse("fn f() {}\n  fn g() {}", SourceLanguage::rust);
  ASSERT_TRUE(outline.has_value());
  ASSERT_EQ(outline->symbols.size(), 2u);
  EXPECT_EQ(outline->symbols[0].span, (halyn_ast::Span{.start_byte = 0,
                                                       .end_byte = 9,
                                                       .start_line = 0,
                                                       .start_column = 0,
                                                       .end_line = 0,
                                                       .end_column = 9}));
  EXPECT_EQ(outline->symbols[1].span, (halyn_ast::Span{.start_byte = 12,
                                                       .end_byte = 21,
                                                       .start_line = 1,
                                                       .start_column = 2,
                                                       .end_line = 1,
                                                       .end_column = 11}));
}

// Identifiers never take in a byte that is not UTF-8 (the lexers stop
// before it), so the names here are node texts that do.
TEST(SharedOperations, ANameOrParentThatIsNotUtf8IsEmpty) {
  const auto package = halyn_ast::parse("package a.b\xc3;", SourceLanguage::java);
  ASSERT_TRUE(package.has_value());
  ASSERT_EQ(package->symbols.size(), 1u);
  EXPECT_EQ(package->symbols[0].name, "");
  EXPECT_EQ(package->symbols[0].signature, "");

  const auto method = halyn_ast::parse("package p\nfunc (s *S\xc3) M() {}", SourceLanguage::go);
  ASSERT_TRUE(method.has_value());
  ASSERT_EQ(method->symbols.size(), 1u);
  EXPECT_EQ(method->symbols[0].name, "M");
  EXPECT_EQ(method->symbols[0].parent, "");
}

TEST(SharedOperations, EmptyAndForeignTextsGivePresentOutlinesOfTheirLanguage) {
  const struct {
    std::string source;
    SourceLanguage language;
  } cases[] = {
      {"", SourceLanguage::rust},
      {"def f():\n    return 1\n", SourceLanguage::rust},
      {"", SourceLanguage::go},
      {"fn main() {}", SourceLanguage::go},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.source);
    const auto outline = halyn_ast::parse(row.source, row.language);
    ASSERT_TRUE(outline.has_value());
    EXPECT_TRUE(outline->symbols.empty());
    EXPECT_TRUE(outline->imports.empty());
    EXPECT_EQ(outline->language, row.language);
  }
}

}  // namespace shared_operations_test
