// Generated documents (float edges, unicode keys and escapes, nesting to the
// reader's limit, integers beyond 64 bits, keys given twice) read and written
// by every path of the value model, against two references fixed in
// data/document_cases.jsonl: the `rfc8785` package's canonical text and the
// compact text of the value model (see data/make_document_cases.py).
#include <gtest/gtest.h>

#include <string>

#include "halyn/core/record.hpp"
#include "halyn/proto/canonical.hpp"
#include "reference_cases.hpp"

namespace {

namespace json = halyn_core::json;
namespace canonical = halyn_proto::canonical;
using json::Json;
using halyn_proto::testing::careful_parse;
using halyn_proto::testing::load_cases;

TEST(DocumentCases, EveryPathAgreesWithTheReferences) {
  const auto cases = load_cases("document_cases.jsonl");
  ASSERT_GT(cases.size(), 150u);
  std::size_t refused = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 200));
    auto parsed = json::parse(c.input);
    ASSERT_TRUE(parsed) << parsed.error().message;
    auto careful = careful_parse(c.input);
    ASSERT_TRUE(careful) << careful.error().message;
    EXPECT_TRUE(json::exactly_equal(*parsed, *careful));
    ASSERT_TRUE(c.compact);
    EXPECT_EQ(json::write(*parsed), *c.compact);
    EXPECT_EQ(json::write(*careful), *c.compact);

    auto again = json::parse(*c.compact);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_TRUE(json::exactly_equal(*again, *parsed));

    auto from_text = canonical::json_of_text(c.input);
    auto from_value = canonical::json(*parsed);
    if (!c.canonical) {
      ++refused;
      ASSERT_FALSE(from_text);
      EXPECT_EQ(from_text.error().kind, canonical::CanonicalErrc::failed);
      ASSERT_FALSE(from_value);
      EXPECT_EQ(from_value.error().message, from_text.error().message);
      continue;
    }
    ASSERT_TRUE(from_text) << from_text.error().message;
    EXPECT_EQ(*from_text, *c.canonical);
    ASSERT_TRUE(from_value) << from_value.error().message;
    EXPECT_EQ(*from_value, *c.canonical);
    EXPECT_EQ(*canonical::sha256_of_text(c.input), canonical::sha256_hex(*c.canonical));
  }
  EXPECT_GT(refused, 0u);
}

}  // namespace
